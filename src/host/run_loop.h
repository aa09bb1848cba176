// The host's main thread after the browser's creation was requested: one step of the
// runtime's work at a time, the stop conditions, navigation and the volume push, then the
// orderly shutdown.
#pragma once

#include <cstdint>

#include "mirq_tv/protocol.h"

struct NamedMapping;
struct NamedMutex;
struct ProcessWatch;
struct SharedFrameBlock;

constexpr uint32_t TV_LOOP_PAUSE_MS = TV_HOST_POLL_MS;
constexpr uint32_t TV_VOLUME_INTERVAL_MS = TV_HOST_VOLUME_MS;

// Unsigned 32-bit differences, so both stay right across the tick counter's wrap.
inline bool time_limit_passed(uint32_t now, uint32_t start, uint32_t auto_stop_ms) {
    return auto_stop_ms != 0 && static_cast<uint32_t>(now - start) > auto_stop_ms;
}
inline bool volume_push_due(uint32_t now, uint32_t last_push) {
    return static_cast<uint32_t>(now - last_push) > TV_VOLUME_INTERVAL_MS;
}

enum class StopReason { none, block_lost, stop_signal, stop_request, owner_ended, time_limit };

// The block lost (shrunk under the host), a stop signal, the client's stop request, the owner's
// end, then the test time limit; the later conditions are not looked at once one holds.
StopReason stop_decision(const SharedFrameBlock& block, ProcessWatch* owner_process, uint32_t start_tick,
                         uint32_t auto_stop_ms);

// Runs until the browser has closed (or, with no browser yet, until a stop), then shuts down
// in order. Returns the exit code 0.
int run_loop(uint32_t auto_stop_ms, ProcessWatch* owner_process, NamedMapping* block_mapping);

// The orderly end of a run that was stopped before the browser's start-up (a stop signal during
// the start): the stop's log line, the test results, "shutdown complete" and every handle, as
// after the loop, but no runtime to shut down. Returns the exit code 0.
int end_before_browser(ProcessWatch* owner_process, NamedMapping* block_mapping);

// While the host still holds the objects: a test-mode run removes the names that it made
// itself, while they still lead to its objects, and no other (a game's session may hold the
// ones it found). Once only; nothing outside test mode.
void remove_made_names(NamedMapping* mapping, NamedMutex* mutex);
