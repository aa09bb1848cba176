// Every call that waits: for what happened to one or several sessions (a new frame, a change of
// state, the end of a host, a wake), and for hosts to end. The host signals nothing but its own
// end, so the headers are looked at on a pace that follows each TV's frames; between looks the
// thread sleeps in one OS wait on the hosts' ends and the wait's wake-up object, which a close
// or a wake from another thread signals.
#include <algorithm>
#include <chrono>

#include "client_internal.h"

namespace {

// A session without frames in sight is looked at this often: a quarter of a frame at 24 fps,
// so that each frame is seen long before the next one comes; after a second without any (or
// before the first) half a frame, which still finds the first frame before the second.
constexpr int64_t TV_IDLE_LOOK_MS = 10;
constexpr int64_t TV_RESTING_LOOK_MS = 20;
constexpr int64_t TV_RESTING_AFTER_MS = 1000;
// Looks near the frame that is due are at least this far apart.
constexpr int64_t TV_NEAR_LOOK_MS = 2;
// The longest gap between frames that the pace takes for the TV's rhythm: longer ones are
// pauses, after which frames may come at 24 fps again at once.
constexpr uint32_t TV_LONGEST_PACED_MS = 42;
// A counter that jumped by more than this says nothing about the rhythm.
constexpr uint32_t TV_PACED_FRAMES_MOST = 100;

int64_t clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Learns the TV's rhythm from a change of its counter seen at `now`. A period that shrinks is
// taken at once, one that grows only by a quarter per frame: one late frame is no new rhythm.
void follow_pace(TvSession& s, int32_t frames, int64_t now) {
    if (frames == s.looked_frames) return;
    const uint32_t delta = static_cast<uint32_t>(frames) - static_cast<uint32_t>(s.looked_frames);
    if (s.frame_seen_ms >= 0 && delta <= TV_PACED_FRAMES_MOST) {
        const uint32_t interval =
            static_cast<uint32_t>(std::max<int64_t>(1, (now - s.frame_seen_ms) / delta));
        uint32_t period = s.frame_period_ms;
        period = period == 0 || interval < period ? interval : std::min(interval, period + period / 4 + 1);
        s.frame_period_ms = std::clamp<uint32_t>(period, 1, TV_LONGEST_PACED_MS);
    }
    s.frame_seen_ms = now;
    s.looked_frames = frames;
}

bool host_runs(const TvSession& s) {
    return s.host != nullptr && !s.host_ended;
}

// When the session should next be looked at: no sooner than three quarters of a period after
// its last frame (the next one cannot be there yet), then every eighth of a period until two
// periods have passed; without a rhythm, or after such a pause, every TV_IDLE_LOOK_MS, and
// every TV_RESTING_LOOK_MS once no frame came for a while (also without a host of the
// library's: a host may have been started some other way).
int64_t next_look(const TvSession& s, int64_t now) {
    const int64_t period = s.frame_period_ms;
    const int64_t since = now - s.frame_seen_ms;
    if (s.frame_seen_ms < 0 || since > TV_RESTING_AFTER_MS) return now + TV_RESTING_LOOK_MS;
    if (period == 0) return now + TV_IDLE_LOOK_MS;
    if (since < period * 3 / 4) return s.frame_seen_ms + period * 3 / 4;
    if (since < period * 2) return now + std::max(TV_NEAR_LOOK_MS, period / 8);
    return now + TV_IDLE_LOOK_MS;
}

// The header as it is now, for the look that follows; false (and the session lost) when the
// block was cut short.
bool read_header(TvSession& s) {
    return client_access(&s, [&] {
        s.read_frames = client_load(s.block->frames);
        s.read_state = client_load(s.block->state);
    });
}

// One look at a usable session whose header was just read: what happened since the last wait
// reported, each thing once.
int look(TvSession& s, int64_t now) {
    int found = 0;
    const int32_t frames = s.read_frames;
    follow_pace(s, frames, now);
    // A frame that a read or a lock took already is no news either.
    if (frames != s.waited_frames && frames != s.last_frames) found |= TV_EVENT_FRAME;
    s.waited_frames = frames;
    const int32_t state = s.read_state;
    if (state != s.seen_state) found |= TV_EVENT_STATE;
    s.seen_state = state;
    if (s.host != nullptr && s.host_ended && !s.host_end_reported) {
        s.host_end_reported = true;
        found |= TV_EVENT_HOST_ENDED;
    }
    if (s.wake_requested.exchange(false, std::memory_order_acq_rel)) found |= TV_EVENT_WAKE;
    return found;
}

// Notes the end of the session's host once it has ended (and reaps it).
void check_host(TvSession& s) {
    if (host_runs(s) && client_host_ended_within(s.host, 0, &s.host_exit_code)) s.host_ended = true;
}

bool any_closing(TvSession* const* sessions, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (sessions[i]->closing.load(std::memory_order_acquire)) return true;
    }
    return false;
}

// A close from another thread: only the closed sessions are marked, nothing else is reported.
TvError report_closed(TvSession* const* sessions, size_t count, int* events) {
    for (size_t i = 0; i < count; ++i)
        events[i] = sessions[i]->closing.load(std::memory_order_acquire) ? TV_EVENT_ERROR : 0;
    return TV_ERROR_CLOSED;
}

// The OS wait's part of the running hosts (at most TV_WAIT_OBJECTS - 1); `host_watched` of each
// session says whether its end wakes the wait, or must be looked for at every look, and
// `unwatched` whether any running host is of the latter.
size_t collect_hosts(TvSession* const* sessions, size_t count, ChildProcess** running, bool& unwatched) {
    size_t n = 0;
    unwatched = false;
    for (size_t i = 0; i < count; ++i) {
        TvSession& s = *sessions[i];
        s.host_watched = host_runs(s) && platform_child_waitable(s.host) && n < TV_WAIT_OBJECTS - 1;
        if (s.host_watched) running[n++] = s.host;
        unwatched = unwatched || (host_runs(s) && !s.host_watched);
    }
    return n;
}

TvError wait_for_events(TvSession* const* sessions, size_t count, const WaitCall* call, uint32_t timeout_ms,
                        int* events) {
    WakeSignal* wake = call != nullptr ? call->wake : nullptr;
    const int64_t deadline = clock_ms() + timeout_ms;
    ChildProcess* running[TV_WAIT_OBJECTS];
    bool unwatched = false;
    size_t watched = collect_hosts(sessions, count, running, unwatched);
    // One probe for all the watched hosts rather than one per host: a look with no time to wait
    // is what a game calls in every frame of its own.
    bool ends_signalled = watched > 0 && platform_wait_any(running, watched, nullptr, 0);
    for (;;) {
        if (any_closing(sessions, count)) return report_closed(sessions, count, events);
        // Every header is read before any look counts what it saw: a block found lost reports
        // nothing of the others, which their next wait then reports.
        TvError failed = TV_OK;
        for (size_t i = 0; i < count; ++i) {
            TvError usable = client_header_usable(sessions[i]);
            if (usable == TV_OK && !read_header(*sessions[i])) usable = TV_ERROR_BLOCK_LOST;
            if (usable == TV_OK) continue;
            if (failed == TV_OK) failed = usable;
            events[i] = TV_EVENT_ERROR;
        }
        if (failed != TV_OK) return failed;
        for (size_t i = 0; i < count; ++i) {
            if (ends_signalled || !sessions[i]->host_watched) check_host(*sessions[i]);
        }
        const int64_t now = clock_ms();
        bool found = false;
        for (size_t i = 0; i < count; ++i) {
            events[i] = look(*sessions[i], now);
            found = found || events[i] != 0;
        }
        if (found) return TV_OK;
        if (now >= deadline) return TV_ERROR_TIMEOUT;
        int64_t until = deadline;
        for (size_t i = 0; i < count; ++i) until = std::min(until, next_look(*sessions[i], now));
        watched = collect_hosts(sessions, count, running, unwatched);
        // Without a wake-up a close or a wake, and the end of a host that the OS wait does not
        // cover, are noticed at the next look.
        const int64_t longest = wake == nullptr || unwatched ? TV_IDLE_LOOK_MS : 0x7FFFFFFF;
        const auto wait_ms = static_cast<uint32_t>(std::clamp<int64_t>(until - now, 1, longest));
        ends_signalled = platform_wait_any(running, watched, wake, wait_ms);
    }
}

// Waits until the host of each of `sessions` that has one has ended: TV_OK, TV_ERROR_TIMEOUT
// when one still runs at the end of `timeout_ms`, TV_ERROR_CLOSED on a close meanwhile.
TvError wait_for_hosts(TvSession* const* sessions, size_t count, const WaitCall* call, uint32_t timeout_ms) {
    WakeSignal* wake = call != nullptr ? call->wake : nullptr;
    const int64_t deadline = clock_ms() + timeout_ms;
    for (;;) {
        if (any_closing(sessions, count)) return TV_ERROR_CLOSED;
        bool polled = false;  // a running host whose end the OS wait does not cover
        ChildProcess* running[TV_WAIT_OBJECTS];
        size_t watched = 0;
        for (size_t i = 0; i < count; ++i) {
            TvSession& s = *sessions[i];
            check_host(s);
            if (!host_runs(s)) continue;
            if (platform_child_waitable(s.host) && watched < TV_WAIT_OBJECTS - 1) {
                running[watched++] = s.host;
            } else {
                polled = true;
            }
        }
        if (watched == 0 && !polled) return TV_OK;
        const int64_t left = deadline - clock_ms();
        if (left <= 0) return TV_ERROR_TIMEOUT;
        // Without a wake-up, a close is noticed at the next slice.
        const int64_t slice = polled || wake == nullptr ? std::min(left, TV_IDLE_LOOK_MS) : left;
        platform_wait_any(running, watched, wake,
                          static_cast<uint32_t>(std::min<int64_t>(slice, 0x7FFFFFFF)));
    }
}

// Asks each running host of `sessions` to stop (when `stop`) and waits for all of them.
TvError stop_and_wait(TvSession* const* sessions, size_t count, bool stop, const WaitCall* call,
                      uint32_t timeout_ms) {
    if (stop) {
        for (size_t i = 0; i < count; ++i) {
            TvSession& s = *sessions[i];
            if (host_runs(s) && client_header_usable(&s) == TV_OK)
                client_access(&s, [&] { client_store(s.block->stop, 1); });
        }
    }
    return wait_for_hosts(sessions, count, call, timeout_ms);
}

// tv_session_wait_host and tv_session_stop_host: one host, its code.
TvError wait_one_host(TvSession* session, bool stop, uint32_t timeout_ms, int* exit_code) {
    if (session == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    WaitCall* call = nullptr;
    if (client_wait_begin(&session, 1, nullptr, call) != TV_OK) return client_fail(TV_ERROR_CLOSED, false);
    TvError result = TV_OK;
    if (session->host == nullptr) {
        result = TV_ERROR_NO_HOST;
    } else if (stop && client_header_usable(session) != TV_OK) {
        result = client_header_usable(session);
    } else {
        result = stop_and_wait(&session, 1, stop, call, timeout_ms);
        if (result == TV_OK) {
            if (exit_code != nullptr) *exit_code = session->host_exit_code;
            // An exit code 0 is an orderly end only where the host's own log says so.
            result = client_host_end_result(*session);
        }
    }
    const int os_error = result == TV_ERROR_NO_LOG ? client_last_os_error() : 0;
    client_wait_end(&session, 1, call);
    if (result == TV_OK) return client_ok();
    client_set_last_os_error(os_error);
    return result;
}

// The most telling of several hosts' ends: a failing exit code before a kill seen in a log,
// before a log that could not be read, before an end that no log of its own can confirm.
int end_rank(TvError end) {
    switch (end) {
        case TV_ERROR_HOST_EXIT:
            return 4;
        case TV_ERROR_HOST_KILLED:
            return 3;
        case TV_ERROR_NO_LOG:
            return 2;
        case TV_OK:
            return 0;
        default:
            return 1;
    }
}

}  // namespace

extern "C" {

TvError TV_CALL tv_wait_sessions(TvSession* const* sessions, size_t count, uint32_t timeout_ms, int* events) {
    if (events != nullptr) {
        for (size_t i = 0; i < count; ++i) events[i] = 0;
    }
    if (sessions == nullptr || count == 0 || events == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    bool null_session = false;
    for (size_t i = 0; i < count; ++i) {
        if (sessions[i] != nullptr) continue;
        events[i] = TV_EVENT_ERROR;
        null_session = true;
    }
    if (null_session) return client_fail(TV_ERROR_ARGUMENT, false);
    WaitCall* call = nullptr;
    const TvError begun = client_wait_begin(sessions, count, events, call);
    if (begun != TV_OK) return client_fail(begun, false);
    const TvError result = wait_for_events(sessions, count, call, timeout_ms, events);
    client_wait_end(sessions, count, call);
    return result == TV_OK ? client_ok() : client_fail(result, false);
}

TvError TV_CALL tv_session_wait(TvSession* session, uint32_t timeout_ms, int* events) {
    int found = 0;
    const TvError result = tv_wait_sessions(&session, 1, timeout_ms, &found);
    if (events != nullptr) *events = found & ~TV_EVENT_ERROR;
    return result;
}

TvError TV_CALL tv_session_wait_host(TvSession* session, uint32_t timeout_ms, int* exit_code) {
    return wait_one_host(session, false, timeout_ms, exit_code);
}

TvError TV_CALL tv_session_stop_host(TvSession* session, uint32_t timeout_ms, int* exit_code) {
    return wait_one_host(session, true, timeout_ms, exit_code);
}

TvError TV_CALL tv_stop_hosts(TvSession* const* sessions, size_t count, uint32_t timeout_ms,
                              int* exit_codes) {
    if (exit_codes != nullptr) {
        for (size_t i = 0; i < count; ++i) exit_codes[i] = -1;
    }
    if (count == 0) return client_ok();
    if (sessions == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    for (size_t i = 0; i < count; ++i) {
        if (sessions[i] == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    }
    WaitCall* call = nullptr;
    if (client_wait_begin(sessions, count, nullptr, call) != TV_OK)
        return client_fail(TV_ERROR_CLOSED, false);
    TvError result = stop_and_wait(sessions, count, true, call, timeout_ms);
    int os_error = 0;
    if (result != TV_ERROR_CLOSED) {
        TvError worst_end = TV_OK;
        for (size_t i = 0; i < count; ++i) {
            TvSession& s = *sessions[i];
            if (s.host == nullptr || !s.host_ended) continue;
            if (exit_codes != nullptr) exit_codes[i] = s.host_exit_code;
            const TvError end = client_host_end_result(s);
            if (end_rank(end) > end_rank(worst_end)) {
                worst_end = end;
                os_error = end == TV_ERROR_NO_LOG ? client_last_os_error() : 0;
            }
        }
        if (result == TV_OK) result = worst_end;
    }
    client_wait_end(sessions, count, call);
    if (result == TV_OK) return client_ok();
    client_set_last_os_error(result == TV_ERROR_NO_LOG ? os_error : 0);
    return result;
}

}  // extern "C"
