#include "diag/log.h"

#include "host/host_globals.h"
#include "platform/platform.h"

void open_host_log() {
    globals.host_log = platform_open_exclusive_log(TV_LOG_FILE);
}

void log_line(const char* text) {
    if (globals.host_log == nullptr) return;
    const unsigned long tick = platform_tick_ms();
    std::fprintf(globals.host_log, "%lu %s\n", tick, text);
    // A host that is killed or crashes still leaves every line up to its last event.
    std::fflush(globals.host_log);
}

void close_host_log() {
    if (globals.host_log == nullptr) return;
    std::fclose(globals.host_log);
    globals.host_log = nullptr;
}

std::string narrow_console_text(const char16_t* text, size_t length) {
    std::string narrowed;
    narrowed.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char byte = static_cast<char>(text[i] & 0xFF);
        if (byte == '\0') break;
        narrowed += byte;
    }
    return narrowed;
}
