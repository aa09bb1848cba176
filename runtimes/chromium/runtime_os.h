// What the runtime needs of the operating system, one file per OS: finding, starting and
// ending Chromium, byte streams (the DevTools pipe, TCP on 127.0.0.1), folders and paths.
// The native build starts Chromium itself; the Windows build, running under Wine, starts it
// through a small Linux watchdog that ends Chromium's whole process group when the DLL's
// process goes, however it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A socket or a descriptor; -1 when none.
using OsStream = intptr_t;
const OsStream TV_NO_STREAM = -1;

struct ChromiumProcess {
    int pid = -1;                           // Chromium's own process id (a Linux pid), -1 when unknown
    OsStream to_chromium = TV_NO_STREAM;    // pipe transport: our end of Chromium's fd 3
    OsStream from_chromium = TV_NO_STREAM;  // pipe transport: our end of Chromium's fd 4
    OsStream watchdog = TV_NO_STREAM;       // Windows: the connection that keeps Chromium alive
    OsStream relay = TV_NO_STREAM;          // relay: the DevTools connection, until the transport takes it
    std::string frame_file;                 // relay: the frame file's Unix path
    std::string profile;                    // Windows: the profile folder's Unix path
    bool ended = false;
    bool watchdog_lost = false;  // Windows: its connection ended without "exit": killed, or a fault
};

struct ChromiumLaunch {
    std::vector<std::string> argv;  // argv[0] is the executable, every path in Chromium's terms
    std::string output_path;        // Chromium's stdout and stderr (appended), empty: discarded
    bool pipe_transport = false;    // give Chromium the DevTools pipe on fds 3 and 4
    bool relay = false;             // the watchdog relays the DevTools pipe and decodes the frames
};

// The Chromium executable in Chromium's terms: `configured` when it names an executable file,
// otherwise the first of "chromium" and "chromium-browser" found on PATH. Empty when none.
std::string os_find_chromium(const std::string& configured);

// Whether Chromium needs --no-sandbox (it refuses to run as root with its sandbox). The
// Windows build cannot tell and lets the watchdog add it.
bool os_chromium_needs_no_sandbox();

// Starts Chromium so that it and everything it starts end with this process.
bool os_start_chromium(const ChromiumLaunch& launch, ChromiumProcess& process);

// True while Chromium has not ended (it is not reaped here).
bool os_chromium_running(ChromiumProcess& process);

// Waits at most `timeout_ms` for Chromium to end by itself, then kills whatever is left of
// its process group and reaps it. Closes every stream of `process`. Safe when nothing runs.
void os_end_chromium(ChromiumProcess& process, int timeout_ms);

// ---- Streams ------------------------------------------------------------------------------------

// Sends all of it (blocking, at most a few seconds); false when the other side is gone.
bool os_stream_send(OsStream stream, const void* data, size_t length);
// What is there without waiting: > 0 bytes read, 0 at the end of the stream, -1 when nothing
// is there yet, -2 on an error.
long os_stream_receive(OsStream stream, void* data, size_t capacity);
// Waits at most `wait_ms` until something can be read.
void os_stream_wait(OsStream stream, int wait_ms);
void os_stream_close(OsStream& stream);
// A TCP connection to 127.0.0.1:`port`, non-blocking for reads.
OsStream os_connect_local(int port);

// The host process's own arguments in UTF-8, argv[0] first: CEF reads them from the main
// arguments on Linux and from the process's command line on Windows.
struct cef_main_args_t;
std::vector<std::string> os_process_arguments(const cef_main_args_t* args);

// ---- Shared memory ------------------------------------------------------------------------------

struct OsMapping {
    void* base = nullptr;
    size_t size = 0;
};

// Maps `size` bytes of an existing file (a Unix path, also under Wine), readable and writable
// and shared with every other process that maps it.
bool os_map_file(const std::string& unix_path, size_t size, OsMapping& mapping);
void os_unmap_file(OsMapping& mapping);
// Keeps an access to `mapping` from ending the process when whoever else can reach the file
// shrinks it: the faulting access completes on private zero pages that take the view's place,
// and os_mapping_lost() turns true. One mapping at a time. Under Wine (a truncated file's pages
// fault there as on Linux); natively nothing maps the relay's frame file, and this does nothing.
void os_guard_mapping(const OsMapping& mapping);
bool os_mapping_lost(const OsMapping& mapping);

// ---- Files and folders --------------------------------------------------------------------------

// Makes `path` and its parents (private to the user where the OS has that). False when it is
// not a folder afterwards.
bool os_make_folders(const std::string& path);
// A new, empty, private folder for a temporary profile.
bool os_make_temp_folder(std::string& path);
void os_remove_tree(const std::string& path);
// The profile folder's process lock, which the real runtime keeps on its root cache folder:
// the file "runtime.lock" in `folder`, opened for this process alone (Windows: no sharing;
// Linux: flock) until os_unlock_profile or the process's end. False when it could not be
// taken; `held` then says whether another live process holds it.
bool os_lock_profile(const std::string& folder, bool& held);
void os_unlock_profile();
// A path of the host's (UTF-8) as Chromium must be told it: the same natively, the Unix path
// of a Windows one under Wine. Empty when it cannot be converted.
std::string os_chromium_path(const std::string& host_path);
// The whole file, or false.
bool os_read_file(const std::string& path, std::string& text);
void os_remove_file(const std::string& path);
void os_sleep_ms(int ms);
// CPU time the calling thread has used, in microseconds; -1 where unknown. Under Wine it ticks in
// 10 ms and each reading is a round trip to the wineserver: read it seldom there.
long long os_thread_cpu_us();
// Whether a reading is cheap and fine enough to take on every cef_do_message_loop_work.
bool os_thread_cpu_cheap();
// fopen for the runtime's own files (trace, statistics); on Windows a Unix path works too.
std::FILE* os_open_file(const std::string& path, const char* mode);
