// The exported entry points and the message loop of the scripted stand-in runtime: it
// behaves towards the host as the browser runtime does in single-threaded message-loop mode,
// steered by "scenario.txt" and journalling every call to "journal.txt", both beside it.
#include <algorithm>
#include <cstdio>

#include "paint_pattern.h"
#include "runtime.h"
#include "runtime_os.h"

// Exported calls first run start(), which loads the scenario once, and then read the host's raw
// structures and journal what they find. Creating a browser only leaves it pending.
// cef_do_message_loop_work advances g_step and hands the browsers to step_browser, from which
// arrival, loads, scripted actions, paints and closes call back into the host. schedule_close,
// request_load and request_view_rect just record flags and due steps for a later pass.
// Process-wide state sits in rt(), and browsers are only stepped between a successful
// cef_initialize and cef_shutdown.
static const char* const TV_SCENARIO_NAME = "scenario.txt";

// Counts calls of cef_do_message_loop_work, including those made while not initialized. Arrival,
// load and close deadlines are values of this counter, so such delays are measured in pump calls
// rather than in time.
uint64_t g_step = 0;

namespace {

struct RuntimeState {
    bool started = false;
    Scenario scenario;
    int shutdown_calls = 0;
    bool initialized = false;
    bool shut_down = false;
    bool loop_error_noted = false;
    // Shared by all browsers and never reset, so a sequence number names one paint in the whole
    // process.
    uint32_t paint_seq = 0;
    int popup_ids = 0;
    std::vector<uint8_t> paint_buffer;
};

// Built on first use, so an entry point does not depend on the order in which static objects of
// different files are initialised.
RuntimeState& rt() {
    static RuntimeState state;
    return state;
}

// Every entry point calls this first because the host may begin with any of them; the flag makes
// later calls return at once.
void start() {
    if (rt().started) return;
    rt().started = true;
    std::string text;
    bool found = os_read_beside(TV_SCENARIO_NAME, text);
    rt().scenario = parse_scenario(text);
#if defined(TV_SCRIPTED_NO_REQUEST_CREATE)
    const char* variant = "no-request-create";
#else
    const char* variant = "full";
#endif
    journal("runtime", {variant, found ? "scenario" : "no scenario", os_library_folder()});
    // Scenario errors are only journalled. The run goes on with whatever parse_scenario returned.
    for (const std::string& error : rt().scenario.errors) journal("scenario_error", {error});
}

// Turns one member of a host structure into journal text. It reads through the member's offset and
// kind from the layout table, so no declaration of the structure itself is needed.
std::string member_value(const void* base, const abi::Member& member) {
    switch (member.kind) {
        case abi::MemberKind::size_t_:
            return jnum(static_cast<long long>(read_size(base, member.offset)));
        case abi::MemberKind::int_:
            return jnum(read_i32(base, member.offset));
        case abi::MemberKind::uint_:
            // The cast keeps large unsigned values positive: the bits 0xFFFFFFFF are journalled as
            // 4294967295, not -1.
            return jnum(static_cast<uint32_t>(read_i32(base, member.offset)));
        case abi::MemberKind::string_:
            return utf16_to_utf8_lossy(read_cef_string(base, member.offset));
        case abi::MemberKind::handle_:
            return jnum(static_cast<long long>(read_ptr(base, member.offset)));
        case abi::MemberKind::rect_: {
            // A rectangle becomes one field, for example "0,0,800,600" for x, y, width and height.
            size_t o = member.offset;
            return jnum(read_i32(base, o + abi::rect::x)) + "," + jnum(read_i32(base, o + abi::rect::y)) +
                   "," + jnum(read_i32(base, o + abi::rect::width)) + "," +
                   jnum(read_i32(base, o + abi::rect::height));
        }
    }
    return {};
}

// The array is taken by reference so that its length is deduced; each member gets its own journal
// line, in table order.
template <size_t N>
void journal_members(const char* event, const void* base, const abi::Member (&members)[N]) {
    for (const abi::Member& member : members) journal(event, {member.name, member_value(base, member)});
}

std::string null_or_set(const void* p) {
    return p == nullptr ? "null" : "set";
}

void journal_main_args(const void* args) {
#if defined(_WIN32)
    uintptr_t instance = read_ptr(args, abi::main_args::instance);
    journal("main_args", {jhex(instance), os_instance_is_executable(instance) ? "executable" : "other"});
#else
    int argc = read_i32(args, abi::main_args::argc);
    auto** argv = reinterpret_cast<char**>(read_ptr(args, abi::main_args::argv));
    std::vector<std::string> fields{jnum(argc)};
    // A null argv leaves just the count. A null entry becomes an empty field, so the arguments
    // after it keep their positions.
    for (int i = 0; argv != nullptr && i < argc; ++i) fields.push_back(argv[i] != nullptr ? argv[i] : "");
    journal("main_args", fields);
#endif
}

std::vector<std::string> process_arguments(const void* args) {
#if defined(_WIN32)
    (void)args;
    // On Windows the main arguments hold an instance handle and no argument list, so the command
    // line is asked of the system instead.
    return os_process_arguments();
#else
    std::vector<std::string> out;
    int argc = read_i32(args, abi::main_args::argc);
    auto** argv = reinterpret_cast<char**>(read_ptr(args, abi::main_args::argv));
    for (int i = 0; argv != nullptr && i < argc; ++i) out.push_back(argv[i] != nullptr ? argv[i] : "");
    return out;
#endif
}

// A handler obtained from one of the host client's getters; the reference that came with it
// is released when it goes, as the runtime does with every client object it is handed.
struct Handler {
    void* ptr = nullptr;
    // Calls the getter once and keeps the result for the lifetime of this object. If the client
    // has no such getter, ptr stays null; host_slot then gives null for any function looked up on
    // it, so callers need to test only the function.
    Handler(const Browser& b, size_t getter_offset, const char* kind) {
        using Getter = void*(TV_CB*)(void*);
        if (auto getter = host_slot<Getter>(b.client, getter_offset)) ptr = getter(b.client);
        note_host_object(kind, ptr);
    }
    ~Handler() {
        if (ptr != nullptr) release_host_object(ptr);
    }
    // A copy would release the same reference a second time in its destructor.
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
};

// Offers the host a command line object to inspect or change. An empty process type means the
// browser process: the journal and the object are labelled "browser", while the host is passed the
// empty string itself.
void run_command_line_hook(void* app, const std::string& process_type) {
    using Hook = void(TV_CB*)(void*, const void*, void*);
    std::string label = process_type.empty() ? "browser" : process_type;
    note_host_object("app", app);
    auto hook = host_slot<Hook>(app, abi::app::on_before_command_line_processing);
    if (hook == nullptr) {
        journal("on_before_command_line_processing", {label, "not implemented"});
        return;
    }
    RtObject* command_line = make_command_line(label);
    ArgString type(utf8_to_utf16_simple(process_type));
    journal("on_before_command_line_processing", {label, command_line->info->name});
    hook(app, type.get(), give(command_line));
    // The runtime's own reference is subtracted, so the figure is what the host still holds. The
    // count starts at 1, give() makes it 2, and a host that released its reference is journalled
    // with 0.
    journal("command_line_refs", {label, command_line->info->name, jnum(command_line->info->refs - 1)});
}

// ---- Towards the host's handlers ----------------------------------------------------------------

void query_view_rect(Browser& b) {
    using GetViewRect = void(TV_CB*)(void*, void*, void*);
    Handler render(b, abi::client::get_render_handler, "render_handler");
    auto fn = host_slot<GetViewRect>(render.ptr, abi::render_handler::get_view_rect);
    // Without the callback the view becomes 1 x 1, which still gives the scheduled paints a valid
    // size.
    if (fn == nullptr) {
        journal("get_view_rect", {b.object->info->name, "not implemented"});
        b.view_width = 1;
        b.view_height = 1;
        return;
    }
    alignas(8) unsigned char rect[abi::rect::SIZE] = {};
    fn(render.ptr, give(b.object), rect);
    int x = read_i32(rect, abi::rect::x), y = read_i32(rect, abi::rect::y);
    int w = read_i32(rect, abi::rect::width), h = read_i32(rect, abi::rect::height);
    journal("get_view_rect", {b.object->info->name, jnum(x), jnum(y), jnum(w), jnum(h)});
    if (w <= 0 || h <= 0) journal("abi_error", {"empty view rectangle"});
    // Both sides are forced into 1 to 8192, so scheduled paints have at least one pixel and need
    // at most 8192 * 8192 * 4 bytes, or 256 MiB. An answer of 0 x 600 is journalled as an error
    // and used as 1 x 600.
    b.view_width = std::clamp(w, 1, 8192);
    b.view_height = std::clamp(h, 1, 8192);
}

// Turns a pending browser into a live one. The view size is fetched first because painting needs
// it, and on_after_created comes last, so a request_load made during that callback overwrites the
// initial load instead of being overwritten by it.
void arrive(Browser& b, uint64_t now) {
    query_view_rect(b);
    b.state = BrowserState::alive;
    b.arrival_ms = now;
    // Makes the first paint due at once; since step_browser returns after an arrival, it happens
    // in the next step at the earliest.
    b.next_paint_us = now_us();
    // A pop-up gets neither the "at" actions nor an automatic load of its initial URL. For other
    // browsers an action's time counts from arrival: 500 ms with an arrival at 2000 falls due at
    // 2500.
    if (!b.is_popup) {
        for (const TimedAction& timed : rt().scenario.actions)
            if (!timed.per_page) b.actions.push_back({now + timed.ms, timed.action});
        request_load(b, b.initial_url);
    }
    using OnAfterCreated = void(TV_CB*)(void*, void*);
    Handler life_span(b, abi::client::get_life_span_handler, "life_span_handler");
    auto fn = host_slot<OnAfterCreated>(life_span.ptr, abi::life_span_handler::on_after_created);
    journal("on_after_created", {b.object->info->name, fn != nullptr ? "called" : "not implemented"});
    if (fn != nullptr) fn(life_span.ptr, give(b.object));
}

// Runs the whole closing sequence in one go. The answer of do_close is journalled but does not
// stop the close, and the state stays alive until on_before_close has returned.
void close_now(Browser& b) {
    using BrowserCallback = int(TV_CB*)(void*, void*);
    using OnBeforeClose = void(TV_CB*)(void*, void*);
    Handler life_span(b, abi::client::get_life_span_handler, "life_span_handler");
    if (auto do_close = host_slot<BrowserCallback>(life_span.ptr, abi::life_span_handler::do_close)) {
        int result = do_close(life_span.ptr, give(b.object));
        journal("do_close", {b.object->info->name, jnum(result)});
    }
    // Clearing after do_close also drops any close, load or action that was requested during that
    // callback.
    b.close_pending = false;
    b.load.active = false;
    b.actions.clear();
    auto fn = host_slot<OnBeforeClose>(life_span.ptr, abi::life_span_handler::on_before_close);
    journal("on_before_close", {b.object->info->name, fn != nullptr ? "called" : "not implemented"});
    if (fn != nullptr) fn(life_span.ptr, give(b.object));
    b.state = BrowserState::closed;
}

// Reports a complete load in one burst. For a main frame the order is loading state 1, load start,
// load end, loading state 0; a sub-frame gets only the start and the end.
void load_end(Browser& b, RtObject* frame, int status) {
    using StateChange = void(TV_CB*)(void*, void*, int, int, int);
    using LoadStart = void(TV_CB*)(void*, void*, void*, int);
    using LoadEnd = void(TV_CB*)(void*, void*, void*, int);
    Handler load(b, abi::client::get_load_handler, "load_handler");
    bool main = frame->info->is_main;
    if (main)
        if (auto fn = host_slot<StateChange>(load.ptr, abi::load_handler::on_loading_state_change))
            fn(load.ptr, give(b.object), 1, 0, 0);
    if (auto fn = host_slot<LoadStart>(load.ptr, abi::load_handler::on_load_start)) {
        journal("on_load_start", {frame->info->name});
        fn(load.ptr, give(b.object), give(frame), 0);
    }
    auto fn = host_slot<LoadEnd>(load.ptr, abi::load_handler::on_load_end);
    journal("on_load_end",
            {frame->info->name, main ? "1" : "0", jnum(status), utf16_to_utf8_lossy(frame->info->url),
             fn != nullptr ? "called" : "not implemented"});
    if (fn != nullptr) fn(load.ptr, give(b.object), give(frame), status);
    if (main)
        if (auto state_change = host_slot<StateChange>(load.ptr, abi::load_handler::on_loading_state_change))
            state_change(load.ptr, give(b.object), 0, 0, 0);
}

void load_error(Browser& b, RtObject* frame, int code, const std::u16string& text) {
    using LoadError = void(TV_CB*)(void*, void*, void*, int, const void*, const void*);
    Handler load(b, abi::client::get_load_handler, "load_handler");
    auto fn = host_slot<LoadError>(load.ptr, abi::load_handler::on_load_error);
    journal("on_load_error", {frame->info->name, frame->info->is_main ? "1" : "0", jnum(code),
                              utf16_to_utf8_lossy(text), fn != nullptr ? "called" : "not implemented"});
    // These strings must outlive the callback, which is handed pointers into them; they go when
    // the function returns.
    ArgString error_text(text), failed_url(frame->info->url);
    if (fn != nullptr) fn(load.ptr, give(b.object), give(frame), code, error_text.get(), failed_url.get());
}

// Sends one frame to the host and journals it after the callback has returned, so lines journalled
// during the callback stand before the "on_paint" line of that frame.
void paint(Browser& b, int type, int width, int height, bool null_buffer) {
    using OnPaint = void(TV_CB*)(void*, void*, int, size_t, const void*, const void*, int, int);
    Handler render(b, abi::client::get_render_handler, "render_handler");
    auto fn = host_slot<OnPaint>(render.ptr, abi::render_handler::on_paint);
    // Counted even when the buffer is null or the host has no on_paint. Pixels carry only the low
    // 16 bits, so paint 65537 looks like paint 1 in the pixels while the journal still shows
    // 65537.
    uint32_t seq = ++rt().paint_seq;
    const void* buffer = nullptr;
    if (!null_buffer) {
        size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        // The buffer grows but never shrinks, and all browsers share it, so its pixels last only
        // until the next paint. The minimum of 4 bytes keeps the pointer non-null for a 0 x 0
        // paint.
        if (rt().paint_buffer.size() < std::max<size_t>(bytes, 4))
            rt().paint_buffer.resize(std::max<size_t>(bytes, 4));
        scripted_paint_fill(seq, width, height, rt().paint_buffer.data());
        buffer = rt().paint_buffer.data();
    }
    // A single dirty rectangle covers the whole frame; its x and y stay at zero from the
    // initialiser.
    alignas(8) unsigned char dirty[abi::rect::SIZE] = {};
    write_i32(dirty, abi::rect::width, width);
    write_i32(dirty, abi::rect::height, height);
    if (fn != nullptr) fn(render.ptr, give(b.object), type, 1, dirty, buffer, width, height);
    journal("on_paint", {jnum(seq), jnum(type), jnum(width), jnum(height), null_buffer ? "null" : "buffer",
                         fn != nullptr ? "called" : "not implemented"});
}

// Asks the host whether a pop-up may open and, if so, creates a pending browser for it. A non-zero
// answer refuses it.
void popup(Browser& b, const std::u16string& url) {
    using OnBeforePopup = int(TV_CB*)(
        void* self, void* browser, void* frame, int popup_id, const void* target_url,
        const void* target_frame_name, int target_disposition, int user_gesture, const void* popup_features,
        void* window_info, void** client, void* settings, void** extra_info, int* no_javascript_access);
    Handler life_span(b, abi::client::get_life_span_handler, "life_span_handler");
    auto fn = host_slot<OnBeforePopup>(life_span.ptr, abi::life_span_handler::on_before_popup);
    // Taken before the host is asked, so a refused pop-up uses up an id too.
    int popup_id = ++rt().popup_ids;
    // Without the handler the pop-up goes ahead, as the runtime's default behaviour does.
    int result = 0;
    // The callback may replace this pointer to give the pop-up its own client. Left alone it
    // remains the opener's client, and a null from the host falls back to that as well.
    void* client = b.client;
    if (fn != nullptr) {
        ArgString target_url(url), target_frame_name(u"");
        alignas(8) unsigned char features[128] = {};  // cef_popup_features_t: not read by the host
        alignas(8) unsigned char window_info[abi::window_info::SIZE];
        alignas(8) unsigned char settings[abi::browser_settings::SIZE];
        // The host is given copies, so nothing it writes there reaches the opener's stored
        // structures.
        std::memcpy(window_info, b.window_info, sizeof window_info);
        std::memcpy(settings, b.settings, sizeof settings);
        void* extra_info = nullptr;
        int no_javascript_access = 0;
        result = fn(life_span.ptr, give(b.object), give(b.main_frame), popup_id, target_url.get(),
                    target_frame_name.get(), 3, 1, features, window_info, &client, settings, &extra_info,
                    &no_javascript_access);
    }
    journal("on_before_popup", {jnum(result), jnum(popup_id), utf16_to_utf8_lossy(url),
                                fn != nullptr ? "called" : "not implemented"});
    if (result != 0) return;
    Browser* p = new_browser(client != nullptr ? client : b.client, true);
    std::memcpy(p->window_info, b.window_info, sizeof p->window_info);
    std::memcpy(p->settings, b.settings, sizeof p->settings);
    p->initial_url = url;
    p->frame_rate = b.frame_rate;
    // The pop-up can arrive in the next step at the earliest, even if the pass now running still
    // gets round to it.
    p->arrival_step = g_step + 1;
    journal("popup_allowed", {jnum(popup_id), p->object->info->name});
}

// The render process dies: the host hears of it through its request handler, paints and the
// pending main-frame load stop, and only a new load_url starts a renderer again.
void renderer_crash(Browser& b, int status, int error_code) {
    using OnTerminated = void(TV_CB*)(void*, void*, int, int, const void*);
    // Both flags change before the host is told. If it answers with a new load during the
    // callback, request_load sets them again and that load survives.
    b.renderer_alive = false;
    b.load.active = false;
    Handler request(b, abi::client::get_request_handler, "request_handler");
    auto fn = host_slot<OnTerminated>(request.ptr, abi::request_handler::on_render_process_terminated);
    journal("on_render_process_terminated", {b.object->info->name, jnum(status), jnum(error_code),
                                             fn != nullptr ? "called" : "not implemented"});
    ArgString error_text(u"render process gone");
    if (fn != nullptr) fn(request.ptr, give(b.object), status, error_code, error_text.get());
}

// Performs one scripted action now. Paint actions come straight here, so they ignore the hidden,
// crashed and "paints" conditions that hold back the scheduled paints.
void run_action(Browser& b, const Action& action) {
    switch (action.type) {
        case ActionType::console: {
            using OnConsole = int(TV_CB*)(void*, void*, int, const void*, const void*, int);
            Handler display(b, abi::client::get_display_handler, "display_handler");
            auto fn = host_slot<OnConsole>(display.ptr, abi::display_handler::on_console_message);
            ArgString message(action.text), source(b.main_frame->info->url);
            int result = fn != nullptr
                             ? fn(display.ptr, give(b.object), action.level, message.get(), source.get(), 1)
                             : 0;
            journal("on_console_message", {jnum(result), jnum(action.level), utf16_to_utf8_lossy(action.text),
                                           fn != nullptr ? "called" : "not implemented"});
            break;
        }
        case ActionType::load_end:
            // An action aimed at a sub-frame calls make_sub_frame each time, while main-frame
            // actions reuse the browser's one main frame.
            load_end(b, action.main_frame ? b.main_frame : make_sub_frame(b), action.code);
            break;
        case ActionType::load_error:
            load_error(b, action.main_frame ? b.main_frame : make_sub_frame(b), action.code, action.text);
            break;
        case ActionType::paint:
            paint(b, action.paint_type, action.width, action.height, action.null_buffer);
            break;
        case ActionType::popup:
            popup(b, action.text);
            break;
        case ActionType::close:
            // A self-close goes directly to close_now, without the close_steps delay that
            // schedule_close applies.
            journal("self_close", {b.object->info->name});
            close_now(b);
            break;
        case ActionType::renderer_crash:
            renderer_crash(b, action.code, action.error_code);
            break;
        case ActionType::write_stream: {
            // What any library in the process may do: write to the standard streams it inherited.
            std::FILE* stream = action.code == 1 ? stdout : stderr;
            const std::string text = utf16_to_utf8_lossy(action.text);
            // The flush is part of the test because a buffered fwrite can succeed although the
            // stream beneath it is broken; "ok" needs both to work.
            const bool written =
                std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
            // Drops the sticky error flag, so that one failed write does not mark the stream as
            // failed for whoever checks it next.
            std::clearerr(stream);
            journal("write", {action.code == 1 ? "stdout" : "stderr", written ? "ok" : "failed"});
            break;
        }
    }
}

// Advances one browser by one pass, in a fixed order: arrival or a due close ends the pass,
// otherwise resize, load completion, due actions and finally a scheduled paint follow.
void step_browser(Browser& b, uint64_t now) {
    const Scenario& s = rt().scenario;
    if (b.state == BrowserState::pending) {
        // With browser_arrives off, a browser made by the host stays pending for good; pop-ups
        // arrive regardless.
        if ((b.is_popup || s.browser_arrives) && g_step >= b.arrival_step) arrive(b, now);
        return;
    }
    if (b.state != BrowserState::alive) return;
    if (b.close_pending && g_step >= b.close_step) {
        close_now(b);
        return;
    }
    if (b.resize_pending) {
        // Cleared before the host is called, so a resize requested inside get_view_rect is kept
        // for the next step.
        b.resize_pending = false;
        query_view_rect(b);
    }
    // Both delays must have passed. A load requested at step 10 with load_delay_steps 2 completes
    // at step 12 or, if load_delay_ms has not yet run out, at a later one.
    if (b.load.active && g_step >= b.load.due_step && now >= b.load.due_ms) {
        // Cleared before the callbacks so that a new load requested from on_load_end stays pending
        // instead of being wiped.
        b.load.active = false;
        // The frame shows the new URL only from here; until the load completes it keeps the
        // previous one.
        b.main_frame->info->url = b.load.url;
        load_end(b, b.main_frame, s.load_status);
        // "page" actions are queued anew after every load that completes here, timed from this
        // moment. A scripted load_end action does not queue them.
        for (const TimedAction& timed : s.actions)
            if (timed.per_page) b.actions.push_back({now + timed.ms, timed.action});
    }
    // Due actions are moved out before any of them runs, because a close action clears b.actions,
    // which would invalidate an iterator over it.
    std::vector<Action> due;
    for (auto it = b.actions.begin(); it != b.actions.end();) {
        if (it->due_ms <= now) {
            due.push_back(it->action);
            it = b.actions.erase(it);
        } else {
            ++it;
        }
    }
    for (const Action& action : due) {
        // An earlier action in the list may have closed the browser; the remaining ones are then
        // dropped.
        if (b.state != BrowserState::alive) return;
        run_action(b, action);
    }
    if (b.state != BrowserState::alive || b.is_popup || !s.paints || b.hidden || !b.renderer_alive) return;
    // Scheduled in microseconds so that rates like 60 per second come out exact rather than
    // rounded to whole milliseconds per frame.
    const uint64_t now_paint = now_us();
    if (now_paint >= b.next_paint_us || b.invalidate_pending) {
        b.invalidate_pending = false;
        // A positive paint_rate in the scenario overrides the browser's own rate. At 60 per second
        // the interval is 1000000 / 60 = 16666 microseconds, and the lower bound of 1 prevents a
        // division by zero.
        const int rate = s.paint_rate > 0 ? s.paint_rate : b.frame_rate;
        const uint64_t interval = static_cast<uint64_t>(1000000 / std::max(rate, 1));
        // Keeps the rhythm after a small delay but does not catch up after a long one. With 100000
        // due and an interval of 16666, painting at 105000 sets 116666, while painting at 150000
        // sets 166666 rather than bunching the missed frames.
        b.next_paint_us =
            b.next_paint_us + interval > now_paint ? b.next_paint_us + interval : now_paint + interval;
        paint(b, abi::PET_VIEW, b.view_width, b.view_height, false);
    }
}

// A pause inside an entry point, told in the journal as it begins, so that a test can act on
// the process while it is there.
void pause_in(const char* entry_point, uint32_t ms) {
    // A zero pause leaves no journal line.
    if (ms == 0) return;
    journal("pause", {entry_point, jnum(static_cast<long long>(ms))});
    os_sleep_ms(ms);
}

}  // namespace

const Scenario& scenario() {
    return rt().scenario;
}

// Only marks the browser; step_browser closes it later, never inside the host's call. With
// close_steps 1, a request at step 10 is due at step 11. A browser still pending has to arrive
// before it can close.
void schedule_close(Browser& b) {
    if (b.state == BrowserState::closed) {
        journal("abi_error", {"close of a closed browser", b.object->info->name});
        return;
    }
    // A repeated request keeps the first deadline, so asking again cannot postpone the close.
    if (b.close_pending) return;
    b.close_pending = true;
    b.close_step = g_step + static_cast<uint64_t>(rt().scenario.close_steps);
}

// There is one load slot per browser, so a new request replaces an unfinished one and restarts its
// delays. It also brings a crashed renderer back.
void request_load(Browser& b, const std::u16string& url) {
    const Scenario& s = rt().scenario;
    if (!b.renderer_alive) {
        b.renderer_alive = true;
        journal("renderer_started", {b.object->info->name});
    }
    b.load.url = url;
    // With auto_load_end off the load never completes by itself, and only a scripted load_end or
    // load_error reports an outcome.
    b.load.active = s.auto_load_end;
    b.load.due_step = g_step + static_cast<uint64_t>(s.load_delay_steps);
    b.load.due_ms = now_ms() + static_cast<uint64_t>(s.load_delay_ms);
}

void request_view_rect(Browser& b) {
    // Being a flag, several requests before the next step lead to a single query.
    b.resize_pending = true;
}

// ---- Exported entry points ------------------------------------------------------------------------

TV_EXPORT int cef_execute_process(const void* args, void* application, void* windows_sandbox_info) {
    start();
    pause_in("execute_process", rt().scenario.execute_process_pause_ms);
    if (args == nullptr) {
        journal("abi_error", {"cef_execute_process without main arguments"});
        journal("execute_process", {"-1", "", null_or_set(application), null_or_set(windows_sandbox_info)});
        return -1;
    }
    journal_main_args(args);
    std::vector<std::string> arguments = process_arguments(args);
    journal("arguments", arguments);
    std::string type;
    bool sub_process = false;
    // The scan starts at 1 to skip the program name, and the first match wins. rfind with position
    // 0 tests only the beginning, so "--type=renderer" yields "renderer" but a "--type=" further
    // inside an argument does not count.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].rfind("--type=", 0) == 0) {
            type = arguments[i].substr(7);
            // Kept apart from the type because a bare "--type=" still means a sub-process,
            // although its type is empty.
            sub_process = true;
            break;
        }
    }
    // In the CEF interface -1 tells the caller that this is the browser process and it should
    // carry on; a sub-process gets an exit code to leave with.
    int result = -1;
    if (sub_process) {
        // "unnamed" stands in for an empty type, which the hook would otherwise label "browser".
        run_command_line_hook(application, type.empty() ? "unnamed" : type);
        result = rt().scenario.subprocess_exit;
    }
    journal("execute_process",
            {jnum(result), type, null_or_set(application), null_or_set(windows_sandbox_info)});
    return result;
}

TV_EXPORT int cef_initialize(const void* args, const void* settings, void* application,
                             void* windows_sandbox_info) {
    start();
    pause_in("initialize", rt().scenario.initialize_pause_ms);
    std::string app = null_or_set(application), sandbox = null_or_set(windows_sandbox_info);
    if (args == nullptr || settings == nullptr) {
        journal("initialize", {"0", "null argument", app, sandbox});
        return 0;
    }
    size_t size = read_size(settings, abi::settings::size);
    // Checked before any other member is read, since the offsets in the table hold only for a
    // structure of exactly this size.
    if (size != abi::settings::SIZE) {
        journal("abi_error", {"cef_settings_t size", jnum(static_cast<long long>(size)),
                              jnum(static_cast<long long>(abi::settings::SIZE))});
        journal("initialize", {"0", "settings size", app, sandbox});
        return 0;
    }
    journal_main_args(args);
    journal_members("setting", settings, abi::settings::MEMBERS);
    // The hook runs before the scenario's verdict, so the host sees it even in a run where
    // initialisation is made to fail.
    run_command_line_hook(application, "");
    if (!rt().scenario.initialize_ok) {
        journal("initialize", {"0", "scenario", app, sandbox});
        return 0;
    }
    // One live process per root cache folder (the cache path when no root is given), as the
    // real runtime's process lock has it; with neither, the real runtime's default root is
    // shared by every host of the user, which a stand-in in a test folder cannot stand for.
    auto setting = [settings](const char* name) {
        // Looks a setting up by its name in the layout table and returns its journal text; an
        // unknown name gives an empty string.
        for (const abi::Member& member : abi::settings::MEMBERS)
            if (std::strcmp(member.name, name) == 0) return member_value(settings, member);
        return std::string();
    };
    std::string root = setting("root_cache_path");
    if (root.empty()) root = setting("cache_path");
    if (!root.empty()) {
        // 1 means the folder is now held by this process and 0 that it is in use; other values are
        // journalled as unusable. Either failure ends initialisation with 0.
        const int locked = os_lock_profile(root);
        if (locked != 1) {
            journal("initialize",
                    {"0", locked == 0 ? "cache folder in use" : "cache folder unusable", app, sandbox});
            return 0;
        }
    }
    rt().initialized = true;
    journal("initialize", {"1", "ok", app, sandbox});
    return 1;
}

TV_EXPORT int cef_browser_host_create_browser(const void* window_info, void* client, const void* url,
                                              const void* settings, void* extra_info, void* request_context) {
    start();
    std::string url_text = url != nullptr ? utf16_to_utf8_lossy(read_cef_string(url, 0)) : std::string();
    // Every refusal goes through here, so it leaves a "create_browser" line with its reason and
    // returns 0.
    auto fail = [&](const char* reason) {
        journal("create_browser",
                {"0", url_text, null_or_set(extra_info), null_or_set(request_context), reason});
        return 0;
    };
    if (window_info == nullptr || settings == nullptr) return fail("null argument");
    journal_members("window_info", window_info, abi::window_info::MEMBERS);
#if defined(_WIN32)
    uintptr_t parent = read_ptr(window_info, abi::window_info::parent_window);
    journal("window_info", {"parent_is_desktop", parent != 0 && parent == os_desktop_window() ? "1" : "0"});
#endif
    size_t size = read_size(settings, abi::browser_settings::size);
    if (size != abi::browser_settings::SIZE) {
        journal("abi_error", {"cef_browser_settings_t size", jnum(static_cast<long long>(size)),
                              jnum(static_cast<long long>(abi::browser_settings::SIZE))});
        return fail("browser settings size");
    }
    journal_members("browser_setting", settings, abi::browser_settings::MEMBERS);
    // Tested only after the structures are journalled, so a call made too early still shows what
    // the host passed.
    if (!rt().initialized) return fail("not initialized");
    note_host_object("client", client);

    using Getter = void*(TV_CB*)(void*);
    void* render_handler = nullptr;
    if (auto getter = host_slot<Getter>(client, abi::client::get_render_handler))
        render_handler = getter(client);
    note_host_object("render_handler", render_handler);
    journal("get_render_handler", {null_or_set(render_handler)});
    // The reference is given back at once; from here the pointer is only compared with null, and
    // each later callback fetches the handler again.
    if (render_handler != nullptr) release_host_object(render_handler);
    bool windowless = read_i32(window_info, abi::window_info::windowless_rendering_enabled) != 0;
    if (windowless && render_handler == nullptr) return fail("windowless without a render handler");
    if (!rt().scenario.create_browser_ok) return fail("scenario");

    Browser* b = new_browser(client, false);
    std::memcpy(b->window_info, window_info, sizeof b->window_info);
    std::memcpy(b->settings, settings, sizeof b->settings);
    // Copied into the browser, because the load starts at arrival, long after this call and the
    // host's string may be gone.
    b->initial_url = url != nullptr ? read_cef_string(url, 0) : std::u16string();
    int rate = read_i32(settings, abi::browser_settings::windowless_frame_rate);
    // A missing or negative rate becomes 30 paints per second.
    b->frame_rate = rate < 1 ? 30 : rate;
    // The host gets its 1 now, but on_after_created follows from a later loop call: with
    // arrival_steps 1 and g_step 5, at step 6.
    b->arrival_step = g_step + static_cast<uint64_t>(rt().scenario.arrival_steps);
    journal("create_browser",
            {"1", url_text, null_or_set(extra_info), null_or_set(request_context), b->object->info->name});
    return 1;
}

TV_EXPORT void cef_do_message_loop_work() {
    start();
    // Counted before anything else, so deadlines are compared with the number of the pass now
    // running.
    ++g_step;
    if (!rt().initialized) {
        // Noted once per process, so a host that keeps pumping outside the valid span does not
        // flood the journal.
        if (!rt().loop_error_noted)
            journal("abi_error", {"cef_do_message_loop_work outside initialize and shutdown"});
        rt().loop_error_noted = true;
        return;
    }
    uint64_t now = now_ms();
    std::vector<Browser*>& browsers = all_browsers();
    // Indexed, with the size read anew each round, because a step can create a pop-up; growth of
    // the vector would invalidate iterators.
    for (size_t i = 0; i < browsers.size(); ++i) step_browser(*browsers[i], now);
}

// Journals what is still outstanding and then ends the session. Browsers are not closed here, and
// only live ones are counted as open, not pending ones.
TV_EXPORT void cef_shutdown() {
    start();
    ++rt().shutdown_calls;
    int open = 0;
    for (Browser* b : all_browsers())
        if (b->state == BrowserState::alive) ++open;
    journal("shutdown", {jnum(rt().shutdown_calls), jnum(open), jnum(static_cast<long long>(g_step))});
    // As with command lines, the runtime's own reference is left out: 0 means the host has
    // released everything it was given, while 2 means two references are still held.
    for (RtObject* object : all_objects())
        journal("refs", {object->info->name, jnum(object->info->refs - 1)});
    journal("strings_held", {jnum(g_strings_held), jnum(g_userfree_held)});
    // Later loop calls now do no work, and create_browser refuses, until cef_initialize succeeds
    // again.
    rt().initialized = false;
    rt().shut_down = true;
    os_unlock_profile();
}

#if !defined(TV_SCRIPTED_NO_REQUEST_CREATE)
TV_EXPORT void* cef_request_create() {
    start();
    RtObject* request = make_request();
    journal("request_create", {request->info->name});
    // The host receives its own reference on top of the runtime's, so the object remains listed
    // for the count at shutdown after the host lets go.
    return give(request);
}
#endif
