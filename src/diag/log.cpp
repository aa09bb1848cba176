#include "diag/log.h"

#include <cstdio>
#include <cstring>

#include "host/host_globals.h"
#include "platform/platform.h"

namespace {

// Collects the bytes of one message into a fixed buffer by the log's rule. Once the text limit
// is reached, one more byte decides whether the mark follows.
struct LogTextWriter {
    char* out;
    size_t out_size;
    size_t length = 0;
    bool cut = false;

    // The most text bytes that still leave room for the mark and the terminator.
    size_t text_limit() const {
        const size_t reserved = sizeof TV_LOG_CUT_MARK;  // mark and terminator
        const size_t room = out_size > reserved ? out_size - reserved : 0;
        return room < TV_LOG_TEXT_MAX ? room : TV_LOG_TEXT_MAX;
    }
    // False once the text is cut: nothing more is taken. A line feed and its indent are one
    // piece: a line is never left ending where a continuation would begin.
    bool put(unsigned char byte) {
        const size_t need = byte == '\n' ? 1 + sizeof TV_LOG_CONTINUATION - 1 : 1;
        if (length + need > text_limit()) {
            cut = true;
            return false;
        }
        if (byte == '\n') {
            out[length++] = '\n';
            for (size_t i = 0; TV_LOG_CONTINUATION[i] != '\0'; ++i) out[length++] = TV_LOG_CONTINUATION[i];
        } else {
            out[length++] = (byte < 0x20 || byte == 0x7F) ? '?' : static_cast<char>(byte);
        }
        return true;
    }
    size_t finish() {
        if (out_size == 0) return 0;
        if (cut) {
            for (size_t i = 0; TV_LOG_CUT_MARK[i] != '\0' && length + 1 < out_size; ++i)
                out[length++] = TV_LOG_CUT_MARK[i];
        }
        out[length] = '\0';
        return length;
    }
};

}  // namespace

void open_host_log() {
    globals.host_log = platform_open_exclusive_log(TV_LOG_FILE);
}

size_t clean_log_text(const char* text, char* out, size_t out_size) {
    LogTextWriter writer{out, out_size};
    constexpr size_t indent = sizeof TV_LOG_CONTINUATION - 1;
    if (text != nullptr) {
        for (size_t i = 0; text[i] != '\0'; ++i) {
            if (!writer.put(static_cast<unsigned char>(text[i]))) break;
            // A line feed already followed by its indent (a message cleaned before, a narrowed
            // page message) keeps that one indent.
            if (text[i] == '\n' && std::strncmp(text + i + 1, TV_LOG_CONTINUATION, indent) == 0) i += indent;
        }
    }
    return writer.finish();
}

size_t narrow_console_message(const char16_t* text, size_t length, char* out, size_t out_size) {
    LogTextWriter writer{out, out_size};
    for (size_t i = 0; text != nullptr && i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i] & 0xFF);
        if (byte == 0) break;
        if (!writer.put(byte)) break;
    }
    return writer.finish();
}

bool log_takes_lines() {
    return globals.host_log != nullptr && (!globals.log_limited || globals.log_shutdown);
}

void log_shutdown_begun() {
    globals.log_shutdown = true;
}

namespace {

void write_line(unsigned long tick, const char* message) {
    const int written = std::fprintf(globals.host_log, "%lu %s\n", tick, message);
    if (written > 0) globals.log_bytes += static_cast<size_t>(written);
    // A host that is killed or crashes still leaves every line up to its last event.
    std::fflush(globals.host_log);
}

// The longest line as the format writes it: ten digits of tick, a space, the text, the line end.
constexpr size_t line_bytes(size_t message_length) {
    return 10 + 1 + message_length + 1;
}

}  // namespace

void log_line(const char* text) {
    if (!log_takes_lines()) return;
    char message[TV_LOG_MESSAGE_BYTES];
    const size_t length = clean_log_text(text, message, sizeof message);
    const unsigned long tick = platform_tick_ms();
    // The limit line always fits after the last line that was let through.
    constexpr size_t limit_line = line_bytes(sizeof TV_LOG_LIMIT_MESSAGE - 1);
    if (!globals.log_shutdown && globals.log_bytes + line_bytes(length) + limit_line > TV_LOG_RUN_BYTES) {
        globals.log_limited = true;
        write_line(tick, TV_LOG_LIMIT_MESSAGE);
        return;
    }
    write_line(tick, message);
}

void close_host_log() {
    if (globals.host_log == nullptr) return;
    std::fclose(globals.host_log);
    globals.host_log = nullptr;
    globals.log_bytes = 0;
    globals.log_limited = false;
    globals.log_shutdown = false;
}
