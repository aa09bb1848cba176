#include "host/run_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "allocation_seam.h"
#include "browser/browser_start.h"
#include "browser/handlers.h"
#include "fake_runtime.h"
#include "platform/platform.h"
#include "platform_test_support.h"

namespace {

// ---- The time rules ----------------------------------------------------------------------

struct TimeCase {
    const char* name;
    uint32_t start;
    uint32_t now;
    uint32_t limit;
    bool passed;
};

class TimeLimit : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeLimit, IsStrictlyMoreThanTheLimitInUnsignedArithmetic) {
    const TimeCase& c = GetParam();
    EXPECT_EQ(time_limit_passed(c.now, c.start, c.limit), c.passed);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TimeLimit,
    testing::Values(TimeCase{"exactly_10000_not_yet", 1000, 11000, 10000, false},
                    TimeCase{"10001_passed", 1000, 11001, 10000, true},
                    TimeCase{"30000_limit", 0, 30000, 30000, false},
                    TimeCase{"30001_passed", 0, 30001, 30000, true},
                    TimeCase{"wrap_exactly_limit", 0xFFFFF000u, 0xFFFFF000u + 10000u, 10000, false},
                    TimeCase{"wrap_passed", 0xFFFFF000u, 0xFFFFF000u + 10001u, 10000, true},
                    TimeCase{"no_limit_never", 0, 0xFFFFFFFFu, 0, false},
                    TimeCase{"no_time_elapsed", 5, 5, 10000, false}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST(VolumeInterval, IsStrictlyMoreThan750AcrossTheWrap) {
    EXPECT_FALSE(volume_push_due(750, 0));
    EXPECT_TRUE(volume_push_due(751, 0));
    EXPECT_FALSE(volume_push_due(0xFFFFFF00u + 750u, 0xFFFFFF00u));
    EXPECT_TRUE(volume_push_due(0xFFFFFF00u + 751u, 0xFFFFFF00u));
}

// ---- The loop against a fake runtime and an injected clock -----------------------------------------

class RunLoop : public testing::Test {
  protected:
    void SetUp() override {
        reset_host_for_test();
        init_handler_objects();
        mapping_name = unique_test_name("tv-unit-loop-block");
        mutex_name = unique_test_name("tv-unit-loop-mutex");
        mapping = platform_mapping_create(mapping_name, TV_BLOCK_SIZE);
        ASSERT_NE(mapping, nullptr);
        // The loop unmaps its own view at shutdown; the test reads through a second one.
        view = static_cast<SharedFrameBlock*>(platform_mapping_map(mapping, TV_BLOCK_SIZE));
        globals.block = static_cast<SharedFrameBlock*>(platform_mapping_map(mapping, TV_BLOCK_SIZE));
        ASSERT_NE(view, nullptr);
        ASSERT_NE(globals.block, nullptr);
        std::memset(view, 0, sizeof *view);
        view->magic = TV_BLOCK_MAGIC;
        view->width = TV_WIDTH;
        view->height = TV_HEIGHT;
        view->volume = 30;
        view->nav_seq = 0xFFFFFFFFu;
        std::strcpy(view->video, "tvSample001");
        globals.block_mutex = platform_mutex_create_or_open(mutex_name);
        owner = platform_process_watch(platform_process_id());
        ASSERT_NE(owner, nullptr);
        browser = make_fake_browser();
    }
    void TearDown() override {
        platform_mapping_unmap(view, TV_BLOCK_SIZE);
        platform_mapping_remove_name(mapping_name);
        platform_mutex_remove_name(mutex_name);
        globals = HostGlobals{};
    }

    // The runtime delivers the browser in step `arrival` and reports it closed in the step
    // after a close request, as it does in single-threaded mode.
    void script_runtime(int arrival, std::function<void(int step)> extra = {}) {
        browser->on_close = [this] { close_pending = true; };
        fake_runtime().on_step = [this, arrival, extra](int step) {
            if (step == arrival) on_after_created(&host_life_span_handler, pass_browser(*browser));
            if (close_pending) {
                close_pending = false;
                on_before_close(&host_life_span_handler, pass_browser(*browser));
            }
            if (extra) extra(step);
        };
    }

    int run(uint32_t auto_stop_ms) { return run_loop(auto_stop_ms, owner, mapping); }

    std::u16string mapping_name;
    std::u16string mutex_name;
    NamedMapping* mapping = nullptr;
    SharedFrameBlock* view = nullptr;
    ProcessWatch* owner = nullptr;
    std::unique_ptr<FakeBrowser> browser;
    bool close_pending = false;
};

TEST_F(RunLoop, NavigatesOnTheFirstPassAndOncePerNavSeqChangeThenClosesOnStop) {
    FakeClock clock(100000);
    script_runtime(3, [this](int step) {
        if (step == 10) {
            view->nav_seq = 5;  // several changes between two iterations make one navigation
            std::strcpy(view->video, "abcdefghijk");
            view->nav_seq = 6;
        }
        if (step == 20) std::strcpy(view->video, "ABCDEFGHIJK");  // video alone changes nothing
        if (step == 30) view->nav_seq = 2;                        // lower counts as a change too
        if (step == 40) view->stop = 1;
        if (step == 45) view->stop = 0;  // a stop cannot be withdrawn
    });
    EXPECT_EQ(run(0), 0);

    ASSERT_EQ(browser->loaded_urls.size(), 3u);
    EXPECT_NE(browser->loaded_urls[0].find(u"video=tvSample001"), std::u16string::npos);
    EXPECT_NE(browser->loaded_urls[1].find(u"video=abcdefghijk"), std::u16string::npos);
    EXPECT_NE(browser->loaded_urls[2].find(u"video=ABCDEFGHIJK"), std::u16string::npos);
    EXPECT_EQ(browser->close_calls, std::vector<int>{1});
    EXPECT_EQ(fake_runtime().steps, 41);  // the close is reported in the step after the request
    EXPECT_EQ(fake_runtime().shutdown_calls, 1);
    EXPECT_EQ(browser->refs, 0);
    EXPECT_EQ(browser->host.refs, 0);
    EXPECT_EQ(browser->main_frame.refs, 0);
    EXPECT_EQ(fake_runtime().strings_held, 0);
    EXPECT_EQ(globals.block, nullptr);
    EXPECT_EQ(view->state, TV_STATE_NAVIGATING);  // shutdown leaves the header as it is
}

TEST_F(RunLoop, FirstPassWithTheBrowserAlsoPushesTheVolume) {
    FakeClock clock(100000);
    script_runtime(1, [this](int step) {
        if (step == 1) view->stop = 0;
        if (step == 2) view->stop = 1;
    });
    run(0);
    ASSERT_EQ(browser->loaded_urls.size(), 1u);
    ASSERT_EQ(browser->scripts.size(), 1u);
    EXPECT_EQ(browser->scripts[0].code, u"window.mirqVolume=30;");
}

TEST_F(RunLoop, VolumeGoesOutStrictlyAfterEvery750Ms) {
    FakeClock clock(0xFFFFF000u);  // the counter wraps during the run
    script_runtime(1);
    run(10000);
    ASSERT_GE(browser->scripts.size(), 12u);
    for (size_t i = 1; i < browser->scripts.size(); ++i) {
        const uint32_t gap = browser->scripts[i].tick - browser->scripts[i - 1].tick;
        EXPECT_GT(gap, 750u) << i;
        EXPECT_LE(gap, 760u) << i;
    }
}

TEST_F(RunLoop, NoPushWhileTheCounterItselfReads750OrLess) {
    FakeClock clock(100);
    script_runtime(1, [this](int step) {
        if (step == 100) view->stop = 1;  // at tick 595
    });
    run(0);
    EXPECT_TRUE(browser->scripts.empty());
}

TEST_F(RunLoop, StopBeforeTheBrowserArrivesEndsAtOnceWithoutAClose) {
    FakeClock clock(5000);
    view->stop = 1;
    script_runtime(3);
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(fake_runtime().steps, 1);
    EXPECT_EQ(FakeClock::now, 5000u);  // no pause either
    EXPECT_TRUE(browser->close_calls.empty());
    EXPECT_EQ(fake_runtime().shutdown_calls, 1);
}

TEST_F(RunLoop, TestTimeLimitEndsTheWaitForABrowserThatNeverComes) {
    FakeClock clock(0xFFFFFFFFu - 3000u);
    script_runtime(-1);
    run(10000);
    // Elapsed time reaches 10000 after 2000 pauses, which is not yet a stop; the next is.
    EXPECT_EQ(fake_runtime().steps, 2002);
    EXPECT_EQ(FakeClock::now - (0xFFFFFFFFu - 3000u), 10005u);
}

TEST_F(RunLoop, TestTimeLimitClosesTheBrowser) {
    FakeClock clock(1);
    script_runtime(1);
    run(10000);
    EXPECT_EQ(browser->close_calls, std::vector<int>{1});
    EXPECT_EQ(fake_runtime().steps, 2003);
}

TEST_F(RunLoop, NoTimeLimitOutsideTestMode) {
    FakeClock clock(0);
    script_runtime(1, [this](int step) {
        if (step == 20000) view->stop = 1;  // 100 s of fake time
    });
    run(0);
    EXPECT_EQ(browser->close_calls.size(), 1u);
    EXPECT_EQ(fake_runtime().steps, 20001);
}

TEST_F(RunLoop, ABrowserThatClosesByItselfEndsTheLoop) {
    FakeClock clock(100000);
    script_runtime(1, [this](int step) {
        if (step == 4) on_before_close(&host_life_span_handler, pass_browser(*browser));
    });
    run(0);
    EXPECT_EQ(fake_runtime().steps, 4);
    EXPECT_TRUE(browser->close_calls.empty());
    EXPECT_EQ(browser->refs, 0);
}

TEST_F(RunLoop, AClosedBrowserAtEntrySkipsTheLoop) {
    FakeClock clock(100000);
    globals.browser_closed = true;
    script_runtime(1);
    run(0);
    EXPECT_EQ(fake_runtime().steps, 0);
    EXPECT_EQ(fake_runtime().shutdown_calls, 1);
}

TEST_F(RunLoop, AfterTheCloseRequestOnlyTheRuntimeRuns) {
    FakeClock clock(100000);
    browser->on_close = [] {};  // the runtime takes its time to report the close
    int closed_at = 0;
    fake_runtime().on_step = [&](int step) {
        if (step == 1) on_after_created(&host_life_span_handler, pass_browser(*browser));
        if (step == 2) view->stop = 1;
        if (step == 3) view->nav_seq = 77;
        if (step == 200) {
            closed_at = step;
            on_before_close(&host_life_span_handler, pass_browser(*browser));
        }
    };
    run(0);
    EXPECT_EQ(closed_at, 200);
    EXPECT_EQ(browser->close_calls.size(), 1u);
    EXPECT_EQ(browser->loaded_urls.size(), 1u);
    EXPECT_EQ(browser->scripts.size(), 1u);
}

// The runtime may have no host for the browser at the moment of the stop (it is still being
// set up or torn down): the close is asked for again in each later iteration, and only once
// it went out does the loop stop asking.
TEST_F(RunLoop, ACloseWithoutAHostIsRetriedUntilItGoesOutOnce) {
    FakeClock clock(100000);
    browser->null_hosts = 3;
    script_runtime(1, [this](int step) {
        if (step == 2) view->stop = 1;
    });
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(browser->get_host_calls, 4);
    EXPECT_EQ(browser->close_calls, std::vector<int>{1});
    EXPECT_EQ(fake_runtime().steps, 6);  // three refused, the close in the fifth, reported in the sixth
    EXPECT_EQ(browser->loaded_urls.size(), 1u) << "navigated while the stop was pending";
    EXPECT_EQ(browser->host.refs, 0);
    EXPECT_EQ(browser->refs, 0);
}

// A cache folder of this run alone is removed at the end. Should the removal run out of memory,
// the folder stays, a line says why, its lock is given up all the same and the run still ends
// in order: "shutdown complete" and 0, never the start-up's out-of-memory exit.
TEST_F(RunLoop, ACacheFolderRemovalThatRunsOutOfMemoryStillEndsInOrder) {
    FakeClock clock(100000);
    TempFolder temp;
    const std::filesystem::path folder = temp.path / "MIRQ-TV-Cache-7";
    std::filesystem::create_directories(folder / "Default");
    std::ofstream(folder / "Default" / "Cookies") << "x";
    ASSERT_EQ(platform_folder_lock(folder.u16string(), globals.cache_lock), FolderLockResult::taken);
    globals.cache_folder = folder.u16string();
    globals.remove_cache_folder = true;
    const std::string log_path = (temp.path / "host.log").string();
    globals.host_log = platform_open_exclusive_log(log_path.c_str());
    ASSERT_NE(globals.host_log, nullptr);

    // From the runtime's shutdown on, every allocation of this thread fails.
    fake_runtime().on_shutdown = [] { fail_allocations(true); };
    view->stop = 1;
    script_runtime(3);
    int code = -1;
    bool threw = false;
    try {
        code = run(0);
    } catch (...) {
        fail_allocations(false);
        threw = true;
    }
    fail_allocations(false);
    EXPECT_FALSE(threw);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(globals.host_log, nullptr) << "the log was closed";
    std::ifstream in(log_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    const size_t removal = log.find(" cache folder not removed (out of memory)");
    EXPECT_NE(removal, std::string::npos) << log;
    EXPECT_NE(log.find(" shutdown complete", removal), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(folder / "Default" / "Cookies"));
    FolderLock* again = nullptr;
    EXPECT_EQ(platform_folder_lock(folder.u16string(), again), FolderLockResult::taken)
        << "the lock was given up";
    platform_folder_lock_release(again, false);
}

}  // namespace
