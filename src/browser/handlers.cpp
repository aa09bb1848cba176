#include "browser/handlers.h"

#include <cstdio>

#include "browser/cef_api.h"
#include "diag/log.h"
#include "host/host_globals.h"
#include "platform/platform.h"

int CEF_CALLBACK on_before_popup(cef_life_span_handler_t*, cef_browser_t* browser, cef_frame_t* frame, int,
                                 const cef_string_t*, const cef_string_t*, cef_window_open_disposition_t, int,
                                 const cef_popup_features_t*, cef_window_info_t*, cef_client_t**,
                                 cef_browser_settings_t*, cef_dictionary_value_t**, int*) noexcept {
    release_ref(frame);
    release_ref(browser);
    return 1;  // no window, tab or second browser ever comes from the page
}

void CEF_CALLBACK on_after_created(cef_life_span_handler_t*, cef_browser_t* browser) noexcept {
    // Only one browser ever exists; the stored pointer is never replaced.
    if (browser != nullptr && globals.browser == nullptr) {
        globals.browser = browser;
        browser->base.add_ref(&browser->base);  // held until the shutdown
        log_line("browser created");
    }
    release_ref(browser);
}

void CEF_CALLBACK on_before_close(cef_life_span_handler_t*, cef_browser_t* browser) noexcept {
    // The reference stays: the run loop sees the flag and the shutdown releases it.
    globals.browser_closed = true;
    log_line("browser closed");
    release_ref(browser);
}

int32_t state_after_load_end(int32_t state, int http_status) {
    // A load end never overrides a failure or a playing report.
    if (state >= TV_STATE_FAILED) return state;
    return http_status >= 400 ? TV_STATE_FAILED : TV_STATE_LOADED;
}

void CEF_CALLBACK on_load_end(cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                              int httpStatusCode) noexcept {
    const bool is_main = frame != nullptr && frame->is_main(frame) != 0;
    if (is_main) {
        if (SharedFrameBlock* block = globals.block) {
            shared_store(block->state, state_after_load_end(shared_load(block->state), httpStatusCode));
        }
        // Whatever the status: the client learns an error status from the state alone.
        log_line("main frame loaded");
    }
    release_ref(frame);
    release_ref(browser);
}

void CEF_CALLBACK on_load_error(cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                                cef_errorcode_t errorCode, const cef_string_t*,
                                const cef_string_t*) noexcept {
    // An aborted load is one that a newer navigation replaced: not a failure.
    if (errorCode != ERR_ABORTED && globals.block != nullptr) {
        shared_store(globals.block->state, TV_STATE_FAILED);
        log_line("frame load failed");
    }
    release_ref(frame);
    release_ref(browser);
}

void CEF_CALLBACK get_view_rect(cef_render_handler_t*, cef_browser_t* browser, cef_rect_t* rect) noexcept {
    if (rect != nullptr) *rect = {0, 0, TV_WIDTH, TV_HEIGHT};
    release_ref(browser);
}

void CEF_CALLBACK on_paint(cef_render_handler_t*, cef_browser_t* browser, cef_paint_element_type_t type,
                           size_t, const cef_rect_t*, const void* buffer, int width, int height) noexcept {
    // Only whole view frames of the block's size are stored; the dirty rectangles do not
    // matter because every accepted frame replaces the whole pixel area.
    SharedFrameBlock* block = globals.block;
    // A block shrunk under the host is gone: nothing more is copied into what replaced it.
    if (block != nullptr && type == PET_VIEW && width == TV_WIDTH && height == TV_HEIGHT &&
        buffer != nullptr && !platform_guarded_view_lost()) {
        // A frame that cannot be stored (the mutex busy, abandoned or failing) is dropped
        // silently: the client sees it only as a counter that did not move.
        copy_frame(*block, globals.block_mutex, buffer);
    }
    release_ref(browser);
}

const char* termination_status_name(cef_termination_status_t status) noexcept {
    switch (status) {
        case TS_ABNORMAL_TERMINATION:
            return "abnormal termination";
        case TS_PROCESS_WAS_KILLED:
            return "killed";
        case TS_PROCESS_CRASHED:
            return "crashed";
        case TS_PROCESS_OOM:
            return "out of memory";
        case TS_LAUNCH_FAILED:
            return "launch failed";
        case TS_INTEGRITY_FAILURE:
            return "integrity failure";
    }
    return "unknown";
}

void CEF_CALLBACK on_render_process_terminated(cef_request_handler_t*, cef_browser_t* browser,
                                               cef_termination_status_t status, int,
                                               const cef_string_t*) noexcept {
    // The page is gone and paints stop, whatever the state said before; the browser stays
    // valid, so the client's next navigation starts a new render process.
    if (globals.block != nullptr) shared_store(globals.block->state, TV_STATE_FAILED);
    char line[64];
    std::snprintf(line, sizeof line, "render process terminated: %s (%d)", termination_status_name(status),
                  static_cast<int>(status));
    log_line(line);
    release_ref(browser);
}
