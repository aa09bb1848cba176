/*
 * Replaces the CEF runtime in the unit tests with objects and functions that count and record what
 * the host does. A test calls reset_host_for_test, which points the host's function table at the
 * fakes, then builds a browser with make_fake_browser and hands it over through pass_browser or
 * pass_frame. The callbacks find their fake from the CEF pointer and note calls there, while the
 * library functions record into one state object shared by the whole process. Test names, a shared
 * block with its mutex and a settable clock complete the set.
 */
#include "fake_runtime.h"

#include <cstring>

#include "platform/platform.h"

namespace {

FakeRuntime runtime_state;

template <class Fake, class Object>
Fake* fake_of(Object* object) {
    // Valid only while the CEF struct is the first member of its fake, so that both have the same
    // address. The reference callbacks below rely on the same layout, with the base at the start
    // of the CEF struct.
    return reinterpret_cast<Fake*>(object);
}

void CEF_CALLBACK browser_add_ref(cef_base_ref_counted_t* self) {
    ++reinterpret_cast<FakeBrowser*>(self)->refs;
}
// Releasing only counts and never frees: the unique_ptr from make_fake_browser owns the memory, so
// a test can still read the balance after the last release. Hosts and frames work the same way.
int CEF_CALLBACK browser_release(cef_base_ref_counted_t* self) {
    --reinterpret_cast<FakeBrowser*>(self)->refs;
    return 0;
}
void CEF_CALLBACK frame_add_ref(cef_base_ref_counted_t* self) {
    ++reinterpret_cast<FakeFrame*>(self)->refs;
}
int CEF_CALLBACK frame_release(cef_base_ref_counted_t* self) {
    --reinterpret_cast<FakeFrame*>(self)->refs;
    return 0;
}
void CEF_CALLBACK host_add_ref(cef_base_ref_counted_t* self) {
    ++reinterpret_cast<FakeBrowserHost*>(self)->refs;
}
int CEF_CALLBACK host_release(cef_base_ref_counted_t* self) {
    --reinterpret_cast<FakeBrowserHost*>(self)->refs;
    return 0;
}
int CEF_CALLBACK any_has_ref(cef_base_ref_counted_t*) {
    return 1;
}

cef_browser_host_t* CEF_CALLBACK get_host(cef_browser_t* self) {
    FakeBrowser* browser = fake_of<FakeBrowser>(self);
    ++browser->get_host_calls;
    // The first null_hosts calls fail and later ones succeed: with 2, the third call is the first
    // to return a host, and get_host_calls is then 3.
    if (browser->null_hosts > 0) {
        --browser->null_hosts;
        return nullptr;
    }
    // The returned pointer carries a reference that the caller has to release, as get_main_frame's
    // does too.
    ++browser->host.refs;
    return &browser->host.host;
}

cef_frame_t* CEF_CALLBACK get_main_frame(cef_browser_t* self) {
    FakeBrowser* browser = fake_of<FakeBrowser>(self);
    if (!browser->has_main_frame) return nullptr;
    ++browser->main_frame.refs;
    return &browser->main_frame.frame;
}

void CEF_CALLBACK close_browser(cef_browser_host_t* self, int force_close) {
    FakeBrowser* browser = fake_of<FakeBrowserHost>(self)->owner;
    // Recorded before the hook runs, so on_close already sees this call in the list.
    browser->close_calls.push_back(force_close);
    if (browser->on_close) browser->on_close();
}

// Copies the text, because the caller may clear its string right after the call. A null string or
// null buffer gives an empty one.
std::u16string text_of(const cef_string_t* text) {
    return text == nullptr || text->str == nullptr ? std::u16string()
                                                   : std::u16string(text->str, text->length);
}

void CEF_CALLBACK load_url(cef_frame_t* self, const cef_string_t* url) {
    fake_of<FakeFrame>(self)->owner->loaded_urls.push_back(text_of(url));
}

void CEF_CALLBACK execute_java_script(cef_frame_t* self, const cef_string_t* code,
                                      const cef_string_t* script_url, int start_line) {
    // The tick is stored as well, so a test with a fake clock can check when a script ran.
    fake_of<FakeFrame>(self)->owner->scripts.push_back(
        {text_of(code), text_of(script_url), start_line, platform_tick_ms()});
}

int CEF_CALLBACK is_main(cef_frame_t* self) {
    return fake_of<FakeFrame>(self)->main ? 1 : 0;
}

// Main and sub frame share one owner, so their loads and scripts land in the same lists; the
// references are counted per frame.
void init_frame(FakeFrame& frame, FakeBrowser* owner, bool main) {
    frame.frame.base.size = sizeof(cef_frame_t);
    frame.frame.base.add_ref = frame_add_ref;
    frame.frame.base.release = frame_release;
    frame.frame.base.has_one_ref = any_has_ref;
    frame.frame.base.has_at_least_one_ref = any_has_ref;
    frame.frame.load_url = load_url;
    frame.frame.execute_java_script = execute_java_script;
    frame.frame.is_main = is_main;
    frame.owner = owner;
    frame.main = main;
    frame.refs = 0;
}

void string_dtor(char16_t* text) {
    delete[] text;
}

// Frees the old value before storing the new one, so output must be zeroed or hold a valid string
// on entry. Each stored copy raises strings_held and each freed one lowers it, so a test can find
// a leak by looking for a balance other than zero.
int CEF_EXPORT_CALL fake_string_set(const char16_t* src, size_t src_len, cef_string_t* output, int copy) {
    if (output->dtor != nullptr && output->str != nullptr) {
        output->dtor(output->str);
        --runtime_state.strings_held;
    }
    if (copy == 0) return 0;  // the host always copies
    // One unit more than the length, for the terminator: three units of text allocate four, while
    // length stays 3.
    char16_t* text = new char16_t[src_len + 1];
    std::memcpy(text, src, src_len * sizeof(char16_t));
    text[src_len] = 0;
    output->str = text;
    output->length = src_len;
    output->dtor = string_dtor;
    ++runtime_state.strings_held;
    runtime_state.strings_made.emplace_back(src, src_len);
    return 1;
}

void CEF_EXPORT_CALL fake_string_clear(cef_string_t* text) {
    if (text->dtor != nullptr && text->str != nullptr) {
        // The text is copied for the record before the next line frees it.
        runtime_state.strings_cleared.emplace_back(text->str, text->length);
        text->dtor(text->str);
        --runtime_state.strings_held;
    }
    // With the fields emptied, clearing the same string again neither frees nor counts anything.
    text->str = nullptr;
    text->length = 0;
    text->dtor = nullptr;
}

void CEF_EXPORT_CALL fake_shutdown() {
    ++runtime_state.shutdown_calls;
    if (runtime_state.on_shutdown) runtime_state.on_shutdown();
}

void CEF_EXPORT_CALL fake_do_message_loop_work() {
    // Steps count from 1, so a hook can act on a given turn of the message loop.
    const int step = ++runtime_state.steps;
    if (runtime_state.on_step) runtime_state.on_step(step);
}

}  // namespace

std::unique_ptr<FakeBrowser> make_fake_browser() {
    auto browser = std::make_unique<FakeBrowser>();
    // Zeroes just the C structs, since the fakes around them also hold C++ objects that memset
    // would destroy. Callbacks not set below stay null.
    std::memset(&browser->browser, 0, sizeof browser->browser);
    std::memset(&browser->host.host, 0, sizeof browser->host.host);
    std::memset(&browser->main_frame.frame, 0, sizeof browser->main_frame.frame);
    std::memset(&browser->sub_frame.frame, 0, sizeof browser->sub_frame.frame);
    browser->browser.base.size = sizeof(cef_browser_t);
    browser->browser.base.add_ref = browser_add_ref;
    browser->browser.base.release = browser_release;
    browser->browser.base.has_one_ref = any_has_ref;
    browser->browser.base.has_at_least_one_ref = any_has_ref;
    browser->browser.get_host = get_host;
    browser->browser.get_main_frame = get_main_frame;
    browser->host.host.base.size = sizeof(cef_browser_host_t);
    browser->host.host.base.add_ref = host_add_ref;
    browser->host.host.base.release = host_release;
    browser->host.host.base.has_one_ref = any_has_ref;
    browser->host.host.base.has_at_least_one_ref = any_has_ref;
    browser->host.host.close_browser = close_browser;
    // The host and both frames keep this raw address, so the fake must stay where it is on the
    // heap. Moving the unique_ptr is fine; copying the FakeBrowser is not.
    browser->host.owner = browser.get();
    browser->host.refs = 0;
    init_frame(browser->main_frame, browser.get(), true);
    init_frame(browser->sub_frame, browser.get(), false);
    return browser;
}

// Adds the reference that goes with an object handed to a CEF callback. The receiver has to
// release it, so refs is back at its earlier value once nothing is kept.
cef_browser_t* pass_browser(FakeBrowser& browser) {
    ++browser.refs;
    return &browser.browser;
}

cef_frame_t* pass_frame(FakeFrame& frame) {
    ++frame.refs;
    return &frame.frame;
}

FakeRuntime& fake_runtime() {
    return runtime_state;
}

// The clearing must come first, or it would wipe the function pointers set after it. The state is
// assigned over in place, so references from fake_runtime stay valid but see the counters start
// again.
void reset_host_for_test() {
    globals = HostGlobals{};
    runtime_state = FakeRuntime{};
    globals.cef.cef_string_utf16_set = fake_string_set;
    globals.cef.cef_string_utf16_clear = fake_string_clear;
    globals.cef.cef_shutdown = fake_shutdown;
    globals.cef.cef_do_message_loop_work = fake_do_message_loop_work;
}

std::u16string unique_test_name(const char* prefix) {
    static unsigned counter = 0;
    // The process id keeps test programs running at once apart, and the counter keeps names apart
    // within one, as in "tv-unit-mutex-4120-1". The characters are widened one by one, so the
    // prefix must be ASCII.
    const std::string name =
        std::string(prefix) + "-" + std::to_string(platform_process_id()) + "-" + std::to_string(++counter);
    return std::u16string(name.begin(), name.end());
}

TestBlock::TestBlock() : block(new SharedFrameBlock()), mutex_name(unique_test_name("tv-unit-mutex")) {
    block->magic = TV_BLOCK_MAGIC;
    block->width = TV_WIDTH;
    block->height = TV_HEIGHT;
    mutex = platform_mutex_create_or_open(mutex_name);
}

// The handle is closed before the name is removed, so that named mutexes do not pile up between
// runs.
TestBlock::~TestBlock() {
    platform_mutex_close(mutex);
    platform_mutex_remove_name(mutex_name);
}

// Static because the clock hooks are plain functions without an object. A test may set it directly
// to jump in time, and only one FakeClock should exist at once, since the destructor of either
// would remove the hooks for both.
uint32_t FakeClock::now = 0;
FakeClock::FakeClock(uint32_t start) {
    now = start;
    platform_set_clock(&FakeClock::tick, &FakeClock::sleep);
}
FakeClock::~FakeClock() {
    platform_set_clock(nullptr, nullptr);
}
