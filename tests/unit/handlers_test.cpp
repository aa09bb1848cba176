/*
 * Drives the host's browser callbacks directly, with fake browsers and frames in place of a
 * running one, and checks what they leave in the shared block, the globals, the log and the
 * reference counts. A fixture points the globals at a fresh test block before each test and clears
 * them afterwards. Tables of cases cover load results, refused paints and render process ends,
 * while single tests cover the browser's life span, popups, the view size, a busy mutex and a null
 * block. Tests that read the log must open it before the callback runs, and reading it also closes
 * it.
 */
#include "browser/handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "browser/browser_start.h"
#include "fake_runtime.h"
#include "platform/platform.h"
#include "platform_test_support.h"

namespace {

class Handlers : public testing::Test {
  protected:
    // The globals are reset first and then pointed at this test's own block and mutex. They only
    // borrow both: test_block owns them and outlives each use, because TearDown clears the globals
    // before the fixture's members are destroyed.
    void SetUp() override {
        reset_host_for_test();
        globals.block = test_block.block.get();
        globals.block_mutex = test_block.mutex;
        browser = make_fake_browser();
    }
    void TearDown() override {
        // Closes a log the test left open, and must come before the next line, which overwrites
        // the only pointer to that file. After a test that has already read its log this does
        // nothing.
        read_log_and_close();
        globals = HostGlobals{};
    }

    // Every reference a callback argument came with must be dropped before it returns.
    void expect_arguments_released() {
        // The fakes' counts rest at 0, so a count above 0 is a reference the callback kept and one
        // below 0 is a reference dropped twice. A test in which the host keeps the browser expects
        // 1 and can't use this check.
        EXPECT_EQ(browser->refs, 0);
        EXPECT_EQ(browser->main_frame.refs, 0);
        EXPECT_EQ(browser->sub_frame.refs, 0);
    }

    // The log as a temporary file, read back whole.
    void open_log_in_memory() {
        globals.host_log = scratch_log(scratch);
        // A failed ASSERT leaves only this helper, not the test that called it. The test then runs
        // on without a log and reads back an empty string.
        ASSERT_NE(globals.host_log, nullptr);
    }
    std::string read_log_and_close() {
        std::string text;
        if (globals.host_log == nullptr) return text;
        // The handlers wrote through this same stream, so its position is at the end. Going back
        // to the start is also what the C library requires between writing and reading.
        std::rewind(globals.host_log);
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, globals.host_log)) > 0) text.append(chunk, n);
        std::fclose(globals.host_log);
        globals.host_log = nullptr;
        return text;
    }

    TempFolder scratch;
    TestBlock test_block;
    std::unique_ptr<FakeBrowser> browser;
};

// ---- Load results ----------------------------------------------------------------------------

struct LoadCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Written to the block before the callback. As the case names use the numbers, 0 is idle, 1
    // navigating, 2 loaded, 3 failed and 4 playing.
    int32_t state_before;
    bool main_frame;
    bool is_error;
    int code;  // HTTP status for a load end, error code for a load error
    int32_t state_after;
    const char* logged;  // the one log line, or "" for none; an error status adds nothing
};

// Handlers already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LoadTable : public Handlers, public testing::WithParamInterface<LoadCase> {};

// Seeds the state, sends one load end or load error, then compares the state and the log. For
// example, state 1 with status 399 ends as 2, while status 400 ends as 3.
TEST_P(LoadTable, SetsTheState) {
    const LoadCase& c = GetParam();
    globals.block->state = c.state_before;
    open_log_in_memory();
    FakeFrame& frame = c.main_frame ? browser->main_frame : browser->sub_frame;
    if (c.is_error) {
        on_load_error(&host_load_handler, pass_browser(*browser), pass_frame(frame),
                      static_cast<cef_errorcode_t>(c.code), nullptr, nullptr);
    } else {
        on_load_end(&host_load_handler, pass_browser(*browser), pass_frame(frame), c.code);
    }
    EXPECT_EQ(globals.block->state, c.state_after);
    const std::string log = read_log_and_close();
    // Looks at the first character because comparing the pointer with "" would compare addresses,
    // not text.
    if (*c.logged == '\0') {
        EXPECT_EQ(log, "");
    } else {
        // Neither the status nor an error code reaches the log.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        // The space before and the newline after pin the message to the end of its line, so a
        // status or code appended to it would fail the search.
        EXPECT_NE(log.find(std::string(" ") + c.logged + "\n"), std::string::npos) << log;
    }
    expect_arguments_released();
}

// A main frame's load end moves a state below 3 to 2 for statuses under 400 and to 3 from 400 up;
// a state of 3 or more stays, yet the line is still logged. A sub frame's load end does nothing. A
// load error is stricter: it turns even 4 into 3, from either kind of frame, except for code -3,
// which is ignored.
INSTANTIATE_TEST_SUITE_P(
    Rules, LoadTable,
    testing::Values(LoadCase{"navigating_200_loaded", 1, true, false, 200, 2, "main frame loaded"},
                    LoadCase{"navigating_404_failed", 1, true, false, 404, 3, "main frame loaded"},
                    LoadCase{"navigating_399_loaded", 1, true, false, 399, 2, "main frame loaded"},
                    LoadCase{"navigating_400_failed", 1, true, false, 400, 3, "main frame loaded"},
                    LoadCase{"status_0_loaded", 1, true, false, 0, 2, "main frame loaded"},
                    LoadCase{"negative_status_loaded", 1, true, false, -1, 2, "main frame loaded"},
                    LoadCase{"idle_200_loaded", 0, true, false, 200, 2, "main frame loaded"},
                    LoadCase{"loaded_again_by_own_status", 2, true, false, 500, 3, "main frame loaded"},
                    LoadCase{"failed_stays_failed", 3, true, false, 200, 3, "main frame loaded"},
                    LoadCase{"playing_stays_playing", 4, true, false, 200, 4, "main frame loaded"},
                    LoadCase{"negative_state_is_below_failed", -7, true, false, 200, 2, "main frame loaded"},
                    LoadCase{"out_of_range_state_stays", 9, true, false, 200, 9, "main frame loaded"},
                    LoadCase{"sub_frame_end_changes_nothing", 1, false, false, 404, 1, ""},
                    LoadCase{"aborted_changes_nothing", 2, true, true, -3, 2, ""},
                    LoadCase{"main_frame_error_fails", 2, true, true, -105, 3, "frame load failed"},
                    LoadCase{"sub_frame_error_fails_playing", 4, false, true, -2, 3, "frame load failed"},
                    LoadCase{"any_code_fails", 0, true, true, 1, 3, "frame load failed"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// With no block there is no state to compare, so the test is that both calls return and drop what
// they were given. Counts add up over the two calls, so one check at the end covers both.
TEST_F(Handlers, LoadHandlersWithoutABlockOnlyDropTheirArguments) {
    globals.block = nullptr;
    on_load_end(&host_load_handler, pass_browser(*browser), pass_frame(browser->main_frame), 200);
    on_load_error(&host_load_handler, pass_browser(*browser), pass_frame(browser->main_frame), ERR_FAILED,
                  nullptr, nullptr);
    expect_arguments_released();
}

// ---- Life span -------------------------------------------------------------------------------------

TEST_F(Handlers, AfterCreatedKeepsTheOneBrowserWithOneReference) {
    on_after_created(&host_life_span_handler, pass_browser(*browser));
    EXPECT_EQ(globals.browser, &browser->browser);
    EXPECT_EQ(browser->refs, 1);  // the host's own, until the shutdown

    // Should another browser ever arrive, the first stays and nothing leaks.
    auto second = make_fake_browser();
    on_after_created(&host_life_span_handler, pass_browser(*second));
    EXPECT_EQ(globals.browser, &browser->browser);
    EXPECT_EQ(second->refs, 0);
}

// The browser must be created first, so that the host holds its own reference. The close callback
// brings a second one and drops just that, which takes the count from 1 to 2 and back to 1.
TEST_F(Handlers, BeforeCloseSetsTheFlagAndKeepsTheReference) {
    on_after_created(&host_life_span_handler, pass_browser(*browser));
    on_before_close(&host_life_span_handler, pass_browser(*browser));
    EXPECT_TRUE(globals.browser_closed);
    EXPECT_EQ(globals.browser, &browser->browser);
    EXPECT_EQ(browser->refs, 1);
}

// A return of 1 tells CEF to cancel the popup, whether or not a user gesture caused it. The client
// is passed by address and could be replaced, so it is checked too.
TEST_F(Handlers, EveryPopupIsRefused) {
    cef_client_t* client = &host_client;
    int no_javascript_access = 0;
    for (int user_gesture : {0, 1}) {
        EXPECT_EQ(
            on_before_popup(&host_life_span_handler, pass_browser(*browser), pass_frame(browser->main_frame),
                            7, nullptr, nullptr, static_cast<cef_window_open_disposition_t>(0), user_gesture,
                            nullptr, nullptr, &client, nullptr, nullptr, &no_javascript_access),
            1);
    }
    EXPECT_EQ(client, &host_client);
    expect_arguments_released();
}

TEST_F(Handlers, ViewRectIsAlways960By540) {
    // Starts with values that differ from the expected ones in each field, so a field the callback
    // fails to write shows up.
    cef_rect_t rect = {5, 6, 7, 8};
    get_view_rect(&host_render_handler, pass_browser(*browser), &rect);
    EXPECT_EQ(rect.x, 0);
    EXPECT_EQ(rect.y, 0);
    EXPECT_EQ(rect.width, 960);
    EXPECT_EQ(rect.height, 540);
    expect_arguments_released();
}

// ---- Paints -----------------------------------------------------------------------------------------

std::vector<uint8_t> frame_filled_with(uint8_t value) {
    return std::vector<uint8_t>(TV_FRAME_BYTES, value);
}

// Reports a dirty area of one pixel whatever the buffer holds. Tests that compare further bytes
// thereby show that the whole frame is copied, not just the dirty part.
void paint(FakeBrowser& browser, cef_paint_element_type_t type, const void* buffer, int width, int height) {
    const cef_rect_t dirty = {0, 0, 1, 1};
    on_paint(&host_render_handler, pass_browser(browser), type, 1, &dirty, buffer, width, height);
}

TEST_F(Handlers, TwoAcceptedPaintsCountTwoAndLeaveTheSecondFrame) {
    auto first = frame_filled_with(0x11);
    auto second = frame_filled_with(0x22);
    // Different marks at both ends make a copy that is shifted or stops short differ from the
    // source.
    second[0] = 0x01;
    second[TV_FRAME_BYTES - 1] = 0x02;
    paint(*browser, PET_VIEW, first.data(), 960, 540);
    paint(*browser, PET_VIEW, second.data(), 960, 540);
    EXPECT_EQ(globals.block->frames, 2);
    EXPECT_EQ(std::memcmp(globals.block->pixels, second.data(), TV_FRAME_BYTES), 0);
    expect_arguments_released();
}

// Each row departs from an accepted paint, a 960 by 540 view with a buffer, in exactly one
// respect, so a drop can be put down to that one.
struct DroppedPaint {
    const char* name;
    cef_paint_element_type_t type;
    int width;
    int height;
    bool null_buffer;
};

class DroppedPaints : public Handlers, public testing::WithParamInterface<DroppedPaint> {};

TEST_P(DroppedPaints, LeaveFramesAndPixelsAlone) {
    const DroppedPaint& c = GetParam();
    // Big enough for the largest size in the table, so a wrong copy would not crash first.
    std::vector<uint8_t> buffer(961u * 541u * 4u, 0x5A);
    paint(*browser, c.type, c.null_buffer ? nullptr : buffer.data(), c.width, c.height);
    EXPECT_EQ(globals.block->frames, 0);
    // The block starts zeroed and the source is filled with 0x5A, so a copy that reached either
    // end of the frame would show here.
    EXPECT_EQ(globals.block->pixels[0], 0);
    EXPECT_EQ(globals.block->pixels[TV_FRAME_BYTES - 1], 0);
    expect_arguments_released();
}

INSTANTIATE_TEST_SUITE_P(Rules, DroppedPaints,
                         testing::Values(DroppedPaint{"wider", PET_VIEW, 961, 540, false},
                                         DroppedPaint{"lower", PET_VIEW, 960, 539, false},
                                         DroppedPaint{"taller", PET_VIEW, 960, 541, false},
                                         DroppedPaint{"popup_element", PET_POPUP, 960, 540, false},
                                         DroppedPaint{"null_buffer", PET_VIEW, 960, 540, true}),
                         [](const testing::TestParamInfo<DroppedPaint>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Handlers, PaintWithoutABlockIsDropped) {
    auto pixels = frame_filled_with(0x33);
    globals.block = nullptr;
    paint(*browser, PET_VIEW, pixels.data(), 960, 540);
    expect_arguments_released();
}

// The other holder is a thread here; a real second process holds it in the end-to-end tests.
TEST_F(Handlers, PaintsWhileTheMutexIsHeldElsewhereAreDroppedUntilItIsFree) {
    auto pixels = frame_filled_with(0x44);
    // The two flags order the threads: holding tells the test that the mutex is taken, and release
    // tells the holder to give it up.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        // Opens its own handle by name, as another process would, instead of sharing the
        // fixture's.
        NamedMutex* mutex = platform_mutex_create_or_open(test_block.mutex_name);
        ASSERT_EQ(platform_mutex_lock(mutex, 5000), LockResult::acquired);
        holding = true;
        while (!release) platform_sleep_ms(1);
        platform_mutex_unlock(mutex);
        platform_mutex_close(mutex);
    });
    while (!holding) platform_sleep_ms(1);
    // The holder lets go only after these calls have returned, so a paint that waited for the
    // mutex without a limit would hang the test here.
    for (int i = 0; i < 3; ++i) paint(*browser, PET_VIEW, pixels.data(), 960, 540);
    EXPECT_EQ(globals.block->frames, 0);
    EXPECT_EQ(globals.block->pixels[0], 0);
    release = true;
    // Setting the flag doesn't mean the mutex is free yet; only the join guarantees that the
    // unlock has happened before the next paint.
    holder.join();

    paint(*browser, PET_VIEW, pixels.data(), 960, 540);
    // The count is 1 and not 4: dropped paints are neither counted nor kept for later.
    EXPECT_EQ(globals.block->frames, 1);
    EXPECT_EQ(globals.block->pixels[0], 0x44);
    expect_arguments_released();
}

TEST_F(Handlers, FramesWrapsAtThirtyTwoBits) {
    auto pixels = frame_filled_with(0x55);
    // Starting at the largest value makes a single paint enough to cross the limit, from
    // 2147483647 to -2147483648. A plain signed increment would be undefined there.
    globals.block->frames = INT32_MAX;
    paint(*browser, PET_VIEW, pixels.data(), 960, 540);
    EXPECT_EQ(globals.block->frames, INT32_MIN);
}

// ---- Render process end --------------------------------------------------------------------------

struct TerminationCase {
    int32_t state_before;
    int status;
    const char* logged;
};

class Terminations : public Handlers, public testing::WithParamInterface<TerminationCase> {};

// Whatever the state was, even playing, it must end as failed, with exactly one log line. That
// line ends with the status in brackets, so neither the error code -1 nor the error text may
// follow it.
TEST_P(Terminations, FailTheStateAndLogHowTheProcessEnded) {
    const TerminationCase& c = GetParam();
    init_handler_objects();  // called through the object the client hands out
    globals.block->state = c.state_before;
    open_log_in_memory();
    // The text is a literal that nobody has to free, hence the null destructor; 1 is its length in
    // characters.
    const cef_string_t error_text = {const_cast<char16_t*>(u"x"), 1, nullptr};
    host_request_handler.on_render_process_terminated(&host_request_handler, pass_browser(*browser),
                                                      static_cast<cef_termination_status_t>(c.status), -1,
                                                      &error_text);
    EXPECT_EQ(globals.block->state, TV_STATE_FAILED);
    const std::string log = read_log_and_close();
    EXPECT_NE(log.find(std::string(" ") + c.logged + "\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    expect_arguments_released();
}

// Statuses 0 to 5 have their own wording. Others, such as 77 and -1, are logged as unknown but
// keep their number, so the log still tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Statuses, Terminations,
    testing::Values(TerminationCase{4, 2, "render process terminated: crashed (2)"},
                    TerminationCase{4, 3, "render process terminated: out of memory (3)"},
                    TerminationCase{2, 1, "render process terminated: killed (1)"},
                    TerminationCase{1, 0, "render process terminated: abnormal termination (0)"},
                    TerminationCase{0, 4, "render process terminated: launch failed (4)"},
                    TerminationCase{3, 5, "render process terminated: integrity failure (5)"},
                    TerminationCase{4, 77, "render process terminated: unknown (77)"},
                    TerminationCase{4, -1, "render process terminated: unknown (-1)"}),
    [](const testing::TestParamInfo<TerminationCase>& info) {
        // Test names can't contain a minus sign, so state 4 with status -1 becomes
        // state_4_status_minus_1.
        const int s = info.param.status;
        return "state_" + std::to_string(info.param.state_before) + "_status_" + (s < 0 ? "minus_" : "") +
               std::to_string(s < 0 ? -s : s);
    });

// Block, log and error text are all missing at once, so the callback has to get by without any of
// them and still release the browser.
TEST_F(Handlers, TerminationWithoutABlockOrLogOnlyDropsTheBrowser) {
    globals.block = nullptr;
    init_handler_objects();
    host_request_handler.on_render_process_terminated(&host_request_handler, pass_browser(*browser),
                                                      TS_PROCESS_CRASHED, 0, nullptr);
    expect_arguments_released();
}

}  // namespace
