#include "diag/log.h"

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

void log_line(const char* text) {
    if (globals.host_log == nullptr) return;
    char message[TV_LOG_MESSAGE_BYTES];
    clean_log_text(text, message, sizeof message);
    const unsigned long tick = platform_tick_ms();
    std::fprintf(globals.host_log, "%lu %s\n", tick, message);
    // A host that is killed or crashes still leaves every line up to its last event.
    std::fflush(globals.host_log);
}

void close_host_log() {
    if (globals.host_log == nullptr) return;
    std::fclose(globals.host_log);
    globals.host_log = nullptr;
}
