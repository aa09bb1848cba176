// The browser, its host and its frames as the host sees them: CEF's structures filled with
// functions that turn each call into DevTools commands.
#include <string>

#include "runtime.h"

namespace {

// These four objects live in static storage, so a pointer given to the host stays usable whatever
// its reference count says. A single object stands for whichever sub-frame was reported last.
Counted<cef_browser_t> the_browser;
Counted<cef_browser_host_t> the_host;
Counted<cef_frame_t> the_main_frame;
Counted<cef_frame_t> the_sub_frame;
bool objects_ready = false;

// Frames are told apart by address alone; a pointer other than the sub-frame object's, null
// included, is treated as the main frame.
bool is_sub(cef_frame_t* frame) {
    return frame == &the_sub_frame.object;
}

// ---- cef_browser_t -----------------------------------------------------------------------------

int CEF_CALLBACK browser_is_valid(cef_browser_t*) {
    return runtime_browser_valid() ? 1 : 0;
}
cef_browser_host_t* CEF_CALLBACK browser_get_host(cef_browser_t*) {
    return runtime_host_ref();
}
// Serves both can_go_back and can_go_forward, so the host is told there is no history to move
// through, which matches browser_go doing nothing.
int CEF_CALLBACK browser_can_go(cef_browser_t*) {
    return 0;
}
void CEF_CALLBACK browser_go(cef_browser_t*) {}
int CEF_CALLBACK browser_is_loading(cef_browser_t*) {
    return runtime().loading ? 1 : 0;
}
void CEF_CALLBACK browser_reload(cef_browser_t*) {
    runtime_reload(false);
}
void CEF_CALLBACK browser_reload_ignore_cache(cef_browser_t*) {
    runtime_reload(true);
}
void CEF_CALLBACK browser_stop_load(cef_browser_t*) {
    runtime_stop_load();
}
// A constant is enough because there is a single browser object.
int CEF_CALLBACK browser_get_identifier(cef_browser_t*) {
    return 1;
}
int CEF_CALLBACK browser_is_same(cef_browser_t* self, cef_browser_t* that) {
    return self == that ? 1 : 0;
}
int CEF_CALLBACK browser_is_popup(cef_browser_t*) {
    return 0;
}
int CEF_CALLBACK browser_has_document(cef_browser_t*) {
    // A document counts as present once a main URL has been recorded.
    return runtime().main_url.empty() ? 0 : 1;
}

// After on_before_close there is no valid frame any more.
cef_frame_t* CEF_CALLBACK browser_get_main_frame(cef_browser_t*) {
    return runtime_browser_valid() ? runtime_main_frame_ref() : nullptr;
}

// Only the main frame can be looked up: a sub-frame's identifier gives null even while the host
// holds that frame. The result carries a reference that the caller must release.
cef_frame_t* CEF_CALLBACK browser_get_frame_by_identifier(cef_browser_t*, const cef_string_t* identifier) {
    if (!runtime_browser_valid() || to_utf8(identifier) != runtime().main_frame_id) return nullptr;
    return runtime_main_frame_ref();
}

// The empty name is the only one that matches, in line with frame_get_name, which reports an empty
// name for both frames. A null name converts to an empty string and so finds the main frame too.
cef_frame_t* CEF_CALLBACK browser_get_frame_by_name(cef_browser_t*, const cef_string_t* name) {
    if (!runtime_browser_valid() || !to_utf8(name).empty()) return nullptr;
    return runtime_main_frame_ref();
}

// Sub-frames are left out, which agrees with the look-ups above: they never return one.
size_t CEF_CALLBACK browser_get_frame_count(cef_browser_t*) {
    return runtime_browser_valid() ? 1 : 0;
}

// ---- cef_browser_host_t ----------------------------------------------------------------------------

cef_browser_t* CEF_CALLBACK host_get_browser(cef_browser_host_t*) {
    return runtime_browser_ref();
}
// The force flag is ignored; forced or not, a close takes the same route.
void CEF_CALLBACK host_close_browser(cef_browser_host_t*, int) {
    runtime_close_browser();
}

// Answers 1 only once the phase is already closed. Otherwise it starts the close and answers 0, so
// the host has to wait for the close to finish or ask again.
int CEF_CALLBACK host_try_close_browser(cef_browser_host_t*) {
    if (runtime().phase == BrowserPhase::closed) return 1;
    runtime_close_browser();
    return 0;
}

int CEF_CALLBACK host_is_ready_to_be_closed(cef_browser_host_t*) {
    return runtime().phase == BrowserPhase::closed ? 1 : 0;
}

void CEF_CALLBACK host_set_focus(cef_browser_host_t*, int) {}
cef_window_handle_t CEF_CALLBACK host_get_window_handle(cef_browser_host_t*) {
    return 0;
}
int CEF_CALLBACK host_get_opener_identifier(cef_browser_host_t*) {
    return 0;
}
int CEF_CALLBACK host_has_view(cef_browser_host_t*) {
    return 0;
}

// The receiver owns a reference to what it gets, so one is added before returning. client_add_ref
// accepts null, so having no client simply yields null.
cef_client_t* CEF_CALLBACK host_get_client(cef_browser_host_t*) {
    cef_client_t* client = runtime().client;
    client_add_ref(client);
    return client;
}

int CEF_CALLBACK host_is_window_rendering_disabled(cef_browser_host_t*) {
    return 1;
}
void CEF_CALLBACK host_was_resized(cef_browser_host_t*) {
    runtime_was_resized();
}
void CEF_CALLBACK host_was_hidden(cef_browser_host_t*, int hidden) {
    runtime_was_hidden(hidden != 0);
}
// Takes the same path as a resize, so a change of screen info is handled by runtime_was_resized as
// well.
void CEF_CALLBACK host_notify_screen_info_changed(cef_browser_host_t*) {
    runtime_was_resized();
}
// Chromium repaints on its own; a repaint on request has no DevTools counterpart.
void CEF_CALLBACK host_invalidate(cef_browser_host_t*, cef_paint_element_type_t) {}
int CEF_CALLBACK host_get_windowless_frame_rate(cef_browser_host_t*) {
    return runtime().frame_rate;
}
void CEF_CALLBACK host_set_windowless_frame_rate(cef_browser_host_t*, int rate) {
    runtime_set_frame_rate(rate);
}
// Nothing is sent to Chromium from here: the flag is stored, and host_is_audio_muted reads it
// back.
void CEF_CALLBACK host_set_audio_muted(cef_browser_host_t*, int mute) {
    runtime().audio_muted = mute != 0;
}
int CEF_CALLBACK host_is_audio_muted(cef_browser_host_t*) {
    return runtime().audio_muted ? 1 : 0;
}
int CEF_CALLBACK host_is_render_process_unresponsive(cef_browser_host_t*) {
    return 0;
}
cef_runtime_style_t CEF_CALLBACK host_get_runtime_style(cef_browser_host_t*) {
    return CEF_RUNTIME_STYLE_ALLOY;
}

// ---- cef_frame_t -------------------------------------------------------------------------------------

std::string frame_id_of(cef_frame_t* frame) {
    return is_sub(frame) ? runtime().sub_frame_id : runtime().main_frame_id;
}

int CEF_CALLBACK frame_is_valid(cef_frame_t*) {
    return runtime_browser_valid() ? 1 : 0;
}
// Shared by the eight edit members, undo to select_all. Filling them with a no-op keeps
// trap_unfilled_members from turning them into slots that abort the process.
void CEF_CALLBACK frame_edit_command(cef_frame_t*) {}

void CEF_CALLBACK frame_load_url(cef_frame_t* self, const cef_string_t* url) {
    runtime_load_url(to_utf8(url), frame_id_of(self));
}

// Runs scripts in the main frame only. The starting line number is ignored, while the script URL
// is passed along with the code.
void CEF_CALLBACK frame_execute_java_script(cef_frame_t* self, const cef_string_t* code,
                                            const cef_string_t* script_url, int) {
    if (is_sub(self)) {
        trace_line("execute_java_script in a sub-frame is not supported: dropped");
        return;
    }
    runtime_execute_script(to_utf8(code), to_utf8(script_url));
}

int CEF_CALLBACK frame_is_main(cef_frame_t* self) {
    return is_sub(self) ? 0 : 1;
}
// Focus is not tracked: the main frame always claims it, consistent with get_focused_frame
// returning the main frame.
int CEF_CALLBACK frame_is_focused(cef_frame_t* self) {
    return is_sub(self) ? 0 : 1;
}
cef_string_userfree_t CEF_CALLBACK frame_get_name(cef_frame_t*) {
    return make_userfree("");
}
cef_string_userfree_t CEF_CALLBACK frame_get_identifier(cef_frame_t* self) {
    return make_userfree(frame_id_of(self));
}

// However deeply a sub-frame is nested in the page, the main frame is reported as its parent. The
// main frame itself has none.
cef_frame_t* CEF_CALLBACK frame_get_parent(cef_frame_t* self) {
    return is_sub(self) ? runtime_main_frame_ref() : nullptr;
}

// The host receives its own copy of the URL and must free it with cef_string_userfree_utf16_free.
cef_string_userfree_t CEF_CALLBACK frame_get_url(cef_frame_t* self) {
    return make_userfree(is_sub(self) ? runtime().sub_frame_url : runtime().main_url);
}

cef_browser_t* CEF_CALLBACK frame_get_browser(cef_frame_t*) {
    return runtime_browser_ref();
}

// Both frames get identical function tables; the functions tell them apart through is_sub on the
// self pointer.
void fill_frame(Counted<cef_frame_t>& counted) {
    counted_init_base(counted);
    cef_frame_t& frame = counted.object;
    frame.is_valid = &frame_is_valid;
    frame.undo = &frame_edit_command;
    frame.redo = &frame_edit_command;
    frame.cut = &frame_edit_command;
    frame.copy = &frame_edit_command;
    frame.paste = &frame_edit_command;
    frame.paste_and_match_style = &frame_edit_command;
    frame.del = &frame_edit_command;
    frame.select_all = &frame_edit_command;
    frame.load_url = &frame_load_url;
    frame.execute_java_script = &frame_execute_java_script;
    frame.is_main = &frame_is_main;
    frame.is_focused = &frame_is_focused;
    frame.get_name = &frame_get_name;
    frame.get_identifier = &frame_get_identifier;
    frame.get_parent = &frame_get_parent;
    frame.get_url = &frame_get_url;
    frame.get_browser = &frame_get_browser;
    // Has to come after the assignments, because only slots that are still null get a trap. A
    // member assigned above keeps its function; a new one needs its assignment before this call.
    trap_unfilled_members<TV_KIND_FRAME>(frame);
}

}  // namespace

// Must run before an object is handed out, since until then the function pointers are null. Later
// calls return at once. Reference counts are not reset here: they start at 1 from Counted, and
// that first reference is the runtime's own.
void runtime_objects_init() {
    if (objects_ready) return;
    objects_ready = true;

    counted_init_base(the_browser);
    cef_browser_t& browser = the_browser.object;
    browser.is_valid = &browser_is_valid;
    browser.get_host = &browser_get_host;
    browser.can_go_back = &browser_can_go;
    browser.go_back = &browser_go;
    browser.can_go_forward = &browser_can_go;
    browser.go_forward = &browser_go;
    browser.is_loading = &browser_is_loading;
    browser.reload = &browser_reload;
    browser.reload_ignore_cache = &browser_reload_ignore_cache;
    browser.stop_load = &browser_stop_load;
    browser.get_identifier = &browser_get_identifier;
    browser.is_same = &browser_is_same;
    browser.is_popup = &browser_is_popup;
    browser.has_document = &browser_has_document;
    browser.get_main_frame = &browser_get_main_frame;
    // With no focus tracking, the focused frame is the main frame, and null once the browser is no
    // longer valid.
    browser.get_focused_frame = &browser_get_main_frame;
    browser.get_frame_by_identifier = &browser_get_frame_by_identifier;
    browser.get_frame_by_name = &browser_get_frame_by_name;
    browser.get_frame_count = &browser_get_frame_count;
    trap_unfilled_members<TV_KIND_BROWSER>(browser);

    counted_init_base(the_host);
    cef_browser_host_t& host = the_host.object;
    host.get_browser = &host_get_browser;
    host.close_browser = &host_close_browser;
    host.try_close_browser = &host_try_close_browser;
    host.is_ready_to_be_closed = &host_is_ready_to_be_closed;
    host.set_focus = &host_set_focus;
    host.get_window_handle = &host_get_window_handle;
    // The opener's window handle shares the function of the browser's own, as both are 0 without a
    // native window.
    host.get_opener_window_handle = &host_get_window_handle;
    host.get_opener_identifier = &host_get_opener_identifier;
    host.has_view = &host_has_view;
    host.get_client = &host_get_client;
    host.is_window_rendering_disabled = &host_is_window_rendering_disabled;
    host.was_resized = &host_was_resized;
    host.was_hidden = &host_was_hidden;
    host.notify_screen_info_changed = &host_notify_screen_info_changed;
    host.invalidate = &host_invalidate;
    host.get_windowless_frame_rate = &host_get_windowless_frame_rate;
    host.set_windowless_frame_rate = &host_set_windowless_frame_rate;
    host.set_audio_muted = &host_set_audio_muted;
    host.is_audio_muted = &host_is_audio_muted;
    host.is_render_process_unresponsive = &host_is_render_process_unresponsive;
    host.get_runtime_style = &host_get_runtime_style;
    trap_unfilled_members<TV_KIND_BROWSER_HOST>(host);

    fill_frame(the_main_frame);
    fill_frame(the_sub_frame);
}

// Returns a borrowed pointer without touching the count. Use runtime_browser_ref when the receiver
// will release what it gets, or the count drifts downwards.
cef_browser_t* runtime_browser() {
    return &the_browser.object;
}
cef_browser_t* runtime_browser_ref() {
    return hand_out(the_browser);
}
cef_browser_host_t* runtime_host_ref() {
    return hand_out(the_host);
}
cef_frame_t* runtime_main_frame_ref() {
    return hand_out(the_main_frame);
}

// The id and URL are stored before the object goes out, so the host's first query already sees
// them. As one object serves every sub-frame, a pointer kept from an earlier call now reports the
// new id and URL as well.
cef_frame_t* runtime_sub_frame_ref(const std::string& frame_id, const std::string& url) {
    Runtime& r = runtime();
    r.sub_frame_id = frame_id;
    r.sub_frame_url = url;
    return hand_out(the_sub_frame);
}
