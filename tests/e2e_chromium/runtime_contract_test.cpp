// The Chromium runtime loaded in-process, called the way a host calls the real runtime: the
// refusals CEF makes, and the order and content of what it reports, which the host's own
// tests cannot reach because the host always passes good arguments.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/cef_capi.h"
#include "chromium_run.h"
#include "platform/platform.h"
#include "test_paths.h"

namespace {

// Holds the runtime's exported C functions, looked up by name after loading rather than linked.
// The pointers are null until load() has succeeded.
struct RuntimeLibrary {
    Library* library = nullptr;
    cef_execute_process_fn execute_process = nullptr;
    cef_initialize_fn initialize = nullptr;
    cef_browser_host_create_browser_fn create_browser = nullptr;
    cef_do_message_loop_work_fn work = nullptr;
    cef_shutdown_fn shutdown = nullptr;
    cef_string_utf16_set_fn string_set = nullptr;
    cef_string_utf16_clear_fn string_clear = nullptr;

    // Returns true only when the library is loaded and all seven functions were found, so callers
    // can then use the pointers without checking them one by one. Each test calls it again, which
    // simply assigns the same members anew.
    bool load() {
        library = platform_load_library(chromium_runtime_path().u16string());
        if (library == nullptr) return false;
        const auto dlsym = [](Library* from, const char* name) {
            return platform_library_symbol(from, name);
        };
        // The lookup gives an untyped address and the cast is not checked by the compiler, so the
        // name in the string and the function type must be changed together.
        execute_process = reinterpret_cast<cef_execute_process_fn>(dlsym(library, "cef_execute_process"));
        initialize = reinterpret_cast<cef_initialize_fn>(dlsym(library, "cef_initialize"));
        create_browser = reinterpret_cast<cef_browser_host_create_browser_fn>(
            dlsym(library, "cef_browser_host_create_browser"));
        work = reinterpret_cast<cef_do_message_loop_work_fn>(dlsym(library, "cef_do_message_loop_work"));
        shutdown = reinterpret_cast<cef_shutdown_fn>(dlsym(library, "cef_shutdown"));
        string_set = reinterpret_cast<cef_string_utf16_set_fn>(dlsym(library, "cef_string_utf16_set"));
        string_clear = reinterpret_cast<cef_string_utf16_clear_fn>(dlsym(library, "cef_string_utf16_clear"));
        return execute_process && initialize && create_browser && work && shutdown && string_set &&
               string_clear;
    }

    // Turns each char into one UTF-16 unit, which is right for ASCII only: a two-byte UTF-8
    // character would become two wrong units. The caller owns the result and must hand it to
    // string_clear.
    cef_string_t text(const std::string& value) const {
        const std::u16string wide(value.begin(), value.end());
        cef_string_t out{};
        // The last argument, 1, asks for a copy; without it the result would point into `wide`,
        // which is gone once this function returns.
        string_set(wide.data(), wide.size(), &out, 1);
        return out;
    }
};

// Global because the CEF callbacks are plain C functions without a user pointer, and
// on_command_line needs the string functions from here.
RuntimeLibrary the_runtime;

#ifdef _WIN32
cef_main_args_t main_args(char**) {
    return cef_main_args_t{nullptr};  // the runtime reads the process's own command line
}
#else
// The count is fixed at 1, so the runtime is told of the program name alone. The struct keeps the
// caller's pointer, so argv has to stay alive while the struct is in use.
cef_main_args_t main_args(char** argv) {
    return cef_main_args_t{1, argv};
}
#endif

// Keeps the low byte of each unit, so it is exact for ASCII but lossy beyond it: U+0141 would come
// out as 'A' (0x41). Null gives an empty string. Use Seen::consoles where the units matter.
std::string narrow(const cef_string_t* text) {
    std::string out;
    for (size_t i = 0; text != nullptr && i < text->length; ++i)
        out.push_back(static_cast<char>(text->str[i]));
    return out;
}

std::string narrow_units(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) {
        // The longest output is a six-character escape and its terminator, seven bytes in all.
        char hex[8];
        std::snprintf(hex, sizeof hex, unit < 0x80 ? "%c" : "\\u%04x", static_cast<unsigned>(unit));
        out += hex;
    }
    return out;
}

// What the runtime reported, in order.
struct Seen {
    // Counted by both getters, the one that returns a handler and the one that returns null.
    int render_handler_asked = 0;
    int view_rect_asked = 0;
    int command_line_hooks = 0;
    // Starts as "unset" so that a hook that never ran can be told from one that ran with the empty
    // process type of the browser process.
    std::string process_type = "unset";
    // Null until on_after_created has come, which is what the waits in the tests look for.
    cef_browser_t* browser = nullptr;
    int paints = 0;
    int paint_width = 0;
    int paint_height = 0;
    bool closed = false;
    int load_ends = 0;
    int last_status = -1;
    // The latest message only, narrowed to bytes; each new message overwrites it.
    std::string console;
    std::vector<std::u16string> consoles;  // every message, unit for unit
};

// The callbacks write here and the pump conditions read it. Tests that start a browser assign a
// fresh Seen before initialize, because the command line hook already counts during that call.
Seen seen;

// The CEF objects below are globals that live as long as the process, so references need no
// counting. no_release returns 0, which in CEF means that the object was not destroyed.
void CEF_CALLBACK no_add_ref(cef_base_ref_counted_t*) {}
int CEF_CALLBACK no_release(cef_base_ref_counted_t*) {
    return 0;
}
int CEF_CALLBACK one_ref(cef_base_ref_counted_t*) {
    return 1;
}

// Zeroing comes first, since it would wipe the size and the function pointers set after it.
// Callbacks left null count as not implemented in CEF, and `size` tells the runtime which struct
// layout the caller was built with. T must be a plain C struct with `base` as its CEF base.
template <class T>
void fill_base(T& object) {
    std::memset(&object, 0, sizeof object);
    object.base.size = sizeof(T);
    object.base.add_ref = &no_add_ref;
    object.base.release = &no_release;
    object.base.has_one_ref = &one_ref;
    object.base.has_at_least_one_ref = &one_ref;
}

// These have static storage because the runtime may hold pointers to them after initialize or
// create_browser returns, and the reference functions above would not keep a local object alive.
cef_app_t app;
cef_client_t client;
cef_client_t client_without_render_handler;
cef_render_handler_t render_handler;
cef_life_span_handler_t life_span_handler;
cef_load_handler_t load_handler;
cef_display_handler_t display_handler;

// Appends a switch whose arrival can be checked from outside:
// DeliversTheBrowserAndItsEventsLikeCef looks for it in the runtime's trace log. The name is this
// function's own string, so it is cleared here after the call.
void CEF_CALLBACK on_command_line(cef_app_t*, const cef_string_t* process_type,
                                  cef_command_line_t* command_line) {
    ++seen.command_line_hooks;
    seen.process_type = narrow(process_type);
    cef_string_t name = the_runtime.text("disable-gpu-compositing");
    command_line->append_switch(command_line, &name);
    the_runtime.string_clear(&name);
}

cef_render_handler_t* CEF_CALLBACK get_render_handler(cef_client_t*) {
    ++seen.render_handler_asked;
    return &render_handler;
}

// Used by client_without_render_handler to provoke the refusal of a windowless browser; it still
// counts, so the test can see that the runtime asked.
cef_render_handler_t* CEF_CALLBACK get_no_render_handler(cef_client_t*) {
    ++seen.render_handler_asked;
    return nullptr;
}

cef_life_span_handler_t* CEF_CALLBACK get_life_span_handler(cef_client_t*) {
    return &life_span_handler;
}
cef_load_handler_t* CEF_CALLBACK get_load_handler(cef_client_t*) {
    return &load_handler;
}
cef_display_handler_t* CEF_CALLBACK get_display_handler(cef_client_t*) {
    return &display_handler;
}

// 640 by 360 differs on purpose from the 960 by 540 window bounds in the delivery test, so the
// size of a paint shows which of the two the runtime followed.
void CEF_CALLBACK get_view_rect(cef_render_handler_t*, cef_browser_t*, cef_rect_t* rect) {
    ++seen.view_rect_asked;
    *rect = cef_rect_t{0, 0, 640, 360};
}

void CEF_CALLBACK on_paint(cef_render_handler_t*, cef_browser_t*, cef_paint_element_type_t type, size_t,
                           const cef_rect_t*, const void* buffer, int width, int height) {
    // Popup paints have a size of their own and would overwrite the view's size in `seen`, so they
    // are left out, as are paints without pixels.
    if (type != PET_VIEW || buffer == nullptr) return;
    ++seen.paints;
    seen.paint_width = width;
    seen.paint_height = height;
}

void CEF_CALLBACK on_after_created(cef_life_span_handler_t*, cef_browser_t* browser) {
    seen.browser = browser;
}
void CEF_CALLBACK on_before_close(cef_life_span_handler_t*, cef_browser_t*) {
    seen.closed = true;
}

void CEF_CALLBACK on_load_end(cef_load_handler_t*, cef_browser_t*, cef_frame_t* frame, int status) {
    // Sub-frames report their load ends too; counting them would let a wait finish before the page
    // itself has loaded.
    if (!frame->is_main(frame)) return;
    ++seen.load_ends;
    seen.last_status = status;
}

int CEF_CALLBACK on_console_message(cef_display_handler_t*, cef_browser_t*, cef_log_severity_t,
                                    const cef_string_t* message, const cef_string_t*, int) {
    seen.console = narrow(message);
    // Built from pointer and length, so unpaired surrogates are kept as they are, and copied
    // because the message belongs to the runtime.
    seen.consoles.emplace_back(message->str, message->length);
    // 0 means not handled, so the runtime's normal console output still takes place.
    return 0;
}

// Wires the global objects together and can be repeated, as fill_base clears each one first. Run
// it before passing `app` or a client to the runtime: before that they hold no callbacks at all.
void fill_objects() {
    fill_base(app);
    app.on_before_command_line_processing = &on_command_line;
    fill_base(client);
    client.get_render_handler = &get_render_handler;
    client.get_life_span_handler = &get_life_span_handler;
    client.get_load_handler = &get_load_handler;
    client.get_display_handler = &get_display_handler;
    fill_base(client_without_render_handler);
    client_without_render_handler.get_render_handler = &get_no_render_handler;
    fill_base(render_handler);
    render_handler.get_view_rect = &get_view_rect;
    render_handler.on_paint = &on_paint;
    fill_base(life_span_handler);
    life_span_handler.on_after_created = &on_after_created;
    life_span_handler.on_before_close = &on_before_close;
    fill_base(load_handler);
    load_handler.on_load_end = &on_load_end;
    fill_base(display_handler);
    display_handler.on_console_message = &on_console_message;
}

// Runs one turn of the message loop before each check, since the awaited events are delivered by
// pumping. The condition is a plain function pointer, so a lambda passed here cannot capture and
// has to read globals such as `seen`. False means that the time ran out.
bool pump_until(bool (*condition)(), uint32_t timeout_ms) {
    return eventually(
        [&] {
            the_runtime.work();
            return condition();
        },
        timeout_ms);
}

int dtor_calls = 0;
// Only counts and frees nothing, because the text it is attached to is an array on the test's
// stack.
void counting_dtor(char16_t*) {
    ++dtor_calls;
}

// Starts the runtime and one windowless browser on `url`, as a host does, and pumps until the
// browser has arrived.
void start_browser(ChromiumRun& run, const std::string& page_url) {
    // A failed ASSERT leaves just this function, not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(the_runtime.load()) << chromium_runtime_path();
    fill_objects();
    seen = Seen{};
    char program[] = "host";
    char* argv[] = {program, nullptr};
    const cef_main_args_t args = main_args(argv);
    cef_settings_t settings{};
    settings.size = sizeof settings;
    settings.windowless_rendering_enabled = 1;
    settings.cache_path = the_runtime.text((run.folder() / "profile").string());
    ASSERT_EQ(the_runtime.initialize(&args, &settings, &app, nullptr), 1);
    the_runtime.string_clear(&settings.cache_path);
    cef_window_info_t window{};
    window.windowless_rendering_enabled = 1;
    cef_browser_settings_t browser_settings{};
    browser_settings.size = sizeof browser_settings;
    browser_settings.windowless_frame_rate = 30;
    cef_string_t url = the_runtime.text(page_url);
    ASSERT_EQ(the_runtime.create_browser(&window, &client, &url, &browser_settings, nullptr, nullptr), 1);
    the_runtime.string_clear(&url);
    // A return of 1 from create_browser only means that the request was accepted; the browser
    // itself arrives through on_after_created while the loop is pumped.
    ASSERT_TRUE(pump_until([] { return seen.browser != nullptr; }, 60000));
}

// Needs a browser in `seen`, as start_browser leaves it on success.
void close_and_shut_down(ChromiumRun& run) {
    cef_browser_host_t* host = seen.browser->get_host(seen.browser);
    // The 1 forces the close, so an unload handler in the page cannot hold it up. get_host
    // returned a reference owned by the caller, hence the release that follows.
    host->close_browser(host, 1);
    host->base.release(&host->base);
    // CEF wants its browsers closed before cef_shutdown, so the loop is pumped until
    // on_before_close has come.
    EXPECT_TRUE(pump_until([] { return seen.closed; }, 30000));
    the_runtime.shutdown();
    EXPECT_TRUE(run.processes_left().empty()) << "Chromium still runs after cef_shutdown returned";
}

}  // namespace

TEST(ChromiumRuntime, RefusesWhatCefRefuses) {
    ASSERT_TRUE(the_runtime.load()) << chromium_runtime_path();
    fill_objects();
    char program[] = "host";
    char* argv[] = {program, nullptr};
    const cef_main_args_t args = main_args(argv);
    // With no process type on the command line this is the browser process, for which
    // cef_execute_process returns -1 at once instead of running a child process.
    EXPECT_EQ(the_runtime.execute_process(&args, &app, nullptr), -1);

    cef_settings_t settings{};
    settings.size = sizeof settings;
    settings.windowless_rendering_enabled = 1;
    EXPECT_EQ(the_runtime.initialize(nullptr, &settings, &app, nullptr), 0);
    EXPECT_EQ(the_runtime.initialize(&args, nullptr, &app, nullptr), 0);
    // 236 is the size on one target and must fail on the other.
    for (size_t size :
         {sizeof settings - 4, sizeof settings + 8, sizeof settings == 236 ? size_t{400} : size_t{236}}) {
        // If the struct has 236 bytes, the sizes tried are 232, 244 and 400; on a target with
        // another size the third is 236. The condition keeps the third value from being the right
        // one, which would let initialize go ahead.
        settings.size = size;
        EXPECT_EQ(the_runtime.initialize(&args, &settings, &app, nullptr), 0) << "settings size " << size;
    }
    EXPECT_EQ(seen.command_line_hooks, 0) << "a refused initialize must not get as far as the command line";

    cef_window_info_t window{};
    window.windowless_rendering_enabled = 1;
    cef_browser_settings_t browser_settings{};
    browser_settings.size = sizeof browser_settings;
    cef_string_t url = the_runtime.text("about:blank");
    EXPECT_EQ(the_runtime.create_browser(&window, &client, &url, &browser_settings, nullptr, nullptr), 0)
        << "no browser before initialize";
    // The string stays the caller's even when the call was refused, so it is cleared on this path
    // too.
    the_runtime.string_clear(&url);

    // cef_string_utf16_set clears what the output held first, with its destructor.
    cef_string_t text{};
    char16_t held[] = u"old";
    text.str = held;
    text.length = 3;
    // Marks the held text as owned, so that string_set has a destructor to call before it replaces
    // the pointer.
    text.dtor = &counting_dtor;
    const char16_t fresh[] = u"new text";
    // 8 is the number of units in "new text" without the terminator.
    EXPECT_EQ(the_runtime.string_set(fresh, 8, &text, 1), 1);
    EXPECT_EQ(dtor_calls, 1);
    ASSERT_EQ(text.length, 8u);
    EXPECT_EQ(std::u16string(text.str, text.length), u"new text");
    // The copy has a terminator after its counted length, at index 8, so it can also be read as a
    // C string.
    EXPECT_EQ(text.str[8], 0);
    // Clearing must reset pointer, length and destructor together; a destructor left behind could
    // free the same text twice.
    the_runtime.string_clear(&text);
    EXPECT_EQ(text.str, nullptr);
    EXPECT_EQ(text.length, 0u);
    EXPECT_EQ(text.dtor, nullptr);
}

// One live process per profile folder, as CEF keeps it: while another holds the folder's lock
// (here the test, through the runtime's own lock file) initialisation fails before any Chromium
// starts, rather than a second Chromium handing itself over to the first.
TEST(ChromiumRuntime, RefusesAProfileFolderInUse) {
    TV_SKIP_WITHOUT_CHROMIUM();
    ChromiumRun run;
    ASSERT_TRUE(the_runtime.load()) << chromium_runtime_path();
    fill_objects();
    const std::filesystem::path profile = run.folder() / "profile";
    // The lock lies inside the profile folder, which therefore has to exist before the lock can be
    // taken.
    std::filesystem::create_directories(profile);
    FolderLock* held = nullptr;
    // The test must really hold the lock here; otherwise the refusal below would say nothing about
    // a folder in use.
    ASSERT_EQ(platform_folder_lock((profile / "runtime").u16string(), held), FolderLockResult::taken);
    char program[] = "host";
    char* argv[] = {program, nullptr};
    const cef_main_args_t args = main_args(argv);
    cef_settings_t settings{};
    settings.size = sizeof settings;
    settings.windowless_rendering_enabled = 1;
    settings.cache_path = the_runtime.text(profile.string());
    EXPECT_EQ(the_runtime.initialize(&args, &settings, &app, nullptr), 0);
    the_runtime.string_clear(&settings.cache_path);
    // Released only after initialize has returned, so the folder was in use for the whole attempt.
    platform_folder_lock_release(held, false);
    EXPECT_TRUE(run.processes_left().empty()) << "a Chromium was started on a profile in use";
}

TEST(ChromiumRuntime, DeliversTheBrowserAndItsEventsLikeCef) {
    TV_SKIP_WITHOUT_CHROMIUM();
    ASSERT_TRUE(the_runtime.load()) << chromium_runtime_path();
    fill_objects();
    seen = Seen{};
    ChromiumRun run;  // a folder for the profile, and the resolver rules
    char program[] = "host";
    char* argv[] = {program, nullptr};
    const cef_main_args_t args = main_args(argv);
    cef_settings_t settings{};
    settings.size = sizeof settings;
    settings.windowless_rendering_enabled = 1;
    settings.cache_path = the_runtime.text((run.folder() / "profile").string());
    ASSERT_EQ(the_runtime.initialize(&args, &settings, &app, nullptr), 1);
    the_runtime.string_clear(&settings.cache_path);
    // The loop has not been pumped yet, so a count of 1 shows that the hook ran within initialize.
    EXPECT_EQ(seen.command_line_hooks, 1);
    EXPECT_EQ(seen.process_type, "") << "the browser process has an empty process type";
    EXPECT_NE(run.read_file("runtime-trace.log").find("chromium argument: --disable-gpu-compositing"),
              std::string::npos)
        << "the switch the hook appended did not reach Chromium";

    cef_window_info_t window{};
    window.windowless_rendering_enabled = 1;
    window.bounds = cef_rect_t{0, 0, 960, 540};
    cef_browser_settings_t browser_settings{};
    browser_settings.size = sizeof browser_settings;
    browser_settings.windowless_frame_rate = 30;
    // The page rewrites its text every 50 ms so that new paints keep coming; a still page might
    // stop short of the three awaited below.
    cef_string_t url = the_runtime.text(
        "data:text/html,<body style='background:red'><script>"
        "console.log('hello', 1);setInterval(()=>document.body.textContent=Date.now(),50)"
        "</script>");

    // A windowless browser needs a render handler, asked for within the call.
    EXPECT_EQ(the_runtime.create_browser(&window, &client_without_render_handler, &url, &browser_settings,
                                         nullptr, nullptr),
              0);
    // Nothing has pumped the loop since initialize, so the one request must have come from inside
    // create_browser.
    EXPECT_EQ(seen.render_handler_asked, 1);
    // Eight bytes short of the real struct, to show that browser settings are checked by size as
    // well; the right size is put back before the call that must succeed.
    browser_settings.size = sizeof browser_settings - 8;
    EXPECT_EQ(the_runtime.create_browser(&window, &client, &url, &browser_settings, nullptr, nullptr), 0);
    browser_settings.size = sizeof browser_settings;

    ASSERT_EQ(the_runtime.create_browser(&window, &client, &url, &browser_settings, nullptr, nullptr), 1);
    // One string served all three calls, so it is cleared only after the last.
    the_runtime.string_clear(&url);
    EXPECT_EQ(seen.browser, nullptr) << "on_after_created came inside create_browser";

    ASSERT_TRUE(pump_until([] { return seen.browser != nullptr; }, 60000));
    EXPECT_GE(seen.view_rect_asked, 1);
    // The view is the size get_view_rect gave, not the window's bounds.
    ASSERT_TRUE(
        pump_until([] { return seen.paints >= 3 && seen.load_ends >= 1 && !seen.console.empty(); }, 60000));
    EXPECT_EQ(seen.paint_width, 640);
    EXPECT_EQ(seen.paint_height, 360);
    // A data URL has no HTTP exchange, yet its load is reported with status 200.
    EXPECT_EQ(seen.last_status, 200);
    // The page logs 'hello' and 1, but the message carries the first argument alone.
    EXPECT_EQ(seen.console, "hello");

    cef_browser_t* browser = seen.browser;
    EXPECT_EQ(browser->is_valid(browser), 1);
    cef_browser_host_t* host = browser->get_host(browser);
    host->close_browser(host, 1);
    host->base.release(&host->base);
    // Checked before the loop is pumped again: close_browser only starts the close, and
    // on_before_close follows from a later turn.
    EXPECT_FALSE(seen.closed) << "on_before_close came inside close_browser";
    ASSERT_TRUE(pump_until([] { return seen.closed; }, 30000));
    // The pointer can still be called after the close, but the browser reports itself invalid and
    // no longer hands out a main frame.
    EXPECT_EQ(browser->is_valid(browser), 0);
    EXPECT_EQ(browser->get_main_frame(browser), nullptr);
    const int paints_at_close = seen.paints;
    // Twenty more turns give a late paint the chance to show up; without them the count could not
    // have changed and the check would prove nothing.
    for (int i = 0; i < 20; ++i) the_runtime.work();
    EXPECT_EQ(seen.paints, paints_at_close) << "paints after on_before_close";

    the_runtime.shutdown();
    EXPECT_TRUE(run.processes_left().empty()) << "Chromium still runs after cef_shutdown returned";
}

// Page text is UTF-16 and may hold unpaired surrogates; the runtime hands the units over as
// they are, and a message that holds one is not lost.
TEST(ChromiumRuntime, DeliversConsoleTextUnitForUnitLoneSurrogatesIncluded) {
    TV_SKIP_WITHOUT_CHROMIUM();
    ChromiumRun run;
    // The doubled backslashes leave the escapes for the page's script to decode. The four before
    // u0041 reach the script as two, so that message holds a literal backslash followed by u0041,
    // not the letter A.
    ASSERT_NO_FATAL_FAILURE(start_browser(run,
                                          "data:text/html,<script>"
                                          "for (const m of ['a\\ud800b', '\\udc00', 'x\\ud83d\\ude00y', "
                                          "'\\ude00\\ud83d', 'caf\\u00e9 \\\\u0041', "
                                          "'\\ud800\\ud800\\udfff', 'done']) console.log(m);"
                                          "</script>"));
    // 'done' is logged last, so once it is the newest message the earlier ones have had their
    // turn, and a missing one shows in the count below.
    ASSERT_TRUE(pump_until([] { return !seen.consoles.empty() && seen.consoles.back() == u"done"; }, 60000))
        << seen.consoles.size() << " messages arrived";
    // Covers a lone high and a lone low surrogate, a true pair (x, D83D, DE00, y: four units), a
    // pair in reversed order, and a lone high surrogate directly before a valid pair.
    const std::vector<std::u16string> expected = {std::u16string{u'a', 0xD800, u'b'},
                                                  std::u16string(1, u'\xdc00'),
                                                  u"x\U0001F600y",
                                                  u"\xde00\xd83d",
                                                  u"caf\u00e9 \\u0041",
                                                  u"\xd800\xd800\xdfff",
                                                  u"done"};
    EXPECT_EQ(seen.consoles.size(), expected.size());
    // Bounded by both sizes, because the count check above does not stop the test when messages
    // are missing.
    for (size_t i = 0; i < expected.size() && i < seen.consoles.size(); ++i) {
        // Compared inside EXPECT_TRUE so that a failure prints the units through narrow_units,
        // which can show unpaired surrogates.
        EXPECT_TRUE(seen.consoles[i] == expected[i])
            << "message " << i << ": " << narrow_units(seen.consoles[i]);
    }
    close_and_shut_down(run);
}
