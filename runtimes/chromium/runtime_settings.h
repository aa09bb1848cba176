// The runtime's own settings. It is test equipment, so it takes them from environment
// variables of its own (listed in README.md) rather than from anything the host passes.
#pragma once

#include <string>
#include <vector>

#if defined(__GNUC__)
#define TV_PRINTF_LIKE(a, b) __attribute__((format(gnu_printf, a, b)))
#else
#define TV_PRINTF_LIKE(a, b)
#endif

struct RuntimeSettings {
    std::string chromium_path;            // TV_CHROMIUM_PATH; empty: search PATH
    std::vector<std::string> extra_args;  // TV_CHROMIUM_ARGS, one argument per line
    std::string chromium_output;          // TV_CHROMIUM_OUTPUT: file for Chromium's stdout/stderr
    std::string trace_path;               // TV_CHROMIUM_TRACE: the runtime's own trace file
    // TV_CHROMIUM_FRAME_FORMAT=png|jpeg: JPEG decodes faster natively and in the relay; PNG is
    // the default only for the Windows build's own WebSocket, where the 32-bit DLL decodes.
    bool jpeg_frames = true;
    bool frames_when_due = true;  // TV_CHROMIUM_FRAME_POLICY=due|all (default due)
    int jpeg_quality = 90;        // TV_CHROMIUM_JPEG_QUALITY=1..100, for JPEG frames
    // TV_CHROMIUM_TRANSPORT: pipe|websocket natively (default pipe), relay|websocket in the
    // Windows build (default relay)
    bool websocket = false;
#ifdef _WIN32
    bool relay = true;
#else
    bool relay = false;
#endif
    std::string stats_path;          // TV_CHROMIUM_STATS: JSON written at shutdown
    int command_timeout_ms = 10000;  // TV_CHROMIUM_COMMAND_TIMEOUT_MS
    int start_timeout_ms = 30000;    // TV_CHROMIUM_START_TIMEOUT_MS
    bool click_after_load = false;   // TV_CHROMIUM_CLICK_AFTER_LOAD=x,y
    int click_x = 0;
    int click_y = 0;
};

// Reads the variables; `problem` names the first one with a value it does not know (the
// runtime then refuses to start rather than measure or test something else than asked).
RuntimeSettings read_runtime_settings(std::string& problem);

// One line in the trace file when TV_CHROMIUM_TRACE is set; a no-op otherwise.
void trace_open(const std::string& path);
void trace_close();
bool trace_enabled();
void trace_line(const char* format, ...) TV_PRINTF_LIKE(1, 2);

// A message for whoever runs the host: the runtime cannot do what was asked.
void runtime_complain(const char* format, ...) TV_PRINTF_LIKE(1, 2);

long long monotonic_ms();
long long monotonic_us();
