// The example game (examples/game/tv_game.c) beside the real host and the scripted runtime, as a
// game developer runs it: a shipped folder with the host, the runtime and its scenario, a folder
// for the TVs' host folders, and one TV per video id. What it prints is read back from its
// summary lines; what it leaves behind is looked for.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mirq_tv/client.h"
#include "support_example_game.h"
#include "support_run.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// Playing comes a while after each load, so that a wait sees the states in between.
const char* const TV_PLAYS = "page 300 console 1 MIRQTV_PLAYING\n";
const char* const TV_REASON = "the tape is stuck";

// What the shipped folder holds besides the scenario.
enum class Shipped { all, no_host, no_runtime };

// A run folder laid out as a game ships the TV: the host and the runtime in "game", and "tvs"
// for the host folders, both apart from the run's home and temporary folders, in which the
// hosts keep their browser caches.
struct ShippedGame {
    RunFolder run{Runtime::scripted};
    fs::path shipped = run.path() / "game";
    fs::path tvs = run.path() / "tvs";

    explicit ShippedGame(const std::string& scenario, Shipped holds = Shipped::all) {
        fs::create_directory(shipped);
        fs::create_directory(tvs);
        if (holds != Shipped::no_host) fs::copy_file(run.host_path(), shipped / run.host_path().filename());
        if (holds != Shipped::no_runtime)
            fs::copy_file(scripted_runtime_path(), shipped / scripted_runtime_path().filename());
        std::ofstream(shipped / "scenario.txt") << scenario;
    }

    // `folder` receives the game's output files (the run's folder when empty).
    GameRun play(const std::vector<std::u16string>& options, const std::vector<std::u16string>& videos,
                 const fs::path& folder = {}) const {
        std::vector<std::u16string> args = options;
        args.push_back(shipped.u16string());
        args.push_back(tvs.u16string());
        args.insert(args.end(), videos.begin(), videos.end());
        return run_example_game(folder.empty() ? run.path() : folder, args, &run.environment(),
                                TV_E2E_HOST_TIMEOUT_MS);
    }

    // What the game must have removed: its host folders, its hosts' browser cache folders and,
    // on Linux, where names outlive their holders, its names.
    std::vector<std::string> left_behind(const GameRun& game) const {
        std::vector<std::string> left;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(tvs, error))
            left.push_back(entry.path().string());
#ifdef _WIN32
        const fs::path caches = run.temp();
        (void)game;  // names end with their last handle there
#else
        const fs::path caches = run.home() / ".cache";
#endif
        for (const fs::directory_entry& entry : fs::directory_iterator(caches, error))
            if (entry.path().filename().string().rfind(TV_CACHE_FOLDER_PREFIX, 0) == 0)
                left.push_back(entry.path().string());
#ifndef _WIN32
        // The game's names tell nothing of the game; those that nobody holds any more are left
        // over (the names of the other tests' games that play meanwhile are held).
        (void)game;
        for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("tv-game.", 0) != 0 && name.rfind("tvmutex.tv-game.", 0) != 0) continue;
            const int fd = open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) left.push_back(name);
            close(fd);
        }
#endif
        return left;
    }
};

std::string shown(const GameRun& game) {
    return "standard output:\n" + game.out + "standard error:\n" + game.err;
}

void expect_summaries_of(const GameRun& game, size_t tvs) {
    EXPECT_EQ(game.bad_summary, "");
    ASSERT_EQ(game.tvs.size(), tvs) << shown(game);
    for (size_t i = 0; i < tvs; ++i) EXPECT_EQ(game.tvs[i].tv, static_cast<int>(i));
}

// Three TVs play their videos. TV 0 is switched off part-way and on again from its folder, the
// last TV switches video, and all end in order, each confirmed by its own host's log.
TEST(ExampleGame, ThreeTvsPlayWhileTvZeroRestartsAndTheLastSwitchesVideo) {
    const ShippedGame game(TV_PLAYS);
    const GameRun result = game.play({u"--seconds=9", u"--switch-to=switchedTo1"},
                                     {u"firstVideo1", u"secondVideo", u"thirdVideo1"});
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.code, 0) << shown(result);
    ASSERT_NO_FATAL_FAILURE(expect_summaries_of(result, 3));
    for (const GameTv& tv : result.tvs) {
        SCOPED_TRACE("TV " + std::to_string(tv.tv));
        EXPECT_GT(tv.frames, 0);
        EXPECT_GT(tv.run_frames, 0) << "no frame from its last host";
        EXPECT_EQ(tv.exit_code, 0);
        EXPECT_EQ(tv.end, TV_OK) << "an orderly end that its own log confirms";
        EXPECT_EQ(tv.reason, TV_OK) << "a log of its own";
        EXPECT_EQ(tv.text, "");
    }
    EXPECT_EQ(result.tvs[0].runs, 2) << "TV 0 was not started again";
    EXPECT_LT(result.tvs[0].run_frames, result.tvs[0].frames) << "frames of both hosts count";
    EXPECT_GE(result.tvs[0].plays, 2) << "the second host did not play";
    EXPECT_EQ(result.tvs[1].runs, 1);
    EXPECT_EQ(result.tvs[1].video, "secondVideo");
    EXPECT_EQ(result.tvs[2].video, "switchedTo1");
    EXPECT_GE(result.tvs[2].plays, 2) << "the switched video did not play";
    EXPECT_TRUE(result.has_line("TV 0: switched off, to be switched on again")) << shown(result);
    EXPECT_TRUE(result.has_line("TV 2: switching to video switchedTo1"));
    EXPECT_TRUE(result.has_line("stopping every TV"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(game.left_behind(result), std::vector<std::string>{});
}

// Every TV's page fails with the same words. The game stops each failed TV while it serves the
// others and asks for the reason once its host has ended: each TV has the words from its own
// host's log (with one shared folder all but one would have no reason of their own), TV 0 also
// after it was started again.
TEST(ExampleGame, EveryFailedTvTellsThePagesReasonFromItsOwnHostsLog) {
    const ShippedGame game(std::string("page 300 console 0 MIRQTV_ERROR:") + TV_REASON + "\n");
    const GameRun result = game.play({u"--seconds=6"}, {u"firstVideo1", u"secondVideo", u"thirdVideo1"});
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.code, 0) << "a page's failure is the page's, not the game's: " << shown(result);
    ASSERT_NO_FATAL_FAILURE(expect_summaries_of(result, 3));
    for (const GameTv& tv : result.tvs) {
        SCOPED_TRACE("TV " + std::to_string(tv.tv));
        EXPECT_EQ(tv.reason, TV_OK);
        EXPECT_EQ(tv.text, TV_REASON);
        EXPECT_EQ(tv.end, TV_OK) << "stopped in order after the failure";
        EXPECT_EQ(tv.plays, 0);
        EXPECT_TRUE(result.has_line("TV " + std::to_string(tv.tv) + ": why: " + TV_REASON)) << shown(result);
    }
    EXPECT_EQ(result.tvs[0].runs, 2) << shown(result);
    EXPECT_EQ(game.left_behind(result), std::vector<std::string>{});
}

// Two copies of the game from one shipped folder, the second ending while the first plays on:
// its hosts' files are the first copy's too (hard links of one file, which on Windows no call can
// delete while another copy's host has its image loaded), and neither copy fails for that. Once
// both have ended nothing of either is left, without any call of theirs at the right moment.
TEST(ExampleGame, TwoCopiesFromOneShippedFolderBothEndInOrderAndLeaveNothing) {
    const ShippedGame game(TV_PLAYS);
    const fs::path second_folder = game.run.path() / "second";
    fs::create_directory(second_folder);
    GameRun first, second;
    std::thread first_copy([&] { first = game.play({u"--seconds=9"}, {u"firstVideo1", u"secondVideo"}); });
    // The second starts once the first's hosts run, and ends well before them.
    std::thread second_copy([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        second = game.play({u"--seconds=3"}, {u"thirdVideo1", u"fourthVideo"}, second_folder);
    });
    second_copy.join();
    first_copy.join();
    for (const GameRun* copy : {&second, &first}) {
        SCOPED_TRACE(copy == &first ? "the first copy" : "the second copy");
        ASSERT_TRUE(copy->ended);
        EXPECT_EQ(copy->code, 0) << shown(*copy);
        EXPECT_EQ(copy->err, "");
        ASSERT_NO_FATAL_FAILURE(expect_summaries_of(*copy, 2));
        for (const GameTv& tv : copy->tvs) EXPECT_GT(tv.frames, 0);
        EXPECT_EQ(game.left_behind(*copy), std::vector<std::string>{});
    }
}

// A bad command line is exit 2, said on standard error alone, before anything is made; a set-up
// that fails is exit 1 and leaves nothing behind. A shipped folder without the runtime is said
// of the shipped folder, before any host could name its TV's copy of it.
TEST(ExampleGame, BadCommandLinesAndFailedSetUpsEndWithTheirExitCodeAndLeaveNothing) {
    const struct {
        const char* what;
        std::vector<std::u16string> options;
        std::vector<std::u16string> videos;
        int code;
        const char* says;
        Shipped holds = Shipped::all;
    } rows[] = {
        {"too short a game", {u"--seconds=2"}, {u"firstVideo1"}, 2, "from 3 to 3600, not '2'"},
        {"a volume out of range", {u"--volume=101"}, {u"firstVideo1"}, 2, "from 0 to 100, not '101'"},
        {"an unknown option", {u"--fullscreen"}, {u"firstVideo1"}, 2, "unknown option '--fullscreen'"},
        {"no video", {}, {}, 2, "at least one video id"},
        {"no video id", {}, {u"firstVideo1", u"not a video"}, 2, "'not a video' is no video id"},
        {"no video id to switch to", {u"--switch-to=x"}, {u"firstVideo1"}, 2, "'x' is no video id"},
        {"more TVs than cache folders",
         {},
         std::vector<std::u16string>(TV_CACHE_FOLDER_LIMIT + 1, u"firstVideo1"),
         2,
         "at most 16 TVs"},
        {"no host in the shipped folder",
         {},
         {u"firstVideo1", u"secondVideo"},
         1,
         "TV 0: setting up: a file or folder that the call needs does not exist (the host executable, a "
         "working, shipped or parent folder)",
         Shipped::no_host},
        {"no runtime in the shipped folder",
         {},
         {u"firstVideo1", u"secondVideo"},
         1,
         "tv_game: no browser runtime in ",
         Shipped::no_runtime},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ShippedGame game(TV_PLAYS, row.holds);
        const GameRun result = game.play(row.options, row.videos);
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.code, row.code) << shown(result);
        EXPECT_NE(result.err.find(row.says), std::string::npos) << result.err;
        if (row.code == 2) {
            EXPECT_EQ(result.out, "");
        }
        if (row.holds == Shipped::no_runtime) {
            const std::string where =
                game.shipped.string() + ": put " + scripted_runtime_path().filename().string();
            EXPECT_NE(result.err.find(where), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find(TV_HOST_FOLDER_PREFIX), std::string::npos)
                << "a TV's folder named as the runtime's place: " << result.err;
        }
        EXPECT_EQ(game.left_behind(result), std::vector<std::string>{});
    }
    RunFolder run(Runtime::scripted);
    const GameRun help =
        run_example_game(run.path(), {u"--help"}, &run.environment(), TV_E2E_HOST_TIMEOUT_MS);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: tv_game ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const GameRun missing_folder = run_example_game(
        run.path(), {run.path().u16string(), (run.path() / "no-such-folder").u16string(), u"firstVideo1"},
        &run.environment(), TV_E2E_HOST_TIMEOUT_MS);
    EXPECT_EQ(missing_folder.code, 1) << shown(missing_folder);
    EXPECT_NE(missing_folder.err.find("TV 0: setting up: "), std::string::npos) << missing_folder.err;
}

}  // namespace
