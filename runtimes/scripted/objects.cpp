// The objects the runtime builds and hands to the host: blocks of the sheet's size with the
// runtime's own functions at the sheet's offsets, and reference counts the runtime keeps.
#include <cstdlib>
#include <new>

#include "runtime.h"

// The runtime's objects live as long as the process: the host may hold references up to its
// end. Never destroyed, so they stay reachable after static destructors have run.
std::vector<RtObject*>& all_objects() {
    static auto* objects = new std::vector<RtObject*>;
    return *objects;
}

// new_browser derives ids from the length of this list, so taking entries out would let an id
// repeat.
std::vector<Browser*>& all_browsers() {
    static auto* browsers = new std::vector<Browser*>;
    return *browsers;
}

// Turns the pointer the host holds back into the runtime's object. give hands out the address of
// mem, so this cast needs mem to be the first member of RtObject.
RtObject* object_of(void* self) {
    return reinterpret_cast<RtObject*>(self);
}

// Every pointer handed to the host goes through here, so the host owns one reference per call and
// pays it back with release. A count of 1 stands for the runtime's own: give makes it 2,
// rc_release makes it 1 again.
void* give(RtObject* object) {
    ++object->info->refs;
    return object->mem;
}

template <class Fn>
static void put(RtObject* object, size_t offset, Fn fn) {
    // The function's type is lost here, so the compiler cannot compare it with the slot. The
    // function needs TV_CB and the parameters the host will pass; on 32-bit Windows a mismatch
    // corrupts the stack.
    write_ptr(object->mem, offset, reinterpret_cast<uintptr_t>(fn));
}

static std::u16string arg_text(const void* cef_string) {
    // A null string argument reads as empty text, so the callbacks below need no null checks of
    // their own.
    return cef_string == nullptr ? std::u16string() : read_cef_string(cef_string, 0);
}

static std::string arg_utf8(const void* cef_string) {
    return utf16_to_utf8_lossy(arg_text(cef_string));
}

// Returns a reference into the object's info, so it is valid as long as the object is.
static const std::string& name_of(void* self) {
    return object_of(self)->info->name;
}

// ---- Reference counting, the same for every object ------------------------------------------------

static void TV_CB rc_add_ref(void* self) {
    ++object_of(self)->info->refs;
}

static int TV_CB rc_release(void* self) {
    ObjectInfo* info = object_of(self)->info;
    // At 1 only the runtime's own reference is left, so the host has released more than it was
    // given. The count stays put, and later checks still work from a sound value.
    if (info->refs <= 1) {
        journal("abi_error", {"release without a reference", info->name});
        return 0;
    }
    --info->refs;
    return 0;  // the runtime keeps its own reference; the object lives on
}

static int TV_CB rc_has_one_ref(void* self) {
    // True when the host holds nothing. After one give the count is 2 and the answer is 0.
    return object_of(self)->info->refs == 1 ? 1 : 0;
}
static int TV_CB rc_has_at_least_one_ref(void* self) {
    return object_of(self)->info->refs >= 1 ? 1 : 0;
}

static const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::browser:
            return "browser";
        case Kind::browser_host:
            return "host";
        case Kind::frame:
            return "frame";
        case Kind::command_line:
            return "command_line";
        case Kind::request:
            return "request";
    }
    // Reached only by a value outside the listed kinds. With no default label in the switch,
    // compilers can warn about a kind that was added but not handled.
    return "object";
}

// Common start of every runtime object: a zeroed block, its name, the size field and the four
// reference functions. Callers add their own slots afterwards, and a slot they leave out stays
// null.
RtObject* new_object(Kind kind, size_t size) {
    // One counter per kind, indexed by the enum value, so a further kind needs a longer array.
    static int counters[5] = {};
    // calloc runs no constructors. The parts that need one, such as the strings, therefore live in
    // a separate ObjectInfo made with new.
    auto* object = static_cast<RtObject*>(std::calloc(1, sizeof(RtObject)));
    object->info = new ObjectInfo;
    object->info->kind = kind;
    // Numbering starts at 1 within each kind: "browser#1", "host#1", "frame#1". These names
    // identify objects in the journal.
    object->info->name =
        std::string(kind_name(kind)) + "#" + std::to_string(++counters[static_cast<int>(kind)]);
    // Only records the size for the host. The allocation above is a full RtObject whatever the
    // kind.
    write_ptr(object->mem, abi::base::size, static_cast<uintptr_t>(size));
    put(object, abi::base::add_ref, &rc_add_ref);
    put(object, abi::base::release, &rc_release);
    put(object, abi::base::has_one_ref, &rc_has_one_ref);
    put(object, abi::base::has_at_least_one_ref, &rc_has_at_least_one_ref);
    all_objects().push_back(object);
    return object;
}

// Works for browsers, hosts and frames, whose makers set info->browser. Command lines and requests
// do not set it, so their functions must not come here.
static Browser& browser_of(void* self) {
    return *object_of(self)->info->browser;
}

// Puts the object's name and the method in front of the arguments: set_focus(1) on the first host
// is journaled as host#1, set_focus, 1.
static void call(void* self, const char* method, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {name_of(self), method});
    journal("call", args);
}

// ---- cef_browser_t ------------------------------------------------------------------------------------

static int TV_CB browser_is_valid(void* self) {
    // Every state other than closed counts as valid, including a browser that is still closing.
    return browser_of(self).state == BrowserState::closed ? 0 : 1;
}

static void* TV_CB browser_get_host(void* self) {
    Browser& b = browser_of(self);
    journal("get_host", {name_of(self), b.host->info->name});
    // The same host object each time, but with a fresh reference per call.
    return give(b.host);
}

// Fills both the back and the forward slot, which is why the journal text names both. The runtime
// keeps no history, so the answer is no.
static int TV_CB browser_can_go(void* self) {
    call(self, "can_go_back_or_forward");
    return 0;
}
static void TV_CB browser_go_back(void* self) {
    call(self, "go_back");
}
static void TV_CB browser_go_forward(void* self) {
    call(self, "go_forward");
}
static int TV_CB browser_is_loading(void* self) {
    return browser_of(self).load.active ? 1 : 0;
}
static void TV_CB browser_reload(void* self) {
    call(self, "reload");
}
static void TV_CB browser_reload_ignore_cache(void* self) {
    call(self, "reload_ignore_cache");
}
static void TV_CB browser_stop_load(void* self) {
    call(self, "stop_load");
    // From here on is_loading answers 0.
    browser_of(self).load.active = false;
}
static int TV_CB browser_get_identifier(void* self) {
    return browser_of(self).id;
}
static int TV_CB browser_is_same(void* self, void* that) {
    // Each browser has exactly one object, so comparing addresses is enough.
    return self == that ? 1 : 0;
}
static int TV_CB browser_is_popup(void* self) {
    return browser_of(self).is_popup ? 1 : 0;
}
static int TV_CB browser_has_document(void* self) {
    // Stricter than is_valid: only the alive state has a document.
    return browser_of(self).state == BrowserState::alive ? 1 : 0;
}

static void* TV_CB browser_get_main_frame(void* self) {
    Browser& b = browser_of(self);
    if (b.state == BrowserState::closed) {
        journal("get_main_frame", {name_of(self), "null"});
        // No reference is taken on this path, so the host has nothing to release.
        return nullptr;
    }
    journal("get_main_frame", {name_of(self), b.main_frame->info->name});
    return give(b.main_frame);
}

static void* TV_CB browser_get_focused_frame(void* self) {
    call(self, "get_focused_frame");
    Browser& b = browser_of(self);
    // The main frame stands in as the focused one, matching the is_focused slot that make_frame
    // fills.
    return b.state == BrowserState::closed ? nullptr : give(b.main_frame);
}

static size_t TV_CB browser_get_frame_count(void* self) {
    // The main frame is not in sub_frames, hence the 1: two sub-frames give 3.
    return 1 + browser_of(self).sub_frames.size();
}

// ---- cef_browser_host_t ------------------------------------------------------------------------------

static void* TV_CB host_get_browser(void* self) {
    return give(browser_of(self).object);
}

static void TV_CB host_close_browser(void* self, int force_close) {
    journal("close_browser", {name_of(self), jnum(force_close)});
    // force_close is journaled but does not alter the path; a forced and a gentle close are both
    // scheduled alike.
    schedule_close(browser_of(self));
}

static int TV_CB host_try_close_browser(void* self) {
    journal("try_close_browser", {name_of(self)});
    schedule_close(browser_of(self));
    // The close has only been scheduled at this point, so the result does not depend on how it
    // ends.
    return 0;
}

static void TV_CB host_set_focus(void* self, int focus) {
    call(self, "set_focus", {jnum(focus)});
}
static uintptr_t TV_CB host_get_window_handle(void* self) {
    call(self, "get_window_handle");
    // Windowless browsers have no native window to report.
    return 0;
}
static int TV_CB host_has_view(void*) {
    return 0;
}
static int TV_CB host_is_window_rendering_disabled(void*) {
    return 1;
}
static void TV_CB host_was_resized(void* self) {
    call(self, "was_resized");
    // A resize notice carries no size, so the new one has to be asked of the host through its view
    // rectangle.
    request_view_rect(browser_of(self));
}
static void TV_CB host_was_hidden(void* self, int hidden) {
    call(self, "was_hidden", {jnum(hidden)});
    browser_of(self).hidden = hidden != 0;
}
static void TV_CB host_notify_screen_info_changed(void* self) {
    call(self, "notify_screen_info_changed");
}
static void TV_CB host_invalidate(void* self, int type) {
    call(self, "invalidate", {jnum(type)});
    // Only leaves a mark; nothing is painted inside this call. Repeated calls before the mark is
    // used collapse into one, and the element type survives only in the journal.
    browser_of(self).invalidate_pending = true;
}
static int TV_CB host_get_windowless_frame_rate(void* self) {
    return browser_of(self).frame_rate;
}
static void TV_CB host_set_windowless_frame_rate(void* self, int rate) {
    call(self, "set_windowless_frame_rate", {jnum(rate)});
    // Zero and negative rates fall back to 30, while 60 is kept as it is. There is no upper limit,
    // and the journal shows the rate as requested, not as stored.
    browser_of(self).frame_rate = rate < 1 ? 30 : rate;
}
static void TV_CB host_set_audio_muted(void* self, int mute) {
    call(self, "set_audio_muted", {jnum(mute)});
    browser_of(self).audio_muted = mute != 0;
}
static int TV_CB host_is_audio_muted(void* self) {
    return browser_of(self).audio_muted ? 1 : 0;
}
static int TV_CB host_get_runtime_style(void*) {
    return 2;
}  // windowless browsers are always Alloy style

// ---- cef_frame_t ---------------------------------------------------------------------------------------

static int TV_CB frame_is_valid(void* self) {
    return browser_of(self).state == BrowserState::closed ? 0 : 1;
}

// On the main frame this starts a load through request_load. A sub-frame only remembers the
// address, which frame_get_url then returns, and no load is requested.
static void TV_CB frame_load_url(void* self, const void* url) {
    std::u16string text = arg_text(url);
    journal("load_url", {name_of(self), utf16_to_utf8_lossy(text)});
    ObjectInfo* info = object_of(self)->info;
    if (info->is_main) {
        request_load(browser_of(self), text);
    } else {
        info->url = text;
    }
}

static void TV_CB frame_execute_java_script(void* self, const void* code, const void* script_url,
                                            int start_line) {
    // The script is recorded, not run.
    journal("execute_java_script", {name_of(self), arg_utf8(code), arg_utf8(script_url), jnum(start_line)});
}

static int TV_CB frame_is_main(void* self) {
    return object_of(self)->info->is_main ? 1 : 0;
}
static void* TV_CB frame_get_name(void* self) {
    ObjectInfo* info = object_of(self)->info;
    // The main frame's name is empty; a sub-frame answers with its journal name, such as
    // "frame#2".
    return make_userfree_string(info->is_main ? std::u16string() : utf8_to_utf16_simple(info->name));
}
static void* TV_CB frame_get_identifier(void* self) {
    // The journal name doubles as the identifier, so what the host sees can be matched with
    // journal lines.
    return make_userfree_string(utf8_to_utf16_simple(name_of(self)));
}
static void* TV_CB frame_get_parent(void* self) {
    // The frame tree is one level deep: the main frame has no parent, and every sub-frame has the
    // main frame.
    if (object_of(self)->info->is_main) return nullptr;
    return give(browser_of(self).main_frame);
}
static void* TV_CB frame_get_url(void* self) {
    return make_userfree_string(object_of(self)->info->url);
}
static void* TV_CB frame_get_browser(void* self) {
    return give(browser_of(self).object);
}

// Builds the frame and ties it to the browser but does not enter it in main_frame or sub_frames;
// the two callers do that.
static RtObject* make_frame(Browser& b, bool is_main) {
    RtObject* f = new_object(Kind::frame, abi::frame::SIZE);
    f->info->browser = &b;
    f->info->is_main = is_main;
    put(f, abi::frame::is_valid, &frame_is_valid);
    put(f, abi::frame::load_url, &frame_load_url);
    put(f, abi::frame::execute_java_script, &frame_execute_java_script);
    put(f, abi::frame::is_main, &frame_is_main);
    // Shares the is_main function, so exactly the main frame reports focus.
    put(f, abi::frame::is_focused, &frame_is_main);
    put(f, abi::frame::get_name, &frame_get_name);
    put(f, abi::frame::get_identifier, &frame_get_identifier);
    put(f, abi::frame::get_parent, &frame_get_parent);
    put(f, abi::frame::get_url, &frame_get_url);
    put(f, abi::frame::get_browser, &frame_get_browser);
    return f;
}

// Makes the browser object, its host and its main frame, all pointing to one Browser, so a change
// made through one shows in the others. The client pointer is stored without taking a reference
// here.
Browser* new_browser(void* client, bool is_popup) {
    auto* b = new Browser;
    // Ids start at 1 and follow the order of creation, popups included.
    b->id = static_cast<int>(all_browsers().size()) + 1;
    b->client = client;
    b->is_popup = is_popup;

    RtObject* o = new_object(Kind::browser, abi::browser::SIZE);
    o->info->browser = b;
    put(o, abi::browser::is_valid, &browser_is_valid);
    put(o, abi::browser::get_host, &browser_get_host);
    put(o, abi::browser::can_go_back, &browser_can_go);
    put(o, abi::browser::go_back, &browser_go_back);
    put(o, abi::browser::can_go_forward, &browser_can_go);
    put(o, abi::browser::go_forward, &browser_go_forward);
    put(o, abi::browser::is_loading, &browser_is_loading);
    put(o, abi::browser::reload, &browser_reload);
    put(o, abi::browser::reload_ignore_cache, &browser_reload_ignore_cache);
    put(o, abi::browser::stop_load, &browser_stop_load);
    put(o, abi::browser::get_identifier, &browser_get_identifier);
    put(o, abi::browser::is_same, &browser_is_same);
    put(o, abi::browser::is_popup, &browser_is_popup);
    put(o, abi::browser::has_document, &browser_has_document);
    put(o, abi::browser::get_main_frame, &browser_get_main_frame);
    put(o, abi::browser::get_focused_frame, &browser_get_focused_frame);
    put(o, abi::browser::get_frame_count, &browser_get_frame_count);
    b->object = o;

    RtObject* h = new_object(Kind::browser_host, abi::browser_host::SIZE);
    h->info->browser = b;
    put(h, abi::browser_host::get_browser, &host_get_browser);
    put(h, abi::browser_host::close_browser, &host_close_browser);
    put(h, abi::browser_host::try_close_browser, &host_try_close_browser);
    put(h, abi::browser_host::set_focus, &host_set_focus);
    put(h, abi::browser_host::get_window_handle, &host_get_window_handle);
    put(h, abi::browser_host::has_view, &host_has_view);
    put(h, abi::browser_host::is_window_rendering_disabled, &host_is_window_rendering_disabled);
    put(h, abi::browser_host::was_resized, &host_was_resized);
    put(h, abi::browser_host::was_hidden, &host_was_hidden);
    put(h, abi::browser_host::notify_screen_info_changed, &host_notify_screen_info_changed);
    put(h, abi::browser_host::invalidate, &host_invalidate);
    put(h, abi::browser_host::get_windowless_frame_rate, &host_get_windowless_frame_rate);
    put(h, abi::browser_host::set_windowless_frame_rate, &host_set_windowless_frame_rate);
    put(h, abi::browser_host::set_audio_muted, &host_set_audio_muted);
    put(h, abi::browser_host::is_audio_muted, &host_is_audio_muted);
    put(h, abi::browser_host::get_runtime_style, &host_get_runtime_style);
    b->host = h;

    // Frame numbers run across all browsers: if the first browser has frame#1 and a sub-frame
    // frame#2, the next browser's main frame is frame#3.
    b->main_frame = make_frame(*b, true);
    // Entered last, so anyone walking the list finds object, host and main_frame already set.
    all_browsers().push_back(b);
    return b;
}

// The list keeps creation order and feeds get_frame_count. The result is returned without a host
// reference, so it has to pass through give before the host gets it.
RtObject* make_sub_frame(Browser& b) {
    RtObject* f = make_frame(b, false);
    b.sub_frames.push_back(f);
    return f;
}

// ---- cef_command_line_t ----------------------------------------------------------------------------------

static ObjectInfo& cl(void* self) {
    return *object_of(self)->info;
}

static int TV_CB cl_is_valid(void*) {
    return 1;
}
static int TV_CB cl_is_read_only(void*) {
    return 0;
}
static void* TV_CB cl_get_command_line_string(void* self) {
    // Rebuilds the text from the stored switches in the order they were added: "a" without a value
    // and "b" with "1" give "program --a --b=1". Values are not quoted.
    std::u16string text = u"program";
    for (auto& [name, value] : cl(self).switches) {
        text += u" --" + name;
        if (!value.empty()) text += u"=" + value;
    }
    return make_userfree_string(text);
}
static void* TV_CB cl_get_program(void*) {
    return make_userfree_string(u"program");
}
static int TV_CB cl_has_switches(void* self) {
    return cl(self).switches.empty() ? 0 : 1;
}
static int TV_CB cl_has_switch(void* self, const void* name) {
    // The name is compared exactly, case included and without leading dashes being stripped.
    std::u16string n = arg_text(name);
    for (auto& entry : cl(self).switches)
        if (entry.first == n) return 1;
    return 0;
}
// The first match wins, so when a switch was appended twice the earlier value is returned. An
// unknown switch and one without a value both give an empty string; has_switch tells them apart.
static void* TV_CB cl_get_switch_value(void* self, const void* name) {
    std::u16string n = arg_text(name);
    for (auto& entry : cl(self).switches)
        if (entry.first == n) return make_userfree_string(entry.second);
    return make_userfree_string(std::u16string());
}
static void TV_CB cl_append_switch(void* self, const void* name) {
    std::u16string n = arg_text(name);
    journal("switch", {cl(self).process, "append_switch", utf16_to_utf8_lossy(n)});
    // Stored with an empty value and without looking for an earlier entry of the same name, so
    // duplicates pile up in order.
    cl(self).switches.push_back({n, std::u16string()});
}
static void TV_CB cl_append_switch_with_value(void* self, const void* name, const void* value) {
    std::u16string n = arg_text(name), v = arg_text(value);
    // Tagged with the process label, so switches added for different processes can be told apart
    // in the journal.
    journal("switch",
            {cl(self).process, "append_switch_with_value", utf16_to_utf8_lossy(n), utf16_to_utf8_lossy(v)});
    cl(self).switches.push_back({n, v});
}
static int TV_CB cl_has_arguments(void*) {
    return 0;
}
static void TV_CB cl_append_argument(void* self, const void* argument) {
    // Arguments go to the journal only. They are not stored, so the rebuilt command line text
    // leaves them out.
    journal("switch", {cl(self).process, "append_argument", arg_utf8(argument)});
}

RtObject* make_command_line(const std::string& process) {
    RtObject* c = new_object(Kind::command_line, abi::command_line::SIZE);
    // A label for the journal's switch lines; it does not appear in the command line text.
    c->info->process = process;
    put(c, abi::command_line::is_valid, &cl_is_valid);
    put(c, abi::command_line::is_read_only, &cl_is_read_only);
    put(c, abi::command_line::get_command_line_string, &cl_get_command_line_string);
    put(c, abi::command_line::get_program, &cl_get_program);
    put(c, abi::command_line::has_switches, &cl_has_switches);
    put(c, abi::command_line::has_switch, &cl_has_switch);
    put(c, abi::command_line::get_switch_value, &cl_get_switch_value);
    put(c, abi::command_line::append_switch, &cl_append_switch);
    put(c, abi::command_line::append_switch_with_value, &cl_append_switch_with_value);
    put(c, abi::command_line::has_arguments, &cl_has_arguments);
    put(c, abi::command_line::append_argument, &cl_append_argument);
    return c;
}

// ---- cef_request_t ------------------------------------------------------------------------------------

static int TV_CB rq_is_read_only(void*) {
    // Requests accept changes, in keeping with the setters below that store what they are given.
    return 0;
}
static void* TV_CB rq_get_url(void* self) {
    return make_userfree_string(object_of(self)->info->url);
}
static void TV_CB rq_set_url(void* self, const void* url) {
    // The text is copied into the runtime's own string, so the host may free its argument after
    // the call.
    object_of(self)->info->url = arg_text(url);
}
static void* TV_CB rq_get_method(void* self) {
    return make_userfree_string(object_of(self)->info->method);
}
static void TV_CB rq_set_method(void* self, const void* method) {
    object_of(self)->info->method = arg_text(method);
}
static int TV_CB rq_get_flags(void* self) {
    return object_of(self)->info->flags;
}
static void TV_CB rq_set_flags(void* self, int flags) {
    object_of(self)->info->flags = flags;
}

// Starts as a GET with an empty address, to be filled in by the caller or by the host's setters.
// The browser link stays unset, so only the functions that read info directly may serve a request.
RtObject* make_request() {
    RtObject* r = new_object(Kind::request, abi::request::SIZE);
    r->info->method = u"GET";
    put(r, abi::request::is_read_only, &rq_is_read_only);
    put(r, abi::request::get_url, &rq_get_url);
    put(r, abi::request::set_url, &rq_set_url);
    put(r, abi::request::get_method, &rq_get_method);
    put(r, abi::request::set_method, &rq_set_method);
    put(r, abi::request::get_flags, &rq_get_flags);
    put(r, abi::request::set_flags, &rq_set_flags);
    return r;
}
