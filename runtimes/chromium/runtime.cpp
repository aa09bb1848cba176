/*
 * Drives one headless Chromium over DevTools and presents it to the host as a CEF browser.
 * runtime_start launches the process, opens a pipe, WebSocket or relay transport and hooks
 * take_screencast_frame to the raw messages and on_event to the parsed ones. The state sits in the
 * single Runtime that runtime() returns, and its phase goes from none through creating and created
 * to closing and closed, or to failed. Nothing moves unless the host calls runtime_pump, which
 * polls DevTools, hands over the callbacks marked as due and paints a waiting frame. The calls
 * belong in the order runtime_start, runtime_create_browser, runtime_pump repeatedly,
 * runtime_close_browser, runtime_stop.
 */
#include "runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "command_line.h"
#include "json_units.h"
#include "net_errors.h"
#include "render_process.h"

using nlohmann::json;

namespace {

// Bounds two stores: document_order with its two maps, where the oldest id leaves one at a time,
// and sub_frame_urls, which is emptied as a whole when it has grown past this.
const size_t TV_DOCUMENTS_KEPT = 64;
// How many failed loader ids report_load_error remembers in order to keep quiet about a repeat. An
// id pushed out by 16 newer failures would be reported again if it came back.
const size_t TV_FAILED_LOADS_KEPT = 16;
// Shared by two separate counters, frames of another size and frames out of order. Each compares
// its old value (0 to 4) with this, so the first five of each kind reach the trace and later ones
// are dropped silently.
const int TV_OTHER_SIZE_TRACED = 5;
// --window-size is the whole window; with 143 pixels of browser chrome the viewport is 540
// high, and the device metrics override then fixes it exactly.
const int TV_WINDOW_CHROME_HEIGHT = 143;
// Together with the next constant this bounds the ordinary shutdown: up to 5000 ms of polling for
// the connection to end after Browser.close, then 3000 ms for the processes. After an unconfirmed
// close the two waits are 500 ms each.
const int TV_BROWSER_CLOSE_WAIT_MS = 5000;
const int TV_PROCESS_END_WAIT_MS = 3000;
// What one cef_do_message_loop_work hands to the host at most; the rest waits for the next.
const int TV_MESSAGES_PER_STEP = 500;
// Under a console flood Chromium's answers queue behind a backlog of events that only grows
// while the page runs: a close it has not confirmed by then is taken as done, and Chromium,
// which is then just as slow to answer Browser.close and to end, gets only short waits before
// its processes are killed.
const int TV_CLOSE_CONFIRM_WAIT_MS = 500;
const int TV_UNCONFIRMED_CLOSE_END_WAIT_MS = 500;

// Kept outside Runtime on purpose: runtime_stop resets that object at its end, while this flag
// stays set until the next successful runtime_start clears it. While it is set, reporting() is
// false, events are ignored and frames are discarded.
bool shutting_down = false;

// ---- Small helpers -----------------------------------------------------------------------------

std::string json_text(const json& object, const char* key) {
    // A key that is absent and a value of another type both give an empty string, and callers take
    // empty as "not there". find on a JSON value that is no object yields end(), so a malformed
    // message takes the same way out.
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

int json_int(const json& object, const char* key, int fallback) {
    auto it = object.find(key);
    // Integers and floating-point numbers are both accepted and read as double, so a status of 200
    // and one of 200.0 give the same int; a fraction is cut off.
    if (it == object.end() || !it->is_number()) return fallback;
    return static_cast<int>(it->get<double>());
}

const char* find_text(const char* text, size_t length, const char* wanted, size_t wanted_length) {
    // The search is bounded by the length and needs no terminating zero. It returns the start of
    // the match, so callers step over the key themselves.
    const char* end = text + length;
    const char* found = std::search(text, end, wanted, wanted + wanted_length);
    return found == end ? nullptr : found;
}

bool starts_with(const std::string& text, const char* prefix) {
    // rfind with position 0 can match at index 0 alone, so a long text is not searched any
    // further.
    return text.rfind(prefix, 0) == 0;
}

// ---- The client's handlers -------------------------------------------------------------------------
// Each getter's result carries a reference, dropped as soon as the call is over.

cef_render_handler_t* render_handler() {
    cef_client_t* client = runtime().client;
    return client_has(client, &cef_client_t::get_render_handler) ? client->get_render_handler(client)
                                                                 : nullptr;
}

cef_life_span_handler_t* life_span_handler() {
    cef_client_t* client = runtime().client;
    return client_has(client, &cef_client_t::get_life_span_handler) ? client->get_life_span_handler(client)
                                                                    : nullptr;
}

cef_load_handler_t* load_handler() {
    cef_client_t* client = runtime().client;
    return client_has(client, &cef_client_t::get_load_handler) ? client->get_load_handler(client) : nullptr;
}

cef_display_handler_t* display_handler() {
    cef_client_t* client = runtime().client;
    return client_has(client, &cef_client_t::get_display_handler) ? client->get_display_handler(client)
                                                                  : nullptr;
}

// The host sees events only once it has its browser, and none after it was closed.
bool reporting() {
    // The phase becomes created inside a reply, but after_created_done is set later, in
    // deliver_due_callbacks. Events that arrive between the two still update the state in Runtime
    // and are kept from the host.
    const Runtime& r = runtime();
    return !shutting_down && r.after_created_done &&
           (r.phase == BrowserPhase::created || r.phase == BrowserPhase::closing);
}

cef_frame_t* frame_ref(const std::string& frame_id, const std::string& url) {
    const Runtime& r = runtime();
    // An empty id stands for the main frame. The URL matters only for a sub-frame, whose reference
    // is made from both values.
    if (frame_id.empty() || frame_id == r.main_frame_id) return runtime_main_frame_ref();
    return runtime_sub_frame_ref(frame_id, url);
}

void report_loading_state(bool loading) {
    // Like the load-start, load-end, address and console functions below, this one does not check
    // reporting(); the caller must. report_load_error is the exception and checks it itself.
    cef_load_handler_t* handler = load_handler();
    if (client_has(handler, &cef_load_handler_t::on_loading_state_change)) {
        // In CEF's C API the callee takes over the reference of each object argument, so every
        // call gets a newly fetched browser reference instead of one kept between calls. The two
        // zeros tell the host that there is no history to go back or forward in.
        handler->on_loading_state_change(handler, runtime_browser_ref(), loading ? 1 : 0, 0, 0);
    }
    client_release(handler);
}

void report_load_start(const std::string& frame_id, const std::string& url) {
    cef_load_handler_t* handler = load_handler();
    if (client_has(handler, &cef_load_handler_t::on_load_start)) {
        handler->on_load_start(handler, runtime_browser_ref(), frame_ref(frame_id, url),
                               TV_CEF_TRANSITION_TYPE_0);
    }
    client_release(handler);
}

void report_load_end(const std::string& frame_id, const std::string& url, int status) {
    trace_line("load end: frame %s status %d", frame_id.c_str(), status);
    cef_load_handler_t* handler = load_handler();
    if (client_has(handler, &cef_load_handler_t::on_load_end)) {
        handler->on_load_end(handler, runtime_browser_ref(), frame_ref(frame_id, url), status);
    }
    client_release(handler);
}

void report_address(const std::string& url) {
    cef_display_handler_t* handler = display_handler();
    if (client_has(handler, &cef_display_handler_t::on_address_change)) {
        // A named local rather than a temporary inside a helper: the host reads the string through
        // text.get(), so its owner has to live until the call has returned.
        CefText text(url);
        handler->on_address_change(handler, runtime_browser_ref(), runtime_main_frame_ref(), text.get());
    }
    client_release(handler);
}

void report_console(cef_log_severity_t level, std::u16string message, const std::string& source, int line) {
    // The message arrives as UTF-16 because a detour through UTF-8 could not carry an unpaired
    // surrogate. The source is a plain URL and is converted here.
    cef_display_handler_t* handler = display_handler();
    if (client_has(handler, &cef_display_handler_t::on_console_message)) {
        CefText text(std::move(message));
        CefText where(source);
        handler->on_console_message(handler, runtime_browser_ref(), level, text.get(), where.get(), line);
    }
    client_release(handler);
}

void report_load_error(const std::string& loader_id, const std::string& frame_id,
                       const std::string& error_text, const std::string& url) {
    // One failure can be announced twice, by Network.loadingFailed and by the answer to
    // Page.navigate, so a loader id already in the list ends the call. Callers without a loader id
    // make up a unique one, such as "after-loss:3", so that separate failures are not taken for
    // repeats.
    Runtime& r = runtime();
    for (const std::string& failed : r.failed_loaders) {
        if (failed == loader_id) return;
    }
    r.failed_loaders.push_back(loader_id);
    if (r.failed_loaders.size() > TV_FAILED_LOADS_KEPT) r.failed_loaders.pop_front();
    const int code = net_error_code(error_text);
    trace_line("load error: frame %s %s (%d) %s", frame_id.c_str(), error_text.c_str(), code, url.c_str());
    // The id was recorded before this check, so a failure that happens while the host cannot be
    // told is spent: a second announcement of it is not reported later either.
    if (!reporting()) return;
    cef_load_handler_t* handler = load_handler();
    if (client_has(handler, &cef_load_handler_t::on_load_error)) {
        CefText text(error_text);
        CefText failed_url(url);
        handler->on_load_error(handler, runtime_browser_ref(), frame_ref(frame_id, url),
                               static_cast<cef_errorcode_t>(code), text.get(), failed_url.get());
    }
    client_release(handler);
}

// ---- Frames -------------------------------------------------------------------------------------------

// Two policies (TV_CHROMIUM_FRAME_POLICY). "due": each frame's acknowledgement waits until
// the frame is painted, so Chromium captures the next one only then and nothing is decoded to
// be thrown away. (Not everyNthFrame: it counts Chromium's frames, not the page's changes, so
// a page that changes seldom would lose every other change and show a stale picture.) "all": the full
// screencast, every frame acknowledged at once and its base64 decoded, the newest one painted when one is due
// (the earlier behaviour, kept for comparison).

void acknowledge_frame(long frame_number) {
    Runtime& r = runtime();
    // A negative number means that no frame number was found or that no frame is waiting. Without
    // a session there is nothing to address the acknowledgement to.
    if (frame_number < 0 || r.session_id.empty()) return;
    // Unacknowledged, the stream stops.
    const int written =
        std::snprintf(r.ack, sizeof r.ack,
                      "{\"id\":%d,\"method\":\"Page.screencastFrameAck\",\"params\":{\"sessionId\":%ld},"
                      "\"sessionId\":\"%s\"}",
                      devtools_take_id(r.devtools), frame_number, r.session_id.c_str());
    // snprintf returns the length it needed, not the length it wrote. A result of sizeof r.ack or
    // more therefore means a message cut short, which must not be sent.
    if (written > 0 && static_cast<size_t>(written) < sizeof r.ack) {
        if (devtools_send_prepared(r.devtools, r.ack, static_cast<size_t>(written))) ++r.stats.acked_frames;
    }
}

bool take_base64(const char* text, size_t length) {
    Runtime& r = runtime();
    // The time goes into base64_us because this can run inside devtools_poll, and runtime_pump
    // subtracts it there from the time booked as transport. The bytes end up in r.decoder, where
    // frame_decode finds them.
    const long long start = monotonic_us();
    const bool ok = frame_take_base64(r.decoder, text, length);
    r.stats.base64_us += monotonic_us() - start;
    if (!ok) trace_line("frame with unreadable base64 dropped");
    return ok;
}

// ---- Frames through the relay ----

// The picture goes back to the relay, which may decode the next frame into its slot.
void release_relayed() {
    Runtime& r = runtime();
    // The slot number is needed for the release, so it is used before the record is reset. With
    // the record reset, a second call finds nothing present and does nothing.
    if (r.relayed.present) transport_release_slot(r.transport, r.relayed.slot);
    r.relayed = RelayedPicture{};
}

// The newest picture replaces the one held so far.
void hold_relayed(const RelayedPicture& picture) {
    // The old picture has to go first: after the assignment r.relayed would name the new slot, and
    // the release would give away the picture that is still to be painted.
    release_relayed();
    runtime().relayed = picture;
}

FrameDecodeResult relayed_result() {
    Runtime& r = runtime();
    // Stands in for frame_decode when the relay has already done the decoding, and answers with
    // the same result values so that deliver_pending_frame can treat both kinds alike.
    const RelayedPicture& picture = r.relayed;
    const bool view_size = picture.width == r.view_width && picture.height == r.view_height;
    // With a view of 960 x 540, a picture without a slot reads as follows: width 0 is a failed
    // decoding, 960 x 540 means the view itself does not fit a slot and is complained of once, and
    // 1280 x 720 is merely a frame of another size.
    if (picture.slot < 0) {
        if (view_size && !r.relay_too_large_told) {
            r.relay_too_large_told = true;
            runtime_complain("a view of %dx%d is larger than the relay's frames: none is painted",
                             r.view_width, r.view_height);
        }
        return picture.width > 0 && !view_size ? FrameDecodeResult::other_size : FrameDecodeResult::failed;
    }
    if (!view_size) return FrameDecodeResult::other_size;
    // deliver_pending_frame takes the size it paints from the decoder for both kinds of picture,
    // so a relayed one has to leave its size there too.
    r.decoder.width = picture.width;
    r.decoder.height = picture.height;
    return FrameDecodeResult::decoded;
}

void deliver_pending_frame() {
    // Called when a frame has just arrived and again at the end of each runtime_pump, which is how
    // a frame held back by the pacing gets painted without another message coming in. If the frame
    // is not due yet it stays pending, untouched.
    Runtime& r = runtime();
    if (!r.frame_pending || !reporting() || r.hidden) return;
    // The browser's frame rate is a ceiling: a frame that comes too soon waits, and a newer
    // one replaces it meanwhile.
    const long long now = monotonic_us();
    if (!frame_pacing_due(r.pacing, now)) return;
    // Cleared before the decoding, so a frame that turns out damaged or of another size is given
    // up and not tried again on each pump.
    r.frame_pending = false;
    if (r.settings.frames_when_due) {
        // Acknowledged first, so that Chromium captures the next one while this is painted.
        for (int i = 0; i < r.held_count; ++i) acknowledge_frame(r.held_frames[i]);
        r.held_count = 0;
        acknowledge_frame(r.pending_frame_number);
        r.pending_frame_number = -1;
        // Under the "due" policy the base64 was only copied on arrival, so frames replaced while
        // waiting cost no decoding. Under "all" take_screencast_frame has already decoded it, and
        // a relayed picture has none.
        if (!r.relayed.present && !take_base64(r.pending_base64.data(), r.pending_base64_size)) return;
    }
    const long long decode_start = monotonic_us();
    const FrameDecodeResult result =
        r.relayed.present ? relayed_result() : frame_decode(r.decoder, r.view_width, r.view_height);
    // A relayed picture was decoded in the relay's own process, and its time is counted in
    // relay_decode_us instead.
    if (!r.relayed.present) r.stats.decode_us += monotonic_us() - decode_start;
    // After a resize, frames captured at the old size can still be on their way. They are dropped
    // because the picture has to match the view the host was last asked about.
    if (result == FrameDecodeResult::other_size) {
        if (r.dropped_other_size++ < TV_OTHER_SIZE_TRACED) trace_line("frame of another size dropped");
        release_relayed();
        return;
    }
    if (result != FrameDecodeResult::decoded) {
        trace_line("frame could not be decoded");
        release_relayed();
        return;
    }
    // on_paint reads straight from the slot's memory, so the frame file is checked before a
    // pointer into it is taken. If it is no longer intact, the picture is forgotten unpainted and
    // no slot is handed back.
    if (r.relayed.present && !transport_frames_intact(r.transport, r.relayed.slot)) {
        r.relayed = RelayedPicture{};
        return;
    }
    const uint8_t* pixels =
        r.relayed.present ? transport_slot_pixels(r.transport, r.relayed.slot) : r.decoder.bgra.data();
    ++r.stats.decoded_frames;
    // The pacing is given the time of the due check, not the time after the work, so what decoding
    // and painting take is not added on top of the interval between frames.
    frame_pacing_painted(r.pacing, now);
    cef_render_handler_t* handler = render_handler();
    if (client_has(handler, &cef_render_handler_t::on_paint)) {
        // The whole view is passed as one dirty rectangle, since a screencast frame carries no
        // information about which part of the page changed.
        const cef_rect_t dirty{0, 0, r.decoder.width, r.decoder.height};
        const long long paint_start = monotonic_us();
        handler->on_paint(handler, runtime_browser_ref(), PET_VIEW, 1, &dirty, pixels, r.decoder.width,
                          r.decoder.height);
        r.stats.paint_us += monotonic_us() - paint_start;
        // The old count is 0 for the first painted frame alone. write_stats reports last_paint_us
        // minus first_paint_us, so a run with a single painted frame shows a span of 0.
        if (r.stats.painted_frames++ == 0) r.stats.first_paint_us = paint_start;
        r.stats.last_paint_us = paint_start;
    }
    client_release(handler);
    // The host's copy may have been the access that found the frame file shrunk.
    if (r.relayed.present && !transport_frames_intact(r.transport, -1)) {
        r.relayed = RelayedPicture{};
        return;
    }
    // The release has to follow on_paint: as soon as the relay has the slot back it may write the
    // next frame into it, which would change the pixels while the host copies them.
    release_relayed();
}

// Once the browser is closing, the page's console backlog is of no use to anyone: it is
// dropped unparsed, so that the close's own replies, queued behind it, come through at once.
bool drop_console_backlog(const char* text, size_t length) {
    static const char prefix[] = "{\"method\":\"Runtime.consoleAPICalled\"";
    const size_t prefix_length = sizeof prefix - 1;
    const BrowserPhase phase = runtime().phase;
    // The closed phase is included because messages queued before the page went away keep arriving
    // after it. While the browser is in use, console messages pass through to on_event.
    if (!shutting_down && phase != BrowserPhase::closing && phase != BrowserPhase::closed) return false;
    if (length < prefix_length || std::memcmp(text, prefix, prefix_length) != 0) return false;
    // The count is more than a statistic: runtime_pump cuts a close short at its deadline only if
    // at least one message was dropped here.
    ++runtime().console_backlog_dropped;
    return true;
}

// A screencast frame is by far the largest and most frequent message: it is taken apart
// here without a JSON parse.
bool take_screencast_frame(const char* text, size_t length) {
    // As the raw hook this answers true when the message is dealt with and false when it should go
    // on to the ordinary parsing. Damaged and unwanted frames therefore also answer true.
    if (drop_console_backlog(text, length)) return true;
    static const char prefix[] = "{\"method\":\"Page.screencastFrame\"";
    const size_t prefix_length = sizeof prefix - 1;
    // The test relies on the method being the first field, which is how these messages begin. A
    // message that starts differently is not recognised here and answers false.
    if (length < prefix_length || std::memcmp(text, prefix, prefix_length) != 0) return false;
    Runtime& r = runtime();
    const char* end = text + length;
    static const char data_key[] = "\"data\":\"";
    const char* data = find_text(text, length, data_key, sizeof data_key - 1);
    const char* data_end = nullptr;
    RelayedPicture picture;
    if (data != nullptr) {
        // Base64 contains neither quotes nor backslashes, so the next quote is the end of the
        // data. Without one the message is incomplete, data_end stays null and the frame is
        // ignored further down.
        data += sizeof data_key - 1;
        data_end = static_cast<const char*>(std::memchr(data, '"', static_cast<size_t>(end - data)));
    } else if (relay_notice_read(text, length, picture, data_end)) {
        // A relayed frame has no data. Setting the start to the end gives a length of 0 and lets
        // the frame pass the null check below, while data_end still marks where the remaining
        // fields begin.
        data = data_end;
        r.stats.relay_decode_us += picture.decode_us;
        // A picture the frame file no longer holds is never shown, nor taken for one.
        if (!transport_frames_intact(r.transport, picture.slot)) return true;
    }
    if (shutting_down) {
        // Even a picture that nobody will see is given back, since otherwise its slot would stay
        // occupied in the relay.
        if (picture.present) transport_release_slot(r.transport, picture.slot);
        return true;
    }
    ++r.stats.screencast_frames;
    if (data == nullptr || data_end == nullptr) return true;
    // params.sessionId is the frame's number; the message's own sessionId is a string.
    static const char session_key[] = "\"sessionId\":";
    // Searching from data_end spares the long base64 text. In a tail such as
    // "sessionId":7},"sessionId":"AB" the first hit is followed by a digit and gives 7; had the
    // string come first, its quote would send the loop on to the next hit. If nothing fits, -1
    // stays and acknowledge_frame ignores it.
    long frame_number = -1;
    for (const char* at = data_end; at < end;) {
        const char* found = find_text(at, static_cast<size_t>(end - at), session_key, sizeof session_key - 1);
        if (found == nullptr) break;
        const char* digits = found + sizeof session_key - 1;
        if (digits < end && *digits >= '0' && *digits <= '9') {
            frame_number = std::strtol(digits, nullptr, 10);
            break;
        }
        at = digits;
    }
    const size_t data_length = static_cast<size_t>(data_end - data);
    // A frame that comes before the host has its browser, or while the browser is hidden, is not
    // shown but goes through the acknowledgement below all the same.
    bool wanted = reporting() && !r.hidden;
    // Chromium encodes screencast frames on several threads and sends each when it is ready,
    // so under load an older picture can arrive after a newer one: it is dropped, never shown.
    static const char timestamp_key[] = "\"timestamp\":";
    if (wanted) {
        if (const char* found = find_text(data_end, static_cast<size_t>(end - data_end), timestamp_key,
                                          sizeof timestamp_key - 1)) {
            const double timestamp = std::strtod(found + sizeof timestamp_key - 1, nullptr);
            // With 12.50 as the last timestamp, a frame of 12.48 is dropped and another one of
            // 12.50 is still shown. A frame without a timestamp field is shown unchecked.
            if (timestamp > 0 && timestamp < r.last_frame_timestamp) {
                if (r.dropped_out_of_order++ < TV_OTHER_SIZE_TRACED)
                    trace_line("frame older than the last one dropped");
                wanted = false;
            } else {
                r.last_frame_timestamp = timestamp;
            }
        }
    }
    // An unwanted frame is acknowledged at once under either policy: it will not be painted, so no
    // later step would do it, and the stream would stand still.
    if (!r.settings.frames_when_due || !wanted) {
        acknowledge_frame(frame_number);
        if (!wanted) {
            if (picture.present) transport_release_slot(r.transport, picture.slot);
            return true;
        }
        if (picture.present) {
            hold_relayed(picture);
        } else if (!take_base64(data, data_length)) {
            return true;
        }
        // Under "all" a frame that is not due yet stays in the decoder or in its slot, and a newer
        // one simply takes its place before it is painted.
        r.frame_pending = true;
        deliver_pending_frame();
        return true;
    }
    // Held until due; one that comes meanwhile replaces it, and both are acknowledged when the
    // newest is painted.
    if (r.frame_pending && r.pending_frame_number >= 0) {
        // held_frames has a fixed size. When it is full, the oldest number is acknowledged ahead
        // of time and the others move down by one, so the list stays in order of arrival and the
        // write below stays inside the array.
        if (r.held_count == static_cast<int>(sizeof r.held_frames / sizeof r.held_frames[0])) {
            acknowledge_frame(r.held_frames[0]);
            std::memmove(r.held_frames, r.held_frames + 1, sizeof r.held_frames - sizeof r.held_frames[0]);
            --r.held_count;
        }
        r.held_frames[r.held_count++] = r.pending_frame_number;
    }
    if (picture.present) {
        hold_relayed(picture);
    } else {
        // The frame may wait beyond this call, so its text is copied out of the message. The
        // buffer only grows and the true length is kept separately, which avoids resizing it for
        // frames of changing size.
        if (r.pending_base64.size() < data_length) r.pending_base64.resize(data_length);
        std::memcpy(r.pending_base64.data(), data, data_length);
        r.pending_base64_size = data_length;
    }
    r.pending_frame_number = frame_number;
    r.frame_pending = true;
    deliver_pending_frame();
    return true;
}

void start_screencast(DevToolsReplyHandler handler) {
    // The maximum size is fixed when the stream starts, so a changed view needs another call.
    // Together with a device scale factor of 1 this brings frames of exactly view_width x
    // view_height, the size the decoding step insists on.
    Runtime& r = runtime();
    json params = {{"format", r.settings.jpeg_frames ? "jpeg" : "png"},
                   {"maxWidth", r.view_width},
                   {"maxHeight", r.view_height},
                   {"everyNthFrame", 1}};
    // Quality has a meaning for JPEG alone; PNG is lossless.
    if (r.settings.jpeg_frames) params["quality"] = r.settings.jpeg_quality;
    devtools_send(r.devtools, "Page.startScreencast", params, r.session_id, std::move(handler));
}

// ---- Pop-ups -----------------------------------------------------------------------------------------

void refuse_popup(const json& target) {
    Runtime& r = runtime();
    const std::string popup_target = json_text(target, "targetId");
    const int popup_id = ++r.next_popup_id;
    // Page.windowOpen arrives ahead of the new target and leaves its details in r.window_open.
    // They are taken out and cleared here, so that a later target which comes without such an
    // event does not inherit this URL and gesture.
    WindowOpenRequest request = r.window_open;
    r.window_open = WindowOpenRequest{};
    // The URL from window.open is preferred; the target's own is used when no such event was seen.
    const std::string url = request.present ? request.url : json_text(target, "url");
    trace_line("pop-up %d: target %s url %s gesture %d", popup_id, popup_target.c_str(), url.c_str(),
               request.user_gesture ? 1 : 0);
    // Refusal is the default: with no handler, or while the host must not be called, the pop-up
    // counts as cancelled and no abort is reported for it.
    int cancel = 1;
    bool asked = false;
    if (reporting()) {
        cef_life_span_handler_t* handler = life_span_handler();
        if (client_has(handler, &cef_life_span_handler_t::on_before_popup)) {
            CefText target_url(url);
            CefText frame_name(request.name);
            // The host reads none of these; they are what CEF would offer for changing.
            alignas(8) unsigned char features[64] = {};
            // The host may write to both structures through the pointers it gets. Copies keep such
            // changes away from the settings of the one real browser.
            cef_window_info_t window_info = r.window_info;
            cef_browser_settings_t settings = r.browser_settings;
            cef_client_t* popup_client = r.client;
            // The host may replace the client behind the pointer, so it goes in with a reference
            // of its own. Whichever client is there after the call is the one released.
            client_add_ref(popup_client);
            cef_dictionary_value_t* extra_info = nullptr;
            int no_javascript_access = 0;
            cancel = handler->on_before_popup(
                handler, runtime_browser_ref(), runtime_main_frame_ref(), popup_id, target_url.get(),
                frame_name.get(), TV_CEF_WINDOW_OPEN_DISPOSITION_0, request.user_gesture ? 1 : 0,
                reinterpret_cast<const cef_popup_features_t*>(features), &window_info, &popup_client,
                &settings, &extra_info, &no_javascript_access);
            client_release(popup_client);
            asked = true;
        }
        client_release(handler);
    }
    // A pop-up browser is more than this runtime offers: an allowed one is closed as well and
    // reported as aborted, as CEF does for a pop-up that could not be created.
    devtools_send(r.devtools, "Target.closeTarget", {{"targetId", popup_target}}, "", nullptr);
    // The new tab took the foreground; without this the page stops painting.
    if (!r.session_id.empty())
        devtools_send(r.devtools, "Page.bringToFront", json::object(), r.session_id, nullptr);
    // A cancel value of 0 means that the host allowed the pop-up and may be waiting for it, so it
    // is told that none will come. A host that refused needs no such word.
    if (asked && !cancel) {
        trace_line("pop-up %d was allowed, but this runtime shows no pop-ups: closed", popup_id);
        cef_life_span_handler_t* handler = life_span_handler();
        if (client_has(handler, &cef_life_span_handler_t::on_before_popup_aborted)) {
            handler->on_before_popup_aborted(handler, runtime_browser_ref(), popup_id);
        }
        client_release(handler);
    }
}

// ---- Closing -----------------------------------------------------------------------------------------

void close_done() {
    // Several paths end here: the answer to Target.closeTarget, Target.targetDestroyed, a lost
    // connection and the close deadline. The phase check lets the first of them count, so
    // on_before_close is not due twice.
    Runtime& r = runtime();
    if (r.phase != BrowserPhase::closing && r.phase != BrowserPhase::created) return;
    r.phase = BrowserPhase::closed;
    // Only marked here. This often runs inside a DevTools reply, and the host is called from
    // deliver_due_callbacks, outside the dispatch of messages.
    r.before_close_due = true;
    r.frame_pending = false;
}

void deliver_due_callbacks() {
    // Runs before and after the poll in runtime_pump. Each flag is cleared before its callback is
    // made, so a host that pumps again from inside the callback does not receive it a second time.
    Runtime& r = runtime();
    if (r.context_initialized_due) {
        r.context_initialized_due = false;
        cef_browser_process_handler_t* handler = nullptr;
        if (client_has(r.app, &cef_app_t::get_browser_process_handler)) {
            handler = r.app->get_browser_process_handler(r.app);
        }
        if (client_has(handler, &cef_browser_process_handler_t::on_context_initialized)) {
            handler->on_context_initialized(handler);
        }
        client_release(handler);
    }
    // If the page has already gone by now, the phase is no longer created and the host does not
    // hear of the browser at all.
    if (r.after_created_due && r.phase == BrowserPhase::created) {
        r.after_created_due = false;
        // The first load is asked for before the host hears of the browser, so that a load
        // the host starts from on_after_created comes after it and wins.
        runtime_load_url(r.initial_url, r.main_frame_id);
        // Set before the callback, so that reporting() already holds for whatever the host sets
        // off from inside on_after_created.
        r.after_created_done = true;
        cef_life_span_handler_t* handler = life_span_handler();
        if (client_has(handler, &cef_life_span_handler_t::on_after_created)) {
            handler->on_after_created(handler, runtime_browser_ref());
        }
        client_release(handler);
    }
    if (r.before_close_due) {
        r.before_close_due = false;
        trace_line("browser closed");
        // on_before_close is the counterpart of on_after_created. A host that was not given the
        // browser is not told of its end, but the client reference below is dropped in either
        // case.
        if (r.after_created_done) {
            cef_life_span_handler_t* handler = life_span_handler();
            if (client_has(handler, &cef_life_span_handler_t::on_before_close)) {
                handler->on_before_close(handler, runtime_browser_ref());
            }
            client_release(handler);
        }
        client_release(r.client);
        // Cleared so that runtime_stop does not give the same reference back again and the handler
        // getters stop using a client that may be gone.
        r.client = nullptr;
    }
    // Not inside load_url: CEF reports a load's failure after the call that asked for it.
    std::vector<std::pair<std::string, std::string>> failed_loads;
    // The list is swapped out first because on_load_error may ask for another load, which appends
    // to loads_after_loss. That one lands in the emptied list and waits for the next round, and
    // the loop's own vector does not change under it.
    failed_loads.swap(r.loads_after_loss);
    for (const auto& [url, frame_id] : failed_loads) {
        report_load_error("after-loss:" + std::to_string(++r.loads_after_loss_count), frame_id,
                          "net::ERR_FAILED", url);
    }
}

// ---- Chromium's events -----------------------------------------------------------------------------

void remember_document(const std::string& request_id) {
    // Callers come here with an id that document_requests does not hold yet. When a 65th id is
    // added, the first is removed from both maps as well as from the order, which keeps all three
    // bounded.
    Runtime& r = runtime();
    r.document_order.push_back(request_id);
    while (r.document_order.size() > TV_DOCUMENTS_KEPT) {
        r.document_status.erase(r.document_order.front());
        r.document_requests.erase(r.document_order.front());
        r.document_order.pop_front();
    }
}

int status_of(const std::string& loader_id) {
    const Runtime& r = runtime();
    auto found = r.document_status.find(loader_id);
    // 0 means that no response was seen for this loader, or that it has been evicted since.
    // on_load_end then passes that 0 on to the host as the status.
    return found == r.document_status.end() ? 0 : found->second;
}

void start_main_load(const std::string& loader_id, const std::string& url) {
    // Called when Chromium announces a navigation and again, as a fallback, when a commit shows an
    // unknown loader. main_committed_loader is deliberately left alone: as long as it differs from
    // main_loader_id, a load event still belongs to the previous document.
    Runtime& r = runtime();
    r.main_loader_id = loader_id;
    r.main_load_url = url;
    r.main_load_failed = false;
    r.main_load_reported = false;
}

void click_for_tests();

// The main frame's load end, once per navigation, after the document's load event or, when
// that never comes, when the frame stops loading; never for a load that failed.
void finish_main_load() {
    Runtime& r = runtime();
    // The load event and Page.frameStoppedLoading both lead here, usually one after the other for
    // the same document. The first sets main_load_reported and the second then returns at this
    // line.
    if (r.main_load_reported || r.main_loader_id.empty()) return;
    r.main_load_reported = true;
    if (r.main_load_failed || !reporting()) return;
    report_load_end(r.main_frame_id, r.main_load_url, status_of(r.main_loader_id));
    click_for_tests();
}

void on_frame_navigated(const json& frame) {
    Runtime& r = runtime();
    const std::string id = json_text(frame, "id");
    const std::string url = json_text(frame, "url");
    // A frame with a parent is a sub-frame: it gets a load start but touches neither the browser's
    // address nor the state of the main load.
    if (frame.contains("parentId")) {
        // Each sub-frame takes two entries, its URL and its loader. With 33 frames the map holds
        // 66, and the next sub-frame navigation empties it before storing its own pair; the
        // forgotten frames then get no load end until they navigate again.
        if (r.sub_frame_urls.size() > TV_DOCUMENTS_KEPT) r.sub_frame_urls.clear();
        r.sub_frame_urls[id] = url;
        // Kept under a derived key in the same map, so that Page.frameStoppedLoading, which names
        // just the frame, can find the loader and through it the HTTP status.
        r.sub_frame_urls[id + "#loader"] = json_text(frame, "loaderId");
        if (reporting()) report_load_start(id, url);
        return;
    }
    r.main_frame_id = id;
    const std::string loader = json_text(frame, "loaderId");
    const bool error_page = starts_with(url, "chrome-error://") || frame.contains("unreachableUrl");
    // If Page.frameStartedNavigating has already announced this loader, its state stays as it is.
    // Restarting here would wipe a failure that was recorded in the meantime.
    if (loader != r.main_loader_id) start_main_load(loader, url);
    r.main_committed_loader = loader;
    if (error_page) r.main_load_failed = true;
    // For an error page the host is shown the address that could not be reached, not Chromium's
    // internal chrome-error one.
    r.main_url = error_page && frame.contains("unreachableUrl") ? json_text(frame, "unreachableUrl") : url;
    if (!reporting()) return;
    report_address(r.main_url);
    // Chromium's error page is not a load of the page that failed.
    if (!error_page) report_load_start(id, url);
}

void click_for_tests() {
    Runtime& r = runtime();
    // Sends a press and a release at the configured point, which make one left click, each time
    // finish_main_load has reported a load end. Without the setting it does nothing.
    if (!r.settings.click_after_load) return;
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        devtools_send(r.devtools, "Input.dispatchMouseEvent",
                      {{"type", type},
                       {"x", r.settings.click_x},
                       {"y", r.settings.click_y},
                       {"button", "left"},
                       {"clickCount", 1}},
                      r.session_id, nullptr);
    }
}

std::string console_text(const json& params) {
    // The fallback for a first argument that is not a string. A number 42 gives "42" through
    // dump(), NaN comes from unserializableValue, an object gives its description, and undefined
    // has none of these and gives its type. Further arguments are ignored.
    auto args = params.find("args");
    if (args == params.end() || !args->is_array() || args->empty()) return {};
    const json& first = (*args)[0];
    auto value = first.find("value");
    if (value != first.end()) return value->is_string() ? value->get<std::string>() : value->dump();
    for (const char* key : {"unserializableValue", "description"}) {
        const std::string text = json_text(first, key);
        if (!text.empty()) return text;
    }
    return json_text(first, "type");
}

cef_log_severity_t console_level(const std::string& type) {
    // A failed console.assert counts as an error. Types not named here, such as "log" and "info",
    // end up at the info level.
    if (type == "error" || type == "assert") return LOGSEVERITY_ERROR;
    if (type == "warning") return LOGSEVERITY_WARNING;
    if (type == "debug") return LOGSEVERITY_DEBUG;
    return LOGSEVERITY_INFO;
}

void source_of(const json& holder, std::string& source, int& line) {
    // The top stack frame says where the message came from; without a stack the holder's own url
    // and lineNumber are used. DevTools counts lines from 0 and the host from 1, so 0 becomes 1,
    // and so does a line that is not given.
    auto trace = holder.find("stackTrace");
    if (trace != holder.end() && trace->contains("callFrames") && (*trace)["callFrames"].is_array() &&
        !(*trace)["callFrames"].empty()) {
        const json& top = (*trace)["callFrames"][0];
        source = json_text(top, "url");
        line = json_int(top, "lineNumber", 0) + 1;
        return;
    }
    source = json_text(holder, "url");
    line = json_int(holder, "lineNumber", 0) + 1;
}

void on_session_event(const std::string& method, const json& params) {
    // State such as the loader ids, the URLs and the loading flag is kept up to date even while
    // the host must not be called. Only the calls to the host depend on reporting(), so nothing is
    // out of step once it gets its browser.
    Runtime& r = runtime();
    if (method == "Network.requestWillBeSent") {
        // Images, scripts and other resources are passed over here and in the two branches below:
        // CEF's load callbacks concern documents.
        if (json_text(params, "type") != "Document") return;
        const std::string request_id = json_text(params, "requestId");
        DocumentRequest request;
        request.frame_id = json_text(params, "frameId");
        if (params.contains("request")) request.url = json_text(params["request"], "url");
        // A redirect reuses the request id. The id is then remembered once, and its entry is
        // overwritten with the latest URL.
        if (r.document_requests.find(request_id) == r.document_requests.end()) remember_document(request_id);
        r.document_requests[request_id] = request;
    } else if (method == "Network.responseReceived") {
        if (json_text(params, "type") != "Document" || !params.contains("response")) return;
        const std::string request_id = json_text(params, "requestId");
        if (r.document_requests.find(request_id) == r.document_requests.end()) remember_document(request_id);
        r.document_status[request_id] = json_int(params["response"], "status", 0);
    } else if (method == "Network.loadingFailed") {
        if (json_text(params, "type") != "Document") return;
        const std::string request_id = json_text(params, "requestId");
        auto request = r.document_requests.find(request_id);
        // A request that is unknown or already evicted is put down to the main frame, with an
        // empty URL.
        const std::string frame_id =
            request == r.document_requests.end() ? r.main_frame_id : request->second.frame_id;
        const std::string url = request == r.document_requests.end() ? std::string() : request->second.url;
        // Chromium gives a document's request the same id as its loader, which is why the two can
        // be compared here and why status_of can look up a loader in a map filled by request id.
        if (request_id == r.main_loader_id) r.main_load_failed = true;
        report_load_error(request_id, frame_id, json_text(params, "errorText"), url);
    } else if (method == "Page.frameStartedNavigating") {
        const std::string type = json_text(params, "navigationType");
        // The missing first letter is intended: "ameDocument" matches "sameDocument" and
        // "historySameDocument" alike, but not "differentDocument". Such navigations load nothing,
        // so starting a main load for them would leave one that does not end.
        if (json_text(params, "frameId") != r.main_frame_id || type.find("ameDocument") != std::string::npos)
            return;
        start_main_load(json_text(params, "loaderId"), json_text(params, "url"));
    } else if (method == "Page.frameNavigated") {
        if (params.contains("frame")) on_frame_navigated(params["frame"]);
    } else if (method == "Page.navigatedWithinDocument") {
        if (json_text(params, "frameId") != r.main_frame_id) return;
        // A fragment or history change keeps the document, so the host gets a new address but
        // neither a load start nor a load end.
        r.main_url = json_text(params, "url");
        if (reporting()) report_address(r.main_url);
    } else if (method == "Page.frameStartedLoading") {
        // The loading flag filters repeats, so the host sees a change from idle to loading and
        // back and not the same state twice in a row.
        if (json_text(params, "frameId") != r.main_frame_id || r.loading) return;
        r.loading = true;
        if (reporting()) report_loading_state(true);
    } else if (method == "Page.loadEventFired") {
        // A load event of the document before the navigation that is under way is not its end.
        if (r.main_committed_loader == r.main_loader_id) finish_main_load();
    } else if (method == "Page.frameStoppedLoading") {
        const std::string frame_id = json_text(params, "frameId");
        if (frame_id == r.main_frame_id) {
            // The load end goes out before the loading state turns false, so the host hears that
            // the document is finished first and that the browser is idle afterwards.
            finish_main_load();
            if (!r.loading) return;
            r.loading = false;
            if (reporting()) report_loading_state(false);
            return;
        }
        auto sub = r.sub_frame_urls.find(frame_id);
        if (sub == r.sub_frame_urls.end() || !reporting()) return;
        const std::string url = sub->second;
        report_load_end(frame_id, url, status_of(r.sub_frame_urls[frame_id + "#loader"]));
    } else if (method == "Runtime.consoleAPICalled") {
        if (!reporting()) return;
        std::string source;
        int line = 0;
        source_of(params, source, line);
        // A string argument comes unit for unit from the raw message: the parse cannot keep
        // unpaired surrogates.
        std::u16string units;
        if (!json_console_text_units(r.devtools.event_text, r.devtools.event_length, units))
            units = utf8_to_u16(console_text(params));
        ++r.stats.console_messages;
        report_console(console_level(json_text(params, "type")), std::move(units), source, line);
    } else if (method == "Runtime.exceptionThrown") {
        if (!reporting() || !params.contains("exceptionDetails")) return;
        const json& details = params["exceptionDetails"];
        // The short text and the description are joined, for instance "Uncaught" and "TypeError: x
        // is not a function" to "Uncaught TypeError: x is not a function". A thrown value without
        // a description leaves the short text alone.
        std::string text = json_text(details, "text");
        if (details.contains("exception")) {
            const std::string description = json_text(details["exception"], "description");
            if (!description.empty()) text += " " + description;
        }
        std::string source;
        int line = 0;
        source_of(details, source, line);
        report_console(LOGSEVERITY_ERROR, utf8_to_u16(text), source, line);
    } else if (method == "Page.windowOpen") {
        // Nothing is reported yet: the details wait here for the Target.targetCreated event, where
        // refuse_popup puts the two together.
        r.window_open.present = true;
        r.window_open.url = json_text(params, "url");
        r.window_open.name = json_text(params, "windowName");
        r.window_open.user_gesture = params.value("userGesture", false);
    } else if (method == "Page.javascriptDialogOpening") {
        // Nobody can answer a dialog here; a waiting dialog would stall the page for good.
        const bool accept =
            json_text(params, "type") == "alert" || json_text(params, "type") == "beforeunload";
        devtools_send(r.devtools, "Page.handleJavaScriptDialog", {{"accept", accept}}, r.session_id, nullptr);
    } else if (method == "Page.screencastVisibilityChanged") {
        // A page the host itself has hidden is left alone; bringing it back is for the case where
        // something else took the foreground.
        if (!params.value("visible", true) && !r.hidden) {
            trace_line("page went out of view: brought back");
            devtools_send(r.devtools, "Page.bringToFront", json::object(), r.session_id, nullptr);
        }
    } else if (method == "Inspector.targetCrashed") {
        trace_line("the page's renderer crashed");  // Target.targetCrashed tells the client
    }
}

void on_event(const json& message) {
    if (shutting_down) return;
    Runtime& r = runtime();
    const std::string method = json_text(message, "method");
    static const json no_params = json::object();
    auto params_at = message.find("params");
    const json& params = params_at != message.end() && params_at->is_object() ? *params_at : no_params;
    const std::string session = json_text(message, "sessionId");
    // The connection carries two levels: messages with a session id belong to an attached page,
    // those without one to the browser as a whole. Sessions other than this page's own are
    // ignored.
    if (!session.empty()) {
        if (session == r.session_id) on_session_event(method, params);
        return;
    }
    if (method == "Target.targetCreated") {
        if (!params.contains("targetInfo")) return;
        const json& target = params["targetInfo"];
        // Discovery also lists the targets that exist already, among them the runtime's own page.
        // That one and everything that comes before a target was chosen must not be mistaken for a
        // pop-up.
        if (json_text(target, "type") != "page" || r.target_id.empty() ||
            json_text(target, "targetId") == r.target_id) {
            return;
        }
        if (r.phase == BrowserPhase::created || r.phase == BrowserPhase::closing) refuse_popup(target);
    } else if (method == "Target.targetDestroyed") {
        if (json_text(params, "targetId") != r.target_id || r.target_id.empty()) return;
        if (r.phase == BrowserPhase::created) trace_line("page closed without a request");
        // The same path serves a close the host asked for and a page that went away by itself; in
        // both cases on_before_close follows.
        close_done();
    } else if (method == "Target.targetCrashed") {
        if (json_text(params, "targetId") != r.target_id || !reporting()) return;
        report_render_process_gone(json_text(params, "status"), json_int(params, "errorCode", 0));
    }
}

// ---- Creating the browser --------------------------------------------------------------------------

void creation_failed(const char* step, const DevToolsReply& reply) {
    Runtime& r = runtime();
    // Several set-up replies can fail one after another, and this lets the first speak for all.
    // The failed phase lasts until runtime_stop resets the state, so a further
    // runtime_create_browser is refused until then.
    if (r.phase != BrowserPhase::creating) return;
    r.phase = BrowserPhase::failed;
    runtime_complain("could not set up Chromium's page (%s: %s)", step,
                     reply.timed_out ? "no answer"
                     : reply.lost    ? "Chromium is gone"
                     : reply.error   ? reply.error->dump().c_str()
                                     : "?");
}

void query_view_size() {
    Runtime& r = runtime();
    cef_rect_t rect{0, 0, 0, 0};
    cef_render_handler_t* handler = render_handler();
    if (client_has(handler, &cef_render_handler_t::get_view_rect)) {
        handler->get_view_rect(handler, runtime_browser_ref(), &rect);
    }
    client_release(handler);
    // The size is looked for in three places: the host's handler, the bounds given with the
    // window, and at last 960 x 540. A width or height of 0 or less disqualifies a source as a
    // whole, so 0 x 540 also moves on to the next.
    if (rect.width <= 0 || rect.height <= 0) {
        rect = r.window_info.bounds;
        trace_line("get_view_rect gave an empty rectangle: the window's bounds are used");
    }
    if (rect.width <= 0 || rect.height <= 0) rect = cef_rect_t{0, 0, 960, 540};
    r.view_width = rect.width;
    r.view_height = rect.height;
}

void apply_view_size(DevToolsReplyHandler handler) {
    Runtime& r = runtime();
    devtools_send(
        r.devtools, "Emulation.setDeviceMetricsOverride",
        {{"width", r.view_width}, {"height", r.view_height}, {"deviceScaleFactor", 1}, {"mobile", false}},
        r.session_id, std::move(handler));
}

// The page counts as created once Chromium has answered every set-up command: a navigation
// that races a pending one (the device metrics above all) can move the page to a new renderer
// that never reports its load events.
struct SetupProgress {
    int outstanding = 0;
    bool failed = false;
};

void creation_configure() {
    Runtime& r = runtime();
    query_view_size();
    // Shared among the handlers because they run after this function has returned. The last of
    // them to be destroyed frees it.
    auto progress = std::make_shared<SetupProgress>();
    auto step = [progress](const char* what, bool required) {
        // Counted as each handler is made, before its command goes out. The six commands below
        // bring it to 6, and the reply that takes it back to 0 completes the browser.
        ++progress->outstanding;
        return [progress, what, required](const DevToolsReply& reply) {
            Runtime& again = runtime();
            // After a failed required step, or once the phase has moved on, replies that are still
            // to come must not complete the browser.
            if (again.phase != BrowserPhase::creating || progress->failed) return;
            if (!reply.ok()) {
                // The three domains and the screencast are required, since without them there
                // would be no events or no picture. The view size and the background colour are
                // optional: their failure is traced and still counts as an answer.
                if (required) {
                    progress->failed = true;
                    creation_failed(what, reply);
                    return;
                }
                trace_line("%s failed: carrying on", what);
            }
            if (--progress->outstanding > 0) return;
            again.phase = BrowserPhase::created;
            // on_after_created is left to deliver_due_callbacks, so the host is not called from
            // inside a reply.
            again.after_created_due = true;
            trace_line("browser created: target %s session %s view %dx%d", again.target_id.c_str(),
                       again.session_id.c_str(), again.view_width, again.view_height);
        };
    };
    for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable"}) {
        devtools_send(r.devtools, domain, json::object(), r.session_id, step(domain, true));
    }
    apply_view_size(step("Emulation.setDeviceMetricsOverride", false));
    // Windowless CEF paints transparent unless the background is opaque.
    const cef_color_t color =
        r.browser_settings.background_color != 0 ? r.browser_settings.background_color : r.global_background;
    // The colour is ARGB: 0xFF102030 gives r 16, g 32, b 48. Any alpha other than 0 becomes fully
    // opaque, and alpha 0 turns the whole colour into transparent black.
    json rgba = {{"r", (color >> 16) & 0xFF}, {"g", (color >> 8) & 0xFF}, {"b", color & 0xFF}, {"a", 1}};
    if ((color >> 24) == 0) rgba = {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}};
    devtools_send(r.devtools, "Emulation.setDefaultBackgroundColorOverride", {{"color", rgba}}, r.session_id,
                  step("Emulation.setDefaultBackgroundColorOverride", false));
    start_screencast(step("Page.startScreencast", true));
}

void creation_attach(const std::string& target_id) {
    Runtime& r = runtime();
    r.target_id = target_id;
    r.main_frame_id = target_id;  // a page target's main frame has the target's id
    // With flatten, the page's messages travel over the same connection and are marked with a
    // session id. on_event and the commands to the page depend on that id.
    devtools_send(r.devtools, "Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, "",
                  [](const DevToolsReply& reply) {
                      Runtime& again = runtime();
                      if (again.phase != BrowserPhase::creating) return;
                      // The order matters: the result may be read only after ok() has held. An
                      // answer without a session id is a failure as well, as no command could
                      // reach the page.
                      if (!reply.ok() || json_text(*reply.result, "sessionId").empty()) {
                          creation_failed("Target.attachToTarget", reply);
                          return;
                      }
                      again.session_id = json_text(*reply.result, "sessionId");
                      creation_configure();
                  });
}

void creation_pick_target(const DevToolsReply& reply) {
    Runtime& r = runtime();
    if (r.phase != BrowserPhase::creating) return;
    if (!reply.ok()) {
        creation_failed("Target.getTargets", reply);
        return;
    }
    // Chromium lists its own browser_ui targets too; the browser is the page.
    auto infos = reply.result->find("targetInfos");
    if (infos != reply.result->end() && infos->is_array()) {
        for (const json& info : *infos) {
            // Normally this finds the about:blank page from Chromium's command line. A page that
            // is already attached belongs to someone else and is skipped; if none is left, a new
            // one is created below.
            if (json_text(info, "type") == "page" && !info.value("attached", false)) {
                creation_attach(json_text(info, "targetId"));
                return;
            }
        }
    }
    devtools_send(r.devtools, "Target.createTarget", {{"url", "about:blank"}}, "",
                  [](const DevToolsReply& created) {
                      if (runtime().phase != BrowserPhase::creating) return;
                      if (!created.ok() || json_text(*created.result, "targetId").empty()) {
                          creation_failed("Target.createTarget", created);
                          return;
                      }
                      creation_attach(json_text(*created.result, "targetId"));
                  });
}

void clear_cef_strings(cef_browser_settings_t& settings) {
    // The settings are a plain copy, so their strings still point into the host's memory, which
    // may be freed after the call. The pointers are blanked, not freed, because the host owns
    // them.
    for (cef_string_t* text :
         {&settings.standard_font_family, &settings.fixed_font_family, &settings.serif_font_family,
          &settings.sans_serif_font_family, &settings.cursive_font_family, &settings.fantasy_font_family,
          &settings.default_encoding}) {
        *text = cef_string_t{};
    }
}

std::string profile_file(const std::string& folder, const char* name) {
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    // Windows accepts both separators, so a folder that already ends in either gets no second one.
    // "/tmp/p" and "/tmp/p/" lead to the same file.
    if (!folder.empty() && (folder.back() == '/' || folder.back() == separator)) return folder + name;
    return folder + separator + name;
}

// Chromium and the temporary profile go again when the start fails half-way.
void end_start_failed() {
    // For failures after the profile lock was taken. Chromium is ended before the lock is released
    // and the folder removed, since a running one would go on writing there.
    Runtime& r = runtime();
    transport_close(r.transport);
    frame_decoder_close(r.decoder);
    os_end_chromium(r.process, 0);
    os_unlock_profile();
    if (r.profile_is_temporary) os_remove_tree(r.profile_folder);
    r.profile_is_temporary = false;
}

void write_stats() {
    const Runtime& r = runtime();
    if (r.settings.stats_path.empty()) return;
    std::FILE* file = os_open_file(r.settings.stats_path, "w");
    if (file == nullptr) {
        runtime_complain("the statistics file %s could not be written", r.settings.stats_path.c_str());
        return;
    }
    const RuntimeStats& s = r.stats;
    // Which way the frames came, and what the relay's decoding of them took in its own process.
    std::fprintf(file, "{\"transport\":\"%s\",\"relay_decode_us\":%lld,",
                 r.settings.relay       ? "relay"
                 : r.settings.websocket ? "websocket"
                                        : "pipe",
                 s.relay_decode_us);
    std::fprintf(file,
                 "\"screencast_frames\":%lld,\"acked_frames\":%lld,\"decoded_frames\":%lld,"
                 "\"painted_frames\":%lld,\"transport_us\":%lld,\"base64_us\":%lld,\"decode_us\":%lld,"
                 "\"paint_us\":%lld,\"chromium_pid\":%d,\"paint_span_us\":%lld,\"life_us\":%lld,"
                 "\"thread_cpu_us\":%lld,\"pump_us\":%lld,\"pump_cpu_us\":%lld,\"console_messages\":%lld}\n",
                 s.screencast_frames, s.acked_frames, s.decoded_frames, s.painted_frames, s.transport_us,
                 s.base64_us, s.decode_us, s.paint_us, r.process.pid, s.last_paint_us - s.first_paint_us,
                 s.life_us, s.thread_cpu_us, s.pump_us, s.pump_cpu_us, s.console_messages);
    std::fclose(file);
}

}  // namespace

Runtime& runtime() {
    // One object for the whole process, made on first use. runtime_stop assigns a fresh value to
    // it instead of replacing it, so references held by callers still point to the live state.
    static Runtime instance;
    return instance;
}

bool runtime_start(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* app) {
    Runtime& r = runtime();
    std::string problem;
    r.settings = read_runtime_settings(problem);
    trace_open(r.settings.trace_path);
    trace_line("cef_initialize");
    if (!problem.empty()) {
        runtime_complain("unknown setting %s", problem.c_str());
        return false;
    }
    r.devtools.default_timeout_ms = r.settings.command_timeout_ms;
    if (settings->multi_threaded_message_loop) {
        // Chromium's messages are handled and the host is called from within runtime_pump, so
        // there is no thread of its own on which a loop could run.
        runtime_complain("multi_threaded_message_loop is not supported: the host must pump");
        return false;
    }
    if (!settings->windowless_rendering_enabled)
        trace_line("windowless_rendering_enabled is 0 in the settings");

    // The application's hook sees the browser process's command line, and every switch on it
    // goes to Chromium, as CEF passes them to its browser process.
    cef_command_line_t* command_line = command_line_create();
    if (args != nullptr && !settings->command_line_args_disabled)
        command_line_init(command_line, os_process_arguments(args));
    if (client_has(app, &cef_app_t::on_before_command_line_processing)) {
        cef_string_t process_type{};
        // The hook takes over the reference of the argument it is given. The extra one keeps the
        // command line alive for reading the switches afterwards.
        client_add_ref(command_line);
        app->on_before_command_line_processing(app, &process_type, command_line);
    }
    const std::vector<std::string> switches = command_line_switch_args(command_line);
    client_release(command_line);

    const std::string chromium = os_find_chromium(r.settings.chromium_path);
    if (chromium.empty()) {
        runtime_complain(
            r.settings.chromium_path.empty()
                ? "Chromium was not found on PATH (chromium, chromium-browser); set TV_CHROMIUM_PATH"
                : "TV_CHROMIUM_PATH does not name an executable file");
        return false;
    }

    r.profile_folder = to_utf8(&settings->cache_path);
    if (r.profile_folder.empty()) {
        // An empty cache path is an in-memory profile to CEF; Chromium needs a folder, so a
        // temporary one stands in and goes again at shutdown.
        if (!os_make_temp_folder(r.profile_folder)) {
            runtime_complain("no temporary profile folder could be made");
            return false;
        }
        // Decides whether the folder is deleted, after a failed start and at shutdown. It is set
        // just for a folder made here, so a cache folder named by the host is left in place.
        r.profile_is_temporary = true;
    } else if (!os_make_folders(r.profile_folder)) {
        runtime_complain("the cache folder %s could not be made", r.profile_folder.c_str());
        return false;
    }
    // One live process per profile, as the real runtime has it: a second one started on the
    // folder would hand itself over to the first Chromium (under Wine) or fail late and unclear.
    bool held = false;
    if (!os_lock_profile(r.profile_folder, held)) {
        runtime_complain(held ? "the cache folder %s is in use by another process"
                              : "the cache folder %s could not be locked",
                         r.profile_folder.c_str());
        // end_start_failed is not used here: the lock was not obtained, so it must not be
        // released, and there is no process or transport yet. Only the temporary folder has to go.
        if (r.profile_is_temporary) os_remove_tree(r.profile_folder);
        r.profile_is_temporary = false;
        return false;
    }
    const std::string profile = os_chromium_path(r.profile_folder);
    if (profile.empty()) {
        runtime_complain("the cache folder %s has no path that Chromium can use", r.profile_folder.c_str());
        end_start_failed();
        return false;
    }
    // A port file left by an earlier run would point at a Chromium that is gone.
    const std::string port_file = profile_file(r.profile_folder, "DevToolsActivePort");
    if (r.settings.websocket) os_remove_file(port_file);

    ChromiumLaunch launch;
    launch.pipe_transport = !r.settings.websocket && !r.settings.relay;
    launch.relay = r.settings.relay;
    launch.output_path =
        r.settings.chromium_output.empty() ? std::string() : os_chromium_path(r.settings.chromium_output);
    // Port 0 lets Chromium pick a free port, which it writes to DevToolsActivePort for
    // transport_open_websocket to read. The window height comes to 540 + 143 = 683.
    launch.argv = {chromium, "--headless",
                   r.settings.websocket ? "--remote-debugging-port=0" : "--remote-debugging-pipe",
                   "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--password-store=basic", "--use-mock-keychain",
                   // CEF has no pop-up blocker: every window.open reaches on_before_popup.
                   "--disable-popup-blocking",
                   "--window-size=960," + std::to_string(540 + TV_WINDOW_CHROME_HEIGHT)};
    if (r.settings.websocket) launch.argv.push_back("--remote-debugging-address=127.0.0.1");
    if (os_chromium_needs_no_sandbox()) launch.argv.push_back("--no-sandbox");
    const std::string locale = to_utf8(&settings->locale);
    if (!locale.empty()) launch.argv.push_back("--lang=" + locale);
    // The host's switches come after the runtime's own and the extra arguments after those.
    // Chromium keeps the last value of a repeated switch, so the later source wins.
    launch.argv.insert(launch.argv.end(), switches.begin(), switches.end());
    launch.argv.insert(launch.argv.end(), r.settings.extra_args.begin(), r.settings.extra_args.end());
    launch.argv.push_back("about:blank");
    for (const std::string& arg : launch.argv) trace_line("chromium argument: %s", arg.c_str());

    if (!os_start_chromium(launch, r.process)) {
        runtime_complain("Chromium could not be started");
        end_start_failed();
        return false;
    }
    trace_line("chromium pid %d", r.process.pid);
    if (r.settings.websocket) {
        std::string error;
        if (!transport_open_websocket(
                r.transport, port_file, r.settings.start_timeout_ms,
                [](void*) { return os_chromium_running(runtime().process); }, nullptr, error)) {
            runtime_complain("Chromium (%s) gave no DevTools WebSocket: %s", chromium.c_str(), error.c_str());
            end_start_failed();
            return false;
        }
    } else if (r.settings.relay) {
        std::string error;
        const OsStream connection = r.process.relay;
        r.process.relay = TV_NO_STREAM;  // the transport's now
        if (!transport_open_relay(r.transport, connection, r.process.frame_file, error)) {
            runtime_complain("Chromium's relay: %s", error.c_str());
            end_start_failed();
            return false;
        }
    } else {
        transport_open_pipe(r.transport, r.process.to_chromium, r.process.from_chromium);
    }
    // Starts from a blank DevTools, which also wipes the time limit set earlier; that is why it is
    // set again on the next line.
    r.devtools = DevTools{};
    r.devtools.default_timeout_ms = r.settings.command_timeout_ms;
    r.devtools.transport = &r.transport;
    r.devtools.raw_hook = &take_screencast_frame;
    r.devtools.dispatch_budget = TV_MESSAGES_PER_STEP;
    r.devtools.event_hook = &on_event;

    // The handlers write to this local and to discovering by reference, so no reply may be left
    // waiting when the function returns. Each wait lasts 1000 ms longer than its command's own
    // limit, and the failure path drops what is still pending while both locals exist.
    bool answered = false;
    const int version = devtools_send(
        r.devtools, "Browser.getVersion", json::object(), "",
        [&answered](const DevToolsReply& reply) { answered = reply.ok(); }, r.settings.start_timeout_ms);
    devtools_wait_for(r.devtools, version, r.settings.start_timeout_ms + 1000);
    bool discovering = false;
    if (answered) {
        // Pop-ups show up as new page targets; discovery reports them.
        const int discover =
            devtools_send(r.devtools, "Target.setDiscoverTargets", {{"discover", true}}, "",
                          [&discovering](const DevToolsReply& reply) { discovering = reply.ok(); });
        devtools_wait_for(r.devtools, discover, r.settings.command_timeout_ms + 1000);
    }
    if (!answered || !discovering) {
        runtime_complain("Chromium (%s) did not answer on its DevTools %s", chromium.c_str(),
                         r.settings.websocket ? "WebSocket"
                         : r.settings.relay   ? "pipe through the relay"
                                              : "pipe");
        devtools_drop_pending(r.devtools);
        end_start_failed();
        return false;
    }

    r.app = app;  // the reference the caller handed over, dropped at shutdown
    r.global_background = settings->background_color;
    // on_context_initialized is not called from here but from the first runtime_pump, when the
    // host's initialisation call has returned.
    r.context_initialized_due = client_has(app, &cef_app_t::get_browser_process_handler);
    r.initialized = true;
    shutting_down = false;
    // Counted from here, Chromium's start-up aside: from then on the host's thread is either in
    // its own loop or in cef_do_message_loop_work.
    if (!r.settings.stats_path.empty()) {
        r.stats.start_us = monotonic_us();
        r.stats.start_cpu_us = os_thread_cpu_us();
        // Processor time per pump is measured where reading the clock costs little. runtime_pump
        // recognises this by a value of 0 or more and otherwise leaves the figure alone.
        if (os_thread_cpu_cheap()) r.stats.pump_cpu_us = 0;
    }
    return true;
}

bool runtime_create_browser(const cef_window_info_t* window_info, cef_client_t* client,
                            const std::string& url, const cef_browser_settings_t* settings) {
    Runtime& r = runtime();
    // Only a fresh runtime passes: a closed or failed browser also blocks a second one until
    // runtime_stop has reset the state.
    if (r.phase != BrowserPhase::none) {
        runtime_complain("only one browser is supported");
        return false;
    }
    r.client = client;
    r.window_info = *window_info;
    // As with the settings below, the copied string would still point into the host's memory.
    r.window_info.window_name = cef_string_t{};
    r.browser_settings = *settings;
    clear_cef_strings(r.browser_settings);
    // As CEF does: below 1 means the default of 30, and there is no upper cap.
    r.frame_rate = settings->windowless_frame_rate < 1 ? 30 : settings->windowless_frame_rate;
    frame_pacing_set_rate(r.pacing, r.frame_rate);
    r.initial_url = url;
    // True means no more than that the creation is under way. The rest happens in replies during
    // later pumps and ends in on_after_created, or in a complaint and the failed phase.
    r.phase = BrowserPhase::creating;
    devtools_send(r.devtools, "Target.getTargets", json::object(), "", &creation_pick_target);
    return true;
}

void runtime_pump() {
    Runtime& r = runtime();
    if (!r.initialized) return;
    const bool counted = !r.settings.stats_path.empty();
    const long long pump_start = counted ? monotonic_us() : 0;
    const long long pump_cpu_start = counted && r.stats.pump_cpu_us >= 0 ? os_thread_cpu_us() : -1;
    deliver_due_callbacks();
    // Remembered so that the loss is handled in the one pump in which it happens and not
    // complained of again on each later one.
    const bool was_lost = r.devtools.lost;
    // What the frames' own work took inside the poll is counted apart from the transport.
    const long long frames_before = r.stats.base64_us + r.stats.decode_us + r.stats.paint_us;
    const long long poll_start = monotonic_us();
    devtools_poll(r.devtools, 0);
    // Frames can be decoded and painted inside the poll. If it took 9 ms, of which base64 took 2,
    // decoding 3 and painting 1, then 3 ms are counted as transport.
    r.stats.transport_us += monotonic_us() - poll_start -
                            (r.stats.base64_us + r.stats.decode_us + r.stats.paint_us - frames_before);
    if (r.devtools.lost && !was_lost) {
        // A connection that ends during a close is as good as the confirmation that was awaited,
        // so it is no cause for complaint.
        if (r.phase == BrowserPhase::closing) {
            close_done();
        } else {
            runtime_complain("Chromium ended unexpectedly");
            // What CEF would say when the page's renderer dies, the nearest it knows: the host
            // then shows it in its state and log. Every later load fails (below).
            if (reporting()) report_render_process_gone("browser process gone", 0);
        }
    }
    // Only a close stuck behind a backlog is cut short; any other waits for Chromium's answer.
    if (r.phase == BrowserPhase::closing && r.console_backlog_dropped > 0 &&
        monotonic_ms() >= r.close_deadline_ms) {
        trace_line("Chromium has not confirmed the close: the page counts as closed");
        r.close_unconfirmed = true;
        close_done();
    }
    // The second round hands over what the poll has just made due, so the host does not wait until
    // its next pump for it.
    deliver_due_callbacks();
    deliver_pending_frame();
    if (counted) r.stats.pump_us += monotonic_us() - pump_start;
    if (pump_cpu_start >= 0) r.stats.pump_cpu_us += os_thread_cpu_us() - pump_cpu_start;
}

void runtime_stop() {
    Runtime& r = runtime();
    if (!r.initialized) return;
    trace_line("cef_shutdown");
    if (!r.settings.stats_path.empty()) {
        r.stats.life_us = monotonic_us() - r.stats.start_us;
        const long long cpu = os_thread_cpu_us();
        r.stats.thread_cpu_us = cpu >= 0 && r.stats.start_cpu_us >= 0 ? cpu - r.stats.start_cpu_us : -1;
    }
    if (r.phase == BrowserPhase::created || r.phase == BrowserPhase::closing ||
        r.phase == BrowserPhase::creating) {
        trace_line("cef_shutdown while the browser is still open");
    }
    // Set before the polling below, so that the events and frames that still arrive do not reach a
    // host that is already shutting down.
    shutting_down = true;
    // A Chromium that can no longer be asked to close is not waited for.
    const bool asked_to_close = !r.devtools.lost;
    if (asked_to_close) {
        // Browser.close ends Chromium; its end of the pipe closes shortly after.
        devtools_send(r.devtools, "Browser.close", json::object(), "", nullptr);
        const long long deadline = monotonic_ms() + (r.close_unconfirmed ? TV_UNCONFIRMED_CLOSE_END_WAIT_MS
                                                                         : TV_BROWSER_CLOSE_WAIT_MS);
        while (!r.devtools.lost && monotonic_ms() < deadline) devtools_poll(r.devtools, 50);
    }
    // From here the order counts: handlers first, then the connection, then the processes, and the
    // profile's lock and temporary folder last, when no Chromium uses them any more.
    devtools_drop_pending(r.devtools);
    transport_close(r.transport);
    frame_decoder_close(r.decoder);
    os_end_chromium(r.process, !asked_to_close       ? 0
                               : r.close_unconfirmed ? TV_UNCONFIRMED_CLOSE_END_WAIT_MS
                                                     : TV_PROCESS_END_WAIT_MS);
    os_unlock_profile();
    if (r.profile_is_temporary) os_remove_tree(r.profile_folder);
    // Null if on_before_close was already due, as deliver_due_callbacks dropped the reference
    // then.
    client_release(r.client);
    client_release(r.app);
    // The figures, the path and the process id are all in Runtime, so this has to come before the
    // reset at the end.
    write_stats();
    trace_line("shutdown complete");
    trace_close();
    // CEF cannot start again after shutdown; this runtime can, which only tests use.
    r = Runtime{};
}

bool runtime_browser_valid() {
    const Runtime& r = runtime();
    // A browser that is closing still counts as valid until the close is done; one that is still
    // being created does not.
    return r.phase == BrowserPhase::created || r.phase == BrowserPhase::closing;
}

void runtime_close_browser() {
    Runtime& r = runtime();
    // A second call while the close is under way does nothing, so do_close is not asked twice.
    if (r.phase != BrowserPhase::created) return;
    cef_life_span_handler_t* handler = life_span_handler();
    if (client_has(handler, &cef_life_span_handler_t::do_close)) {
        // A windowless browser closes whatever do_close answers.
        handler->do_close(handler, runtime_browser_ref());
    }
    client_release(handler);
    r.phase = BrowserPhase::closing;
    r.frame_pending = false;
    // With Chromium gone no answer would come, so the close is finished at once; on_before_close
    // follows in the next pump.
    if (r.devtools.lost) {
        close_done();
        return;
    }
    // The page writes no more console messages, and what it wrote before is dropped unread.
    r.devtools.dispatch_budget = 0;
    // This deadline alone ends nothing: runtime_pump applies it only when console messages were
    // dropped.
    r.close_deadline_ms = monotonic_ms() + TV_CLOSE_CONFIRM_WAIT_MS;
    devtools_send(r.devtools, "Runtime.disable", json::object(), r.session_id, nullptr);
    // The handler does not look at the reply: an error or a timeout also ends the close. If
    // Target.targetDestroyed came first, close_done finds the phase already closed and returns.
    devtools_send(r.devtools, "Target.closeTarget", {{"targetId", r.target_id}}, "",
                  [](const DevToolsReply&) { close_done(); });
}

void runtime_load_url(const std::string& url, const std::string& frame_id) {
    Runtime& r = runtime();
    if (!runtime_browser_valid() || r.session_id.empty()) return;
    json params = {{"url", url}};
    // The frame is named only for a sub-frame; without it Page.navigate addresses the main frame.
    if (!frame_id.empty() && frame_id != r.main_frame_id) params["frameId"] = frame_id;
    const std::string target_frame = frame_id.empty() ? r.main_frame_id : frame_id;
    if (r.devtools.lost) {
        // The failure is queued because the host must not receive on_load_error inside its own
        // load call. deliver_due_callbacks reports it in a later step of the pump.
        r.loads_after_loss.emplace_back(url, target_frame);
        return;
    }
    devtools_send(
        r.devtools, "Page.navigate", params, r.session_id,
        [url, target_frame](const DevToolsReply& reply) {
            // The loss of Chromium is reported by runtime_pump as a whole, so a load caught by it
            // gets no separate error.
            if (reply.lost) return;
            if (reply.ok()) {
                // Most failures also come as Network.loadingFailed; this catches the
                // ones that never reach the network (ERR_UNSAFE_PORT and the like).
                const std::string error = json_text(*reply.result, "errorText");
                if (!error.empty()) {
                    const std::string loader = json_text(*reply.result, "loaderId");
                    // Marks the load as failed so that finish_main_load does not report a
                    // successful end when the frame stops loading.
                    if (loader == runtime().main_loader_id) runtime().main_load_failed = true;
                    report_load_error(loader, target_frame, error, url);
                }
                return;
            }
            const std::string message = reply.error ? json_text(*reply.error, "message") : "";
            const char* error = reply.timed_out                                    ? "net::ERR_TIMED_OUT"
                                : message.find("invalid URL") != std::string::npos ? "net::ERR_INVALID_URL"
                                                                                   : "net::ERR_FAILED";
            // No loader exists for a navigation that Chromium refused or did not answer. The
            // running command id makes a key that differs from failure to failure, so repeated
            // attempts are each reported.
            report_load_error("navigate:" + std::to_string(runtime().devtools.next_id), target_frame, error,
                              url);
        },
        r.settings.command_timeout_ms * 3);
}

void runtime_execute_script(const std::string& code, const std::string& script_url) {
    Runtime& r = runtime();
    if (!runtime_browser_valid() || r.session_id.empty()) return;
    std::string expression = code;
    // The line break keeps the marker out of a comment on the script's last line. The marker names
    // the script, so that stack traces and console messages show this URL as their source.
    if (!script_url.empty()) expression += "\n//# sourceURL=" + script_url;
    devtools_send(r.devtools, "Runtime.evaluate", {{"expression", expression}}, r.session_id,
                  [](const DevToolsReply& reply) {
                      if (reply.ok() && reply.result->contains("exceptionDetails")) {
                          trace_line("script failed: %s", (*reply.result)["exceptionDetails"].dump().c_str());
                      }
                  });
}

void runtime_reload(bool ignore_cache) {
    Runtime& r = runtime();
    if (!runtime_browser_valid()) return;
    // The reply is not looked at: the host learns of the reload through the navigation and load
    // events it causes.
    devtools_send(r.devtools, "Page.reload", {{"ignoreCache", ignore_cache}}, r.session_id, nullptr);
}

void runtime_stop_load() {
    Runtime& r = runtime();
    if (!runtime_browser_valid()) return;
    devtools_send(r.devtools, "Page.stopLoading", json::object(), r.session_id, nullptr);
}

void runtime_was_resized() {
    Runtime& r = runtime();
    if (!runtime_browser_valid()) return;
    // The new size is stored first, because both the metrics override and the screencast's maximum
    // size read it. Frames of the old size that still arrive are then dropped as frames of another
    // size.
    query_view_size();
    apply_view_size(nullptr);
    // A hidden browser has no stream to restart; runtime_was_hidden starts one with the stored
    // size when it is shown again.
    if (!r.hidden) start_screencast(nullptr);
}

void runtime_was_hidden(bool hidden) {
    Runtime& r = runtime();
    if (!runtime_browser_valid() || hidden == r.hidden) return;
    r.hidden = hidden;
    // A frame waiting from before the change is out of date either way. Frames that arrive while
    // hidden are acknowledged and dropped, and the new stream brings a current picture.
    r.frame_pending = false;
    if (hidden) {
        devtools_send(r.devtools, "Page.stopScreencast", json::object(), r.session_id, nullptr);
    } else {
        start_screencast(nullptr);
    }
}

void runtime_set_frame_rate(int rate) {
    // The rule of runtime_create_browser applies here too: 0 or a negative rate means 30, and a
    // higher one is taken as it is.
    runtime().frame_rate = rate < 1 ? 30 : rate;
    frame_pacing_set_rate(runtime().pacing, runtime().frame_rate);
}
