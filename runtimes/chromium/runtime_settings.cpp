/*
 * Turns the process environment into one RuntimeSettings value and owns the trace stream that the
 * other code writes to. read_runtime_settings starts from the struct's defaults and lets each
 * variable override its field; the first value it cannot accept among the checked ones ends up in
 * `problem`. trace_line drops its text until trace_open has opened a file, so the trace path has
 * to be read and opened first. runtime_complain writes to stderr and then repeats the message in
 * the trace. Both clock functions read the same steady clock.
 */
#include "runtime_settings.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime_os.h"

namespace {

FILE* trace_file = nullptr;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The whole text has to be a decimal number from 1 to 3600000. "250ms", "0" and "-5" all give
// `fallback`, without a word in `problem`.
int env_number(const char* name, int fallback) {
    const std::string text = env_text(name);
    if (text.empty()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol clamps a number too large for a long, so the upper bound turns that away too and
    // keeps the cast to int exact.
    if (end == text.c_str() || *end != '\0' || value <= 0 || value > 3600000) return fallback;
    return static_cast<int>(value);
}

// A variable with one of two words; empty keeps `fallback`.
bool env_choice(const char* name, const char* yes, const char* no, bool fallback, std::string& problem) {
    const std::string text = env_text(name);
    if (text.empty()) return fallback;
    if (text == yes) return true;
    if (text == no) return false;
    // Only the first bad value is kept; a later one still falls back but does not overwrite the
    // message.
    if (problem.empty()) problem = std::string(name) + "=" + text + " (expected " + yes + " or " + no + ")";
    return fallback;
}

}  // namespace

RuntimeSettings read_runtime_settings(std::string& problem) {
    RuntimeSettings settings;
    problem.clear();
    settings.chromium_path = env_text("TV_CHROMIUM_PATH");
    const std::string args = env_text("TV_CHROMIUM_ARGS");
    size_t begin = 0;
    while (begin < args.size()) {
        size_t end = args.find('\n', begin);
        if (end == std::string::npos) end = args.size();
        std::string arg = args.substr(begin, end - begin);
        if (!arg.empty() && arg.back() == '\r') arg.pop_back();
        if (!arg.empty()) settings.extra_args.push_back(arg);
        // For a last line without a newline `end` is args.size(), so `begin` lands one past it and
        // the loop ends.
        begin = end + 1;
    }
    settings.chromium_output = env_text("TV_CHROMIUM_OUTPUT");
    settings.trace_path = env_text("TV_CHROMIUM_TRACE");
    settings.frames_when_due =
        env_choice("TV_CHROMIUM_FRAME_POLICY", "due", "all", settings.frames_when_due, problem);
    const std::string quality = env_text("TV_CHROMIUM_JPEG_QUALITY");
    if (!quality.empty()) {
        // The fallback 0 lies outside 1 to 100, so text that is no number ends in the same
        // complaint as "0" or "500".
        const int value = env_number("TV_CHROMIUM_JPEG_QUALITY", 0);
        if (value >= 1 && value <= 100) {
            settings.jpeg_quality = value;
        } else if (problem.empty()) {
            problem = "TV_CHROMIUM_JPEG_QUALITY=" + quality + " (expected 1 to 100)";
        }
    }
#ifdef _WIN32
    // Descriptors cannot cross from Wine into a Linux process: Chromium's pipe ends in the
    // watchdog's relay, or the DLL talks to Chromium's WebSocket itself.
    settings.websocket =
        env_choice("TV_CHROMIUM_TRANSPORT", "websocket", "relay", settings.websocket, problem);
    // Exactly one of the two is set in this build, and the PNG default below must be in place
    // before TV_CHROMIUM_FRAME_FORMAT is read, because that call takes the current value as its
    // fallback.
    settings.relay = !settings.websocket;
    if (settings.websocket) settings.jpeg_frames = false;
#else
    settings.websocket =
        env_choice("TV_CHROMIUM_TRANSPORT", "websocket", "pipe", settings.websocket, problem);
#endif
    settings.jpeg_frames =
        env_choice("TV_CHROMIUM_FRAME_FORMAT", "jpeg", "png", settings.jpeg_frames, problem);
    settings.stats_path = env_text("TV_CHROMIUM_STATS");
    settings.command_timeout_ms = env_number("TV_CHROMIUM_COMMAND_TIMEOUT_MS", settings.command_timeout_ms);
    settings.start_timeout_ms = env_number("TV_CHROMIUM_START_TIMEOUT_MS", settings.start_timeout_ms);
    const std::string click = env_text("TV_CHROMIUM_CLICK_AFTER_LOAD");
    // Both numbers must parse: "10,20" turns the click on, while "10" alone stores click_x but
    // leaves click_after_load false.
    if (std::sscanf(click.c_str(), "%d,%d", &settings.click_x, &settings.click_y) == 2)
        settings.click_after_load = true;
    return settings;
}

void trace_open(const std::string& path) {
    // A second call while a file is open keeps the first file. Append mode leaves the lines of
    // earlier runs in place.
    if (trace_file != nullptr || path.empty()) return;
    trace_file = os_open_file(path, "a");
}

void trace_close() {
    if (trace_file != nullptr) std::fclose(trace_file);
    // Back to null, so that trace_line becomes a no-op again and trace_open can open another file.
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
    // Flushed line by line, so the trace is complete up to the last event even if the process
    // dies.
    std::fflush(trace_file);
}

void runtime_complain(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 1023 characters and still ends in a NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "chromium runtime: %s\n", text);
    std::fflush(stderr);
    // Passed as an argument and not as the format, since the finished text may itself contain
    // percent signs.
    trace_line("complaint: %s", text);
}

long long monotonic_ms() {
    return monotonic_us() / 1000;
}

long long monotonic_us() {
    using namespace std::chrono;
    // The clock does not jump when the system time is set, but its zero point is arbitrary: only
    // differences between two readings mean something.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
