// The host's process-wide state: one instance, read and written on the main thread only
// (the runtime calls every handler on that thread, from inside the run loop's steps), so it
// needs no lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "browser/cef_api.h"
#include "host/frame_block.h"

struct FolderLock;
struct FolderHold;

struct HostGlobals {
    SharedFrameBlock* block = nullptr;  // the mapped block; null until mapped
    NamedMutex* block_mutex = nullptr;  // guards block->pixels
    bool test_mode = false;
    char test_video[TV_VIDEO_BYTES] = {};  // zero-terminated within its 32 bytes
    cef_browser_t* browser = nullptr;      // the one browser; the host holds one reference
    bool browser_closed = false;
    bool close_requested = false;
    std::FILE* host_log = nullptr;
    size_t log_bytes = 0;       // what this run wrote to the log, as formatted
    bool log_limited = false;   // the bound was reached: lines are dropped
    bool log_shutdown = false;  // the shutdown's own lines pass the bound
    CefApi cef = {};
    // The browser's cache folder, the lock that marks it as this host's for the host's whole
    // life (a one-off folder has none: its hold marks it), and whether the folder is this run's
    // alone (test mode, a one-off folder) and goes at the end.
    std::u16string cache_folder;
    FolderLock* cache_lock = nullptr;
    FolderHold* cache_hold = nullptr;
    bool remove_cache_folder = false;
    std::string cache_folder_failure;  // why no cache folder could be had (exit 27), or empty
    // The block's and the mutex's names, whether this run made each of them (only test mode
    // does), and the owner's process id as the owner watch was opened for it: what the end of
    // the run may remove or take back.
    std::u16string mapping_name;
    std::u16string mutex_name;
    bool mapping_name_made = false;
    bool mutex_name_made = false;
    uint32_t owner_pid = 0;
};

extern HostGlobals globals;
