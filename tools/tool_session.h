// What tv-client and tv-viewer share: the block they watch, the host they may have started,
// and the orderly end (stop, wait, tidy up).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool_options.h"

struct ToolSessionState;

struct ToolSession {
    ToolSessionState* state = nullptr;
    bool started_host = false;  // false: a block someone else made, opened by name
    std::string mapping;
    std::string mutex;
};

// With a host in `options`: creates the block and the mutex, fills the header, sets the volume,
// asks for the video and starts the host (a relative path counts from the working folder; the
// host runs in its own folder). Without: opens the existing block and mutex by name and checks
// the header. False with `error` on failure; nothing is left behind then. `not_yet` (may be
// null) tells an opening that may still succeed later: no such block yet, or no header yet.
bool session_begin(const ToolOptions& options, ToolSession& session, std::string& error,
                   bool* not_yet = nullptr);

int32_t session_state(const ToolSession& session);
int32_t session_frames(const ToolSession& session);

// Copies the pixels under the mutex into `pixels` (TV_FRAME_BYTES, sized once by the caller
// or here) when `frames` differs from `*frames`, waiting at most `timeout_ms`; `*frames` then
// holds the count that belongs to them. False when nothing new was copied.
bool session_read_new_frame(ToolSession& session, uint32_t timeout_ms, std::vector<uint8_t>& pixels,
                            int32_t* frames);

// The reason for the last failure of the host this session started, as its own log tells it
// (the page's MIRQTV_ERROR text, that the page could not be loaded, the host's own line), once
// that host has ended (session_host_ended, session_stop_host); empty when there is none, while
// the host runs, and when its log was not its own.
std::string session_last_reason(ToolSession& session);

// Asks the host it started to stop and waits for it (at most 30 s); true once it has ended.
bool session_stop_host(ToolSession& session);

// True with the exit code once the host this session started has ended.
bool session_host_ended(ToolSession& session, int* exit_code);

// For a block opened by name: true once the process that made it (its header's owner) has
// ended; a host ends with its owner, and a test-mode host owns its own block. `owner_pid` (may
// be null) gets the owner's process id. False for a block this session made.
bool session_owner_ended(ToolSession& session, uint32_t* owner_pid);

// Asks the host it started to stop and waits for it (at most 30 s), then closes everything,
// removes the names it made and the browser cache folder named after this process. Returns the
// host's exit code, or -1 when it did not end (it is killed then) or was never started; a
// sentence for the person in `report`.
int session_end(ToolSession& session, std::string& report);
