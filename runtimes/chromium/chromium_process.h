// Starting, ending and reaping the Chromium process that stands behind the runtime. Chromium
// talks DevTools over two inherited descriptors: it reads commands from fd 3 and writes
// replies and events to fd 4, each message NUL-terminated JSON.
#pragma once

#include <string>
#include <vector>

struct ChromiumProcess {
    int pid = -1;
    int to_chromium = -1;    // our end of Chromium's fd 3
    int from_chromium = -1;  // our end of Chromium's fd 4, non-blocking
};

// The Chromium executable: `configured` when it is non-empty, otherwise the first of
// "chromium" and "chromium-browser" found on PATH. Empty when there is none.
std::string find_chromium(const std::string& configured);

// Starts `argv` (argv[0] is the executable) in a process group of its own that dies with
// this process, its stdout and stderr going to `output_path` (appended) or /dev/null.
bool start_chromium(const std::vector<std::string>& argv, const std::string& output_path,
                    ChromiumProcess& process);

// Waits at most `timeout_ms` for Chromium to end by itself, then kills whatever is left of
// its process group and reaps it. Closes both descriptors. Safe to call when nothing runs.
void end_chromium(ChromiumProcess& process, int timeout_ms);

// True while the Chromium process has not ended (it is not reaped here).
bool chromium_running(const ChromiumProcess& process);
