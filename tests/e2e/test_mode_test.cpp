// Test mode through the real host executable beside the scripted runtime: the host makes its
// own block, runs for a little more than ten seconds and leaves the summary and the last frame.
// The runs of the table go on at the same time, so the table costs one run's ten seconds.
// One of them finds a block of its name already there, full of bytes: it must start afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
    bool over_old_block;  // a block of the same name, left full of non-zero bytes, is open
};

// A block someone left under the name test mode is about to use, every byte 0xFF: a stop
// request, a foreign owner, a huge frame count, a volume of -1, an unterminated video.
struct OldBlock {
    NamedMapping* mapping = nullptr;
    SharedFrameBlock* block = nullptr;
    explicit OldBlock(const std::u16string& name) {
        mapping = platform_mapping_create(name, TV_BLOCK_SIZE);
        if (mapping != nullptr)
            block = static_cast<SharedFrameBlock*>(platform_mapping_map(mapping, TV_BLOCK_SIZE));
        if (block != nullptr) std::memset(static_cast<void*>(block), 0xFF, TV_BLOCK_SIZE);
    }
    ~OldBlock() {
        if (block != nullptr) platform_mapping_unmap(block, TV_BLOCK_SIZE);
        if (mapping != nullptr) platform_mapping_close(mapping);
    }
    OldBlock(const OldBlock&) = delete;
    OldBlock& operator=(const OldBlock&) = delete;
};

struct TestRun {
    const Row& row;
    RunFolder& folder;
    std::unique_ptr<OldBlock> old_block;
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
         true, TV_STATE_PLAYING, false},
        {"a browser that never arrives", "browser never\n", false, TV_STATE_IDLE, false},
        // Held open by the test so that the name exists on Windows too when the host makes it.
        {"over a block left full of bytes", "page 300 console 1 MIRQTV_PLAYING\n", true, TV_STATE_PLAYING,
         true},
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
        const std::u16string mapping_name = folder.unique_name("own");
        std::unique_ptr<OldBlock> old_block;
        if (row.over_old_block) {
            old_block = std::make_unique<OldBlock>(mapping_name);
            ASSERT_NE(old_block->block, nullptr);
        }
        std::vector<std::u16string> args = {u"--test", u"--mapping=" + mapping_name,
                                            u"--mutex=" + folder.unique_name("m")};
        runs.push_back({row, folder, std::move(old_block),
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
        // Its cache folder is named after the host itself, so nobody would use it again: it
        // goes with the run, its lock file too.
        std::string cache;
        for (const JournalEntry& e : only(journal, "setting"))
            if (e.field(0) == "cache_path") cache = e.field(1);
        EXPECT_NE(cache.find("MIRQ-TV-Cache-" + std::to_string(run.host->pid())), std::string::npos) << cache;
        EXPECT_FALSE(std::filesystem::exists(cache)) << cache;
        EXPECT_FALSE(std::filesystem::exists(cache + ".lock")) << cache;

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

        if (run.old_block != nullptr) {
            // Nothing of the old header survived: the volume pushed is test mode's own 30.
            for (const JournalEntry& e : only(journal, "execute_java_script"))
                EXPECT_EQ(e.field(1), "window.mirqVolume=30;");
            const SharedFrameBlock& block = *run.old_block->block;
            EXPECT_EQ(block.frames, static_cast<int32_t>(paints.size()));
            EXPECT_EQ(block.owner_pid, run.host->pid());
            EXPECT_EQ(block.stop, 0);
            EXPECT_EQ(block.nav_seq, 0u);
            EXPECT_EQ(block.muted, 0);
            EXPECT_EQ(block.lang, 0);
            EXPECT_EQ(block.start, 0u);
            EXPECT_EQ(block.video[0], '\0');
        }
    }
}
