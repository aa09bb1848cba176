// In-process stand-ins for the runtime's objects and entry points, for tests that call the
// host's handlers, bridge and loop directly. Each fake records what the host asked of it and
// counts the references the host took and dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/cef_capi.h"
#include "host/frame_block.h"
#include "host/host_globals.h"

struct FakeScript {
    std::u16string code;
    std::u16string script_url;
    int start_line;
    uint32_t tick;
};

struct FakeBrowser;

struct FakeFrame {
    cef_frame_t frame;  // first: the host's pointer is the fake's address
    FakeBrowser* owner;
    bool main;
    int refs;  // references handed out and not yet dropped
};

struct FakeBrowserHost {
    cef_browser_host_t host;
    FakeBrowser* owner;
    int refs;
};

struct FakeBrowser {
    cef_browser_t browser;
    FakeBrowserHost host;
    FakeFrame main_frame;
    FakeFrame sub_frame;
    bool has_main_frame = true;
    int null_hosts = 0;  // get_host returns null this many times before it returns the host
    int get_host_calls = 0;
    int refs = 0;
    std::vector<std::u16string> loaded_urls;
    std::vector<FakeScript> scripts;
    std::vector<int> close_calls;    // force_close of each close_browser
    std::function<void()> on_close;  // runs inside close_browser
};

// A browser whose slots point at recording fakes.
std::unique_ptr<FakeBrowser> make_fake_browser();

// Hands `object` to a host callback the way the runtime does: with one reference.
cef_browser_t* pass_browser(FakeBrowser& browser);
cef_frame_t* pass_frame(FakeFrame& frame);

// The runtime's string functions and the entry points the loop calls, installed in
// globals.cef. Strings are really allocated, so leaks and double releases show.
struct FakeRuntime {
    int strings_held = 0;
    std::vector<std::u16string> strings_made;
    std::vector<std::u16string> strings_cleared;
    int shutdown_calls = 0;
    int steps = 0;
    std::function<void(int step)> on_step;  // runs inside each message-loop step
    std::function<void()> on_shutdown;      // runs inside cef_shutdown
};

FakeRuntime& fake_runtime();

// Resets HostGlobals and the fake runtime and installs the fakes.
void reset_host_for_test();

// A heap block of the real layout, with a valid header and a unique real mutex.
struct TestBlock {
    std::unique_ptr<SharedFrameBlock> block;
    std::u16string mutex_name;
    NamedMutex* mutex = nullptr;
    TestBlock();
    ~TestBlock();
};

std::u16string unique_test_name(const char* prefix);

// A tick counter and sleep that the test drives: sleep advances the counter.
struct FakeClock {
    static uint32_t now;
    static uint32_t tick() { return now; }
    static void sleep(uint32_t ms) { now += ms; }
    FakeClock(uint32_t start);
    ~FakeClock();
};
