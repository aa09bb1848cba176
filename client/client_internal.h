// What the client library's source files share among themselves, never exported. Each concern
// has its file: names.cpp (the name rule), hosts.cpp (starting and reaping hosts), sessions.cpp
// (a session's life and its header), frames.cpp (the pixels under the mutex), reasons.cpp (the
// host's log), texts.cpp (versions and texts), cache_folders.cpp (the browser's cache folders),
// waits.cpp (every call that waits: for a session's events, for hosts to end), host_folders.cpp
// (a host folder of each TV's own, held while it is in use).
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

#include "mirq_tv/client.h"
#include "platform/platform.h"

struct HostLogWatch;

struct TvSession {
    std::u16string mapping_name;
    std::u16string mutex_name;
    NamedMapping* mapping = nullptr;
    SharedFrameBlock* block = nullptr;  // mapped view of `bytes` bytes
    uint32_t bytes = 0;
    NamedMutex* mutex = nullptr;
    bool owns_names = false;  // made by tv_session_create: removed again on Linux
    ChildProcess* host = nullptr;
    bool host_ended = false;
    int host_exit_code = 0;
    int32_t last_frames = 0;
    int32_t seen_state = TV_STATE_IDLE;  // as the last tv_session_wait saw it
    bool frame_locked = false;
    // Another process cut the block or the mutex object short or wrote over the mutex: nothing
    // of them is trusted again. Raised by any call, tv_session_state and tv_session_frames from
    // other threads too.
    mutable std::atomic<bool> lost{false};
    HostLogWatch* log_watch = nullptr;  // what is known of the log of the host last started

    // What the waits reported, so that each thing that happened is reported once: the counter
    // the last wait saw, and whether it told of the end of the host last started.
    int32_t waited_frames = 0;
    bool host_end_reported = false;
    // The pace of a wait's looks at the header: the counter at the last look, when it was last
    // seen to change (ms of the waits' clock, -1 never) and how far apart its changes come.
    int32_t looked_frames = 0;
    int32_t read_frames = 0;  // the header as the running wait last read it
    int32_t read_state = 0;
    int64_t frame_seen_ms = -1;
    uint32_t frame_period_ms = 0;  // 0 while unknown
    bool host_watched = false;     // the running wait's OS wait covers the host's end

    // From other threads: tv_session_close raises `closing` and waits until `waits` (counted
    // under the live sessions' lock, for every wait and every wait for the mutex) is back to 0;
    // tv_session_wake raises `wake_requested`.
    std::atomic<bool> closing{false};
    std::atomic<bool> wake_requested{false};
    int waits = 0;
};

// One wait in progress, with the wake-up object it waits on, so that a close or a wake from
// another thread can end it at once. Kept in a pool: a wait takes a free one and gives it back.
struct WaitCall {
    WakeSignal* wake = nullptr;  // null when the OS gave none: the wait then looks every 10 ms
    TvSession* const* sessions = nullptr;
    size_t count = 0;
    bool busy = false;
};

// Sets what tv_last_os_error gives on this thread (0: the failure was not the OS's).
void client_set_last_os_error(int error);
int client_last_os_error();

// Records `error` as the call's result, with the OS's error number when the OS said no.
TvError client_fail(TvError error, bool os_error);
TvError client_ok();

// Runs `body`, turning anything thrown into an error code: nothing crosses the C interface.
template <class Body>
TvError client_guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return client_fail(TV_ERROR_MEMORY, false);
    } catch (...) {
        return client_fail(TV_ERROR_MEMORY, false);
    }
}

// Header fields are shared with another process: whole, ordered accesses.
template <class T>
T client_load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <class T>
void client_store(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

static_assert(TV_SIGBUS_LOOK_MS == TV_GUARD_LOOK_MS, "the header says how long the guard trusts its look");

bool client_has_header(const TvSession* session);
// For the calls that touch the header: TV_OK, or why not (a lost block among the reasons).
TvError client_header_usable(const TvSession* session);

// Runs `body` on the session's block, which another process may cut short at any instant:
// false, and the session lost for good, when it did (before or during the body, which may have
// run half-way) or had done so before. No system call on the way (see platform_mapping_access);
// nothing in the body may need undoing.
template <class Body>
bool client_access(const TvSession* session, Body&& body) {
    if (session->lost.load(std::memory_order_acquire)) return false;
    using Run = std::remove_reference_t<Body>;
    auto run = [](void* context) { (*static_cast<Run*>(context))(); };
    if (platform_mapping_access(session->mapping, session->block, session->bytes, run, &body)) return true;
    session->lost.store(true, std::memory_order_release);
    return false;
}

// The folder part of a path ("/" and "C:\" keep their separator), "" when there is none.
std::u16string client_folder_of(const std::u16string& path);

// names.cpp: removes the names' objects when a crashed client left them (nobody holds them and
// their owner has ended): TV_OK when both names are free now, TV_ERROR_NAME_IN_USE when a live
// session, a host or another user keeps one (then nothing is removed), or the OS's failure.
TvError client_take_back_names(const std::u16string& mapping_name, const std::u16string& mutex_name);
// When tv_make_names made the pair in this process: a fresh pair of the same tag, for a create
// that found one of the names someone else's (made at most client_fresh_name_attempts() times
// per create). False for any other pair, or when no fresh names could be had.
bool client_fresh_names(const std::u16string& mapping_name, const std::u16string& mutex_name,
                        std::u16string& fresh_mapping, std::u16string& fresh_mutex);
int client_fresh_name_attempts();
// The close of the last session: takes back what crashed copies left of the tags that this
// process made names with (tv_remove_stale_names for each), quietly.
void client_take_back_made_names();

// hosts.cpp: polls (or waits at most `wait_ms` for) a host that this process started; drops it
// from the running list once it has ended.
bool client_host_ended_within(ChildProcess* child, uint32_t wait_ms, int* exit_code);
// A session's host at its close: ended, or killed and waited for; one that outlives the wait
// stays listed until a later start finds it ended.
void client_release_host(TvSession& session);

// sessions.cpp: every wait on sessions runs between these two. The begin refuses with
// TV_ERROR_CLOSED when one of the sessions is not live (closed, or being closed by another
// thread), marking those in `events` (may be null) with TV_EVENT_ERROR, and touches nothing of
// them; otherwise the sessions cannot be freed until the end. `call` is the wait's wake-up
// (null when none could be had).
TvError client_wait_begin(TvSession* const* sessions, size_t count, int* events, WaitCall*& call);
void client_wait_end(TvSession* const* sessions, size_t count, WaitCall* call);

// reasons.cpp: the host's log, watched from each start on, so that a session gives only the
// lines of its own host. Called by hosts.cpp:
// - right before the spawn, with the hosts' lock held (it polls this process's other hosts):
//   the log's size and whether another host holds it, and whether other hosts of this process
//   run from the same folder; null only when out of memory (it throws then);
HostLogWatch* client_log_watch_begin(const std::u16string& program);
// - after the spawn: the watch belongs to the session and its host from now on (no allocation);
void client_log_watch_attach(TvSession& session, HostLogWatch* watch, ChildProcess* child) noexcept;
// - when the spawn failed;
void client_log_watch_abandon(HostLogWatch* watch) noexcept;
// - when a wait found a host ended, with its exit code: marked ended only; the log is read when
//   the end is asked for or before another host of this process starts from the folder;
void client_log_host_ended(ChildProcess* child, int exit_code) noexcept;
// - before the session's host is closed (a new start, the session's close).
void client_log_watch_release(TvSession& session) noexcept;

// What tv_session_wait_host reports for a host that has ended with `session.host_exit_code`:
// an exit code 0 is TV_OK only when the host's own log ends with its orderly shutdown.
TvError client_host_end_result(TvSession& session);

// The folder of `program`'s log, and the log itself, by the host's rule (its own folder).
std::u16string client_host_log_path(const std::u16string& program);

// Whether a host of this process that is not known to have ended was started from `folder`.
bool client_folder_has_running_host(const std::u16string& folder);

// cache_folders.cpp: right before each host start (may throw std::bad_alloc): marks this
// process as a user of its cache folders from now on (its owner marker, held), so that no
// clean-up elsewhere takes them between its hosts.
void client_cache_folders_before_host_start();
// At the close of the process's last session, once its host has ended: when this process has
// started hosts since, removes its own cache folders that no live host holds (with its marker
// once nothing of its own is left) and the stale ones, as tv_remove_own_cache_folder and
// tv_remove_stale_cache_folders do.
void client_sweep_cache_folders() noexcept;

// host_folders.cpp: TV_OK for a host path that lies in no host folder, or in one that this
// process laid out and holds, reached through that very folder (not a link or a folder swapped
// in); otherwise TV_ERROR_UNSAFE_FOLDER.
TvError client_host_folder_start_check(const std::u16string& program);
// Takes what ended copies and removals left in every parent that this process laid out host
// folders in or cleaned up: once its last session has closed.
void client_sweep_host_folders() noexcept;
