// The state of the one Chromium-backed browser runtime in this process, and the operations
// that CEF's entry points and objects map to. Everything runs on the host's thread: the
// thread that called cef_initialize and now calls cef_do_message_loop_work.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cef_glue.h"
#include "devtools.h"
#include "frame_decoder.h"
#include "frame_pacing.h"
#include "relay_notice.h"
#include "runtime_os.h"
#include "runtime_settings.h"
#include "transport.h"

enum class BrowserPhase {
    none,      // no browser requested
    creating,  // Chromium's page is being attached and set up
    created,   // on_after_created is due or delivered
    closing,   // close requested; Chromium is closing the page
    closed,    // on_before_close is due or delivered
    failed     // creation failed; the host never gets a browser
};

struct DocumentRequest {
    std::string frame_id;
    std::string url;
};

struct WindowOpenRequest {
    bool present = false;
    std::string url;
    std::string name;
    bool user_gesture = false;
};

// What TV_CHROMIUM_STATS receives at shutdown. Times are wall time on the host's thread.
struct RuntimeStats {
    long long screencast_frames = 0;  // frames Chromium sent
    long long acked_frames = 0;
    long long decoded_frames = 0;  // decoded into BGRA
    long long painted_frames = 0;  // handed to on_paint
    long long transport_us = 0;    // reading and handling DevTools messages, frames' work aside
    long long base64_us = 0;
    long long decode_us = 0;
    long long paint_us = 0;          // inside the host's on_paint
    long long console_messages = 0;  // handed to on_console_message
    // What the host's thread spends inside cef_do_message_loop_work and in all, so that the host's
    // own share (its loop and on_paint) can be told from the runtime's. From cef_initialize on.
    long long start_us = 0;
    long long start_cpu_us = -1;
    long long pump_us = 0;
    long long pump_cpu_us = -1;  // natively only: a reading per call costs too much under Wine
    long long life_us = 0;       // from then to cef_shutdown
    long long thread_cpu_us = -1;
    long long relay_decode_us = 0;  // relay: base64 and decoding in the relay, not on the host's thread
    long long first_paint_us = 0;
    long long last_paint_us = 0;
};

struct Runtime {
    bool initialized = false;
    RuntimeSettings settings;
    ChromiumProcess process;
    Transport transport;
    DevTools devtools;
    RuntimeStats stats;
    cef_app_t* app = nullptr;
    std::string profile_folder;
    bool profile_is_temporary = false;
    cef_color_t global_background = 0;
    bool context_initialized_due = false;

    // The browser.
    BrowserPhase phase = BrowserPhase::none;
    cef_client_t* client = nullptr;  // the reference create_browser handed over
    cef_window_info_t window_info{};
    cef_browser_settings_t browser_settings{};
    std::string initial_url;
    int frame_rate = 30;
    int view_width = 0;
    int view_height = 0;
    bool hidden = false;
    bool after_created_due = false;
    bool after_created_done = false;
    bool before_close_due = false;
    long long close_deadline_ms = 0;  // a close Chromium has not confirmed by then counts as done
    bool close_unconfirmed = false;
    long console_backlog_dropped = 0;  // console messages dropped unread since the close
    bool audio_muted = false;
    bool loading = false;

    // Chromium's side of it.
    std::string target_id;
    std::string session_id;
    std::string main_frame_id;
    std::string main_url;
    // The main frame's latest cross-document navigation, followed through the events that
    // Chromium's browser process sends: a renderer that is swapped in mid-navigation may
    // never send its own (Page.frameNavigated, Page.loadEventFired).
    std::string main_loader_id;
    std::string main_load_url;
    std::string main_committed_loader;  // from Page.frameNavigated, when it comes
    bool main_load_failed = false;      // reported through on_load_error; Chromium's error page follows
    bool main_load_reported = true;     // on_load_end given (or not to be given)
    std::string sub_frame_id;           // the frame the shared sub-frame object stands for
    std::string sub_frame_url;
    std::map<std::string, std::string> sub_frame_urls;
    std::map<std::string, int> document_status;  // loaderId -> HTTP status
    std::map<std::string, DocumentRequest> document_requests;
    std::deque<std::string> document_order;  // bounds the two maps above
    std::deque<std::string> failed_loaders;  // loads already reported through on_load_error
    // Loads asked for after Chromium itself was gone (URL, frame id): each fails in a later step.
    std::vector<std::pair<std::string, std::string>> loads_after_loss;
    unsigned loads_after_loss_count = 0;
    WindowOpenRequest window_open;
    int next_popup_id = 0;

    // Frames.
    FrameDecoder decoder;
    bool frame_pending = false;
    // Frames when due: the newest frame's base64 text, its acknowledgement held until it is painted.
    std::vector<char> pending_base64;
    size_t pending_base64_size = 0;
    long pending_frame_number = -1;
    // Relay: the newest frame's picture, held until it is painted or replaced.
    RelayedPicture relayed;
    // Frames replaced before they were due, not yet acknowledged either: Chromium sends no
    // more while a few are unacknowledged.
    long held_frames[8] = {};
    int held_count = 0;
    FramePacing pacing;
    double last_frame_timestamp = 0;  // metadata.timestamp of the newest frame taken, in seconds
    int dropped_other_size = 0;
    int dropped_out_of_order = 0;
    bool relay_too_large_told = false;
    char ack[256] = {};
};

Runtime& runtime();

// The runtime's CEF objects: one browser, its host, its main frame and one object that
// stands for whichever sub-frame a callback is about.
cef_browser_t* runtime_browser();
cef_browser_t* runtime_browser_ref();
cef_browser_host_t* runtime_host_ref();
cef_frame_t* runtime_main_frame_ref();
cef_frame_t* runtime_sub_frame_ref(const std::string& frame_id, const std::string& url);
void runtime_objects_init();

// Starting and ending Chromium (cef_initialize, cef_shutdown).
bool runtime_start(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* app);
void runtime_stop();

// cef_browser_host_create_browser after its checks.
bool runtime_create_browser(const cef_window_info_t* window_info, cef_client_t* client,
                            const std::string& url, const cef_browser_settings_t* settings);

// One non-blocking step (cef_do_message_loop_work).
void runtime_pump();

// What the CEF objects ask for.
bool runtime_browser_valid();
void runtime_close_browser();
void runtime_load_url(const std::string& url, const std::string& frame_id);
void runtime_execute_script(const std::string& code, const std::string& script_url);
void runtime_reload(bool ignore_cache);
void runtime_stop_load();
void runtime_was_resized();
void runtime_was_hidden(bool hidden);
void runtime_set_frame_rate(int rate);
