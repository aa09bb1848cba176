#include "runtime_settings.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FILE* trace_file = nullptr;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

int env_number(const char* name, int fallback) {
    const std::string text = env_text(name);
    if (text.empty()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value <= 0 || value > 3600000) return fallback;
    return static_cast<int>(value);
}

}  // namespace

RuntimeSettings read_runtime_settings() {
    RuntimeSettings settings;
    settings.chromium_path = env_text("TV_CHROMIUM_PATH");
    const std::string args = env_text("TV_CHROMIUM_ARGS");
    size_t begin = 0;
    while (begin < args.size()) {
        size_t end = args.find('\n', begin);
        if (end == std::string::npos) end = args.size();
        std::string arg = args.substr(begin, end - begin);
        if (!arg.empty() && arg.back() == '\r') arg.pop_back();
        if (!arg.empty()) settings.extra_args.push_back(arg);
        begin = end + 1;
    }
    settings.chromium_output = env_text("TV_CHROMIUM_OUTPUT");
    settings.trace_path = env_text("TV_CHROMIUM_TRACE");
    settings.jpeg_frames = env_text("TV_CHROMIUM_FRAME_FORMAT") == "jpeg";
    settings.command_timeout_ms = env_number("TV_CHROMIUM_COMMAND_TIMEOUT_MS", settings.command_timeout_ms);
    settings.start_timeout_ms = env_number("TV_CHROMIUM_START_TIMEOUT_MS", settings.start_timeout_ms);
    const std::string click = env_text("TV_CHROMIUM_CLICK_AFTER_LOAD");
    if (std::sscanf(click.c_str(), "%d,%d", &settings.click_x, &settings.click_y) == 2)
        settings.click_after_load = true;
    return settings;
}

void trace_open(const std::string& path) {
    if (trace_file != nullptr || path.empty()) return;
    trace_file = std::fopen(path.c_str(), "a");
}

void trace_close() {
    if (trace_file != nullptr) std::fclose(trace_file);
    trace_file = nullptr;
}

bool trace_enabled() {
    return trace_file != nullptr;
}

void trace_line(const char* format, ...) {
    if (trace_file == nullptr) return;
    std::fprintf(trace_file, "%lld ", monotonic_ms());
    va_list args;
    va_start(args, format);
    std::vfprintf(trace_file, format, args);
    va_end(args);
    std::fputc('\n', trace_file);
    std::fflush(trace_file);
}

void runtime_complain(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "chromium runtime: %s\n", text);
    std::fflush(stderr);
    trace_line("complaint: %s", text);
}

long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
