// Test mode through the real host executable beside the scripted runtime: the host makes its
// own block, runs for a little more than ten seconds and leaves the summary and the last frame.
// The runs of the table go on at the same time, so the table costs one run's ten seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_checks.h"
#include "platform/platform.h"
#include "support_run.h"

using namespace e2e;

namespace {

using Clock = std::chrono::steady_clock;

// The page test mode shows when no test video is given.
const char* const TV_EXPECTED_TEST_PAGE =
    "data:text/html,<html><body style='margin:0;background:rgb(20,160,80);color:white;font:60px "
    "Arial'>MIRQ TV TEST<script>setInterval(()=>document.body.style.backgroundColor='rgb('+Math.floor(Date."
    "now()/100%255)+',160,80)',100)</script></body></html>";

// Still running this long after the start, whatever the start-up took: the limit counts from
// the loop's entry, which comes later.
constexpr auto TV_STILL_RUNNING_AT = std::chrono::milliseconds(9500);
// Ended by then, with a wide margin for a loaded machine.
constexpr auto TV_ENDED_BY = std::chrono::milliseconds(60000);

struct Row {
    const char* label;
    const char* scenario;
    bool browser;
    int32_t state;
};

struct TestRun {
    const Row& row;
    RunFolder& folder;
    std::unique_ptr<Child> host;
    Clock::time_point started;
};

}  // namespace

TEST(TestMode, RunsMoreThanTenSecondsAndLeavesTheSummaryAndTheLastFrame) {
    const std::vector<Row> rows = {
        // Paints that must not be stored (other size, pop-up element, no buffer) come between
        // the stored ones, so the frame count and the last stored paint differ from the
        // runtime's paint numbers.
        {"a browser that paints and plays",
         "page 300 console 1 MIRQTV_PLAYING\n"
         "at 500 paint 961 540\n"
         "at 600 paint 960 540 popup\n"
         "at 700 paint 960 540 null\n",
         true, TV_STATE_PLAYING},
        {"a browser that never arrives", "browser never\n", false, TV_STATE_IDLE},
    };
    std::vector<std::unique_ptr<RunFolder>> folders;
    std::vector<TestRun> runs;
    for (const Row& row : rows) {
        folders.push_back(std::make_unique<RunFolder>(Runtime::scripted));
        RunFolder& folder = *folders.back();
        folder.write_scenario(row.scenario);
        // Left by an earlier run, longer than what this run writes.
        folder.write_file("tv-test.json", std::string(100, 'x'));
        folder.write_file("tv-test.bgra", std::string(TV_FRAME_BYTES + 1000, '\xAB'));
        std::vector<std::u16string> args = {u"--test", u"--mapping=" + folder.unique_name("own"),
                                            u"--mutex=" + folder.unique_name("m")};
        runs.push_back({row, folder,
                        std::make_unique<Child>(folder.host_path().u16string(), args,
                                                folder.path().u16string(), &folder.environment()),
                        Clock::now()});
        ASSERT_NE(runs.back().host->process, nullptr);
    }

    std::this_thread::sleep_until(runs.back().started + TV_STILL_RUNNING_AT);
    for (TestRun& run : runs)
        EXPECT_FALSE(run.host->wait(0)) << run.row.label << ": ended before ten seconds";
    for (TestRun& run : runs) {
        const auto left = run.started + TV_ENDED_BY - Clock::now();
        const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        run.host->wait(left_ms > 0 ? static_cast<uint32_t>(left_ms) : 0);
    }

    for (TestRun& run : runs) {
        SCOPED_TRACE(run.row.label);
        ASSERT_TRUE(run.host->ended) << "still running a minute after its start";
        EXPECT_EQ(run.host->code, 0);

        const std::vector<JournalEntry> journal = run.folder.journal();
        const size_t create = index_of(journal, "create_browser");
        const size_t shutdown = index_of(journal, "shutdown");
        ASSERT_LT(create, journal.size());
        ASSERT_LT(shutdown, journal.size());
        // The loop is entered right after the create call and left after the limit.
        const uint64_t loop_ms = journal[shutdown].ms - journal[create].ms;
        EXPECT_GE(loop_ms, 9900u);
        EXPECT_LT(loop_ms, 20000u);
        EXPECT_EQ(count_of(journal, "close_browser"), run.row.browser ? 1u : 0u);
        if (run.row.browser) {
            std::vector<JournalEntry> loads = only(journal, "load_url");
            ASSERT_EQ(loads.size(), 1u);
            EXPECT_EQ(loads[0].field(1), TV_EXPECTED_TEST_PAGE);
            EXPECT_EQ(only(journal, "close_browser")[0].field(1), "1");
        }
        expect_balanced_shutdown(journal);

        const std::vector<uint32_t> paints = full_view_paints(journal);
        EXPECT_EQ(paints.empty(), !run.row.browser);
        const std::string summary = "{\"frames\":" + std::to_string(paints.size()) +
                                    ",\"state\":" + std::to_string(run.row.state) +
                                    ",\"width\":960,\"height\":540}";
        EXPECT_EQ(run.folder.read_file("tv-test.json"), summary);

        const std::string frame = run.folder.read_file("tv-test.bgra");
        ASSERT_EQ(frame.size(), TV_FRAME_BYTES);
        const std::vector<uint8_t> expected =
            paints.empty() ? std::vector<uint8_t>(TV_FRAME_BYTES, 0) : scripted_frame(paints.back());
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.end(), reinterpret_cast<const uint8_t*>(frame.data())))
            << "the frame file does not hold "
            << (paints.empty() ? std::string("zeros") : "paint " + std::to_string(paints.back()));

        HostLog log = run.folder.log();
        ASSERT_FALSE(log.messages.empty());
        EXPECT_EQ(log.messages.back(), "shutdown complete");
    }
}
