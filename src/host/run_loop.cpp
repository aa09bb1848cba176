#include "host/run_loop.h"

#include <cstdio>
#include <cstring>

#include "browser/browser_start.h"
#include "browser/cef_api.h"
#include "browser/player.h"
#include "diag/log.h"
#include "diag/test_results.h"
#include "host/exit_codes.h"
#include "host/host_globals.h"
#include "platform/platform.h"

StopReason stop_decision(const SharedFrameBlock& block, ProcessWatch* owner_process, uint32_t start_tick,
                         uint32_t auto_stop_ms) {
    // First: once the block is gone every header field reads as zero.
    if (platform_guarded_view_lost()) return StopReason::block_lost;
    if (platform_stop_signal() != 0) return StopReason::stop_signal;
    if (shared_load(block.stop) != 0) return StopReason::stop_request;
    if (platform_process_ended(owner_process)) return StopReason::owner_ended;
    if (time_limit_passed(platform_tick_ms(), start_tick, auto_stop_ms)) return StopReason::time_limit;
    // The read of `stop` above may have been the access that found the block shrunk.
    return platform_guarded_view_lost() ? StopReason::block_lost : StopReason::none;
}

namespace {

void request_close(cef_browser_t* browser) {
    cef_browser_host_t* host = browser->get_host(browser);
    if (host == nullptr) return;  // tried again in the next iteration
    host->close_browser(host, 1);
    release_ref(host);
    globals.close_requested = true;
}

// The two ends that the client did not ask for are said in the log; the others are the
// protocol's own.
void log_stop_reason(StopReason reason) {
    if (reason == StopReason::block_lost) {
        log_line("shared memory shrunk by another process, shutting down");
    } else if (reason == StopReason::stop_signal) {
        char text[48];
        std::snprintf(text, sizeof text, "signal %d received, shutting down", platform_stop_signal());
        log_line(text);
    }
}

// After the host has let go of the objects, when its owner has ended: the host is the one
// process that knows that the owner is gone (it watched it end), so it takes back the owner's
// names when nobody holds them any more, by the rule the client library follows. A game that
// crashed thus leaves nothing, whoever comes next. Where names end with their last handle
// (Windows) nothing is left to take.
void take_back_owner_names() {
    TakeBackFacts facts;
    facts.ended_owner = globals.owner_pid;
    platform_take_back_names(globals.mapping_name, globals.mutex_name, facts, nullptr);
}

void shutdown_host(ProcessWatch* owner_process, NamedMapping* block_mapping, bool runtime_started) {
    // The browser is closed and no page can log any more: the few lines from here on are the
    // run's end, and get past the log's bound.
    log_shutdown_begun();
    // Results first, while the runtime is still up and the browser still referenced.
    if (globals.test_mode) write_test_results();
    if (globals.browser != nullptr) {
        release_ref(globals.browser);
        globals.browser = nullptr;
    }
    if (runtime_started) globals.cef.cef_shutdown();  // no handler runs after this
    release_cache_folder();
    log_line("shutdown complete");
    close_host_log();
    // However the run was stopped: an owner that asked for the stop and then crashed leaves its
    // names as much as one that crashed first.
    const bool owner_ended = !globals.test_mode && platform_process_ended(owner_process);
    platform_process_watch_close(owner_process);
    remove_made_names(block_mapping, globals.block_mutex);
    platform_mutex_close(globals.block_mutex);
    globals.block_mutex = nullptr;
    platform_mapping_unmap(globals.block, TV_BLOCK_SIZE);
    globals.block = nullptr;
    platform_mapping_close(block_mapping);
    if (owner_ended) take_back_owner_names();
}

}  // namespace

int run_loop(uint32_t auto_stop_ms, ProcessWatch* owner_process, NamedMapping* block_mapping) {
    const uint32_t start_tick = platform_tick_ms();
    uint32_t last_volume_tick = 0;
    uint32_t last_nav_seq = 0xFFFFFFFFu;
    bool navigated = false;
    bool stop_logged = false;
    SharedFrameBlock& block = *globals.block;

    while (!globals.browser_closed) {
        globals.cef.cef_do_message_loop_work();
        // WM_QUIT is dispatched like any other and ends nothing. The look into the queue polls
        // the owner too, for the stop decision below (Windows: one wait does both).
        platform_pump_messages(owner_process);

        const StopReason reason = stop_decision(block, owner_process, start_tick, auto_stop_ms);
        const bool stop = reason != StopReason::none;
        if (stop && !stop_logged) {
            stop_logged = true;
            log_stop_reason(reason);
        }

        if (globals.browser != nullptr && !globals.close_requested) {
            if (stop) {
                request_close(globals.browser);
            } else {
                const uint32_t nav_seq = shared_load(block.nav_seq);
                if (!navigated || nav_seq != last_nav_seq) {
                    char video[TV_VIDEO_BYTES];
                    std::memcpy(video, block.video, sizeof video);
                    video[TV_VIDEO_BYTES - 1] = '\0';
                    last_nav_seq = nav_seq;
                    navigate_player(video, shared_load(block.start));
                    navigated = true;
                }
                // The push depends on nothing but time: not on a navigation, a load or the state.
                if (volume_push_due(platform_tick_ms(), last_volume_tick)) {
                    last_volume_tick = platform_tick_ms();
                    push_volume();
                }
            }
        }

        // No browser to close, and no waiting for the one whose creation was requested.
        if (globals.browser == nullptr && stop) break;

        platform_sleep_ms(TV_LOOP_PAUSE_MS);
    }

    shutdown_host(owner_process, block_mapping, true);
    return TV_EXIT_OK;
}

void remove_made_names(NamedMapping* mapping, NamedMutex* mutex) {
    if (!globals.test_mode) return;
    if (globals.mapping_name_made) platform_mapping_remove_own_name(globals.mapping_name, mapping);
    if (globals.mutex_name_made) platform_mutex_remove_own_name(globals.mutex_name, mutex);
    globals.mapping_name_made = false;
    globals.mutex_name_made = false;
}

int end_before_browser(ProcessWatch* owner_process, NamedMapping* block_mapping) {
    log_stop_reason(StopReason::stop_signal);
    shutdown_host(owner_process, block_mapping, false);
    return TV_EXIT_OK;
}
