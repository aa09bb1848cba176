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

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_checks.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "support_example_game.h"
#include "support_mounts.h"
#include "support_run.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// Playing comes a while after each load, so that a wait sees the states in between.
const char* const TV_PLAYS = "page 300 console 1 MIRQTV_PLAYING\n";
const char* const TV_REASON = "the tape is stuck";
const char* const TV_GAME_TAG = "tv-game";  // the example game's names begin with it

// The runtime's files besides its library (docs/deploy-windows.md lists the Windows ones).
#ifdef _WIN32
const char* const TV_RUNTIME_FILES[] = {"chrome_elf.dll",
                                        "d3dcompiler_47.dll",
                                        "libEGL.dll",
                                        "libGLESv2.dll",
                                        "vk_swiftshader.dll",
                                        "vk_swiftshader_icd.json",
                                        "vulkan-1.dll",
                                        "snapshot_blob.bin",
                                        "v8_context_snapshot.bin",
                                        "resources.pak",
                                        "chrome_100_percent.pak",
                                        "chrome_200_percent.pak",
                                        "icudtl.dat",
                                        "en-US.pak"};
#else
const char* const TV_RUNTIME_FILES[] = {"libEGL.so",
                                        "libGLESv2.so",
                                        "libvk_swiftshader.so",
                                        "vk_swiftshader_icd.json",
                                        "libvulkan.so.1",
                                        "snapshot_blob.bin",
                                        "v8_context_snapshot.bin",
                                        "resources.pak",
                                        "chrome_100_percent.pak",
                                        "chrome_200_percent.pak",
                                        "icudtl.dat",
                                        "en-US.pak"};
#endif

// What the shipped folder holds besides the scenario.
enum class Shipped { all, no_host, no_runtime };

// Where the hosts may keep their browser caches besides HOME and the temporary folder: on Linux
// also XDG_RUNTIME_DIR and XDG_CACHE_HOME, each a private folder of the run's own.
enum class Places { home_and_temp, xdg_too };

// A run folder laid out as a game ships the TV: the host and the runtime's files in "game", and "tvs"
// for the host folders, both apart from the run's home and temporary folders, in which the
// hosts keep their browser caches. As root on Linux the run's processes get a /dev/shm of their
// own, so that every name of the game's tag there is this run's.
struct ShippedGame {
#ifndef _WIN32
    PrivateMounts mounts;
    bool own_shm = geteuid() == 0 && mounts.ready() &&
                   mounts.mount_tmpfs("/dev/shm", PrivateMounts::Kind::shared_memory);
#endif
    RunFolder run{Runtime::scripted};
    fs::path shipped = run.path() / "game";
    fs::path tvs = run.path() / "tvs";
    std::set<std::string> shipped_files;

    explicit ShippedGame(const std::string& scenario, Shipped holds = Shipped::all,
                         Places places = Places::home_and_temp) {
        fs::create_directory(shipped);
        fs::create_directory(tvs);
        if (holds != Shipped::no_host) fs::copy_file(run.host_path(), shipped / run.host_path().filename());
        if (holds != Shipped::no_runtime) {
            fs::copy_file(scripted_runtime_path(), shipped / scripted_runtime_path().filename());
            // The rest of the runtime's files, as a release lays them out beside the host (their
            // bytes stand in: the scripted runtime loads none of them).
            for (const char* name : TV_RUNTIME_FILES) std::ofstream(shipped / name) << name << '\n';
        }
        std::ofstream(shipped / "scenario.txt") << scenario;
        for (const fs::directory_entry& entry : fs::directory_iterator(shipped))
            shipped_files.insert(entry.path().filename().string());
#ifndef _WIN32
        if (places == Places::xdg_too) {
            for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
                const fs::path folder = run.path() / name;
                fs::create_directory(folder);
                fs::permissions(folder, fs::perms::owner_all);
                environment_set(run.environment(), name, folder.string());
            }
        }
#else
        (void)places;  // the Windows hosts keep their caches in the temporary folder alone
#endif
    }

    std::vector<std::u16string> arguments(const std::vector<std::u16string>& options,
                                          const std::vector<std::u16string>& videos) const {
        std::vector<std::u16string> args = options;
        args.push_back(shipped.u16string());
        args.push_back(tvs.u16string());
        args.insert(args.end(), videos.begin(), videos.end());
        return args;
    }

    // `folder` receives the game's output files (the run's folder when empty).
    GameRun play(const std::vector<std::u16string>& options, const std::vector<std::u16string>& videos,
                 const fs::path& folder = {}) const {
        return run_example_game(folder.empty() ? run.path() : folder, arguments(options, videos),
                                &run.environment(), TV_E2E_HOST_TIMEOUT_MS);
    }

    // A copy that runs while the test goes on; its output files go to a folder `name` of the run.
    std::unique_ptr<GameCopy> copy(const char* name, const std::vector<std::u16string>& options,
                                   const std::vector<std::u16string>& videos, bool crashable = false,
                                   const std::vector<std::u16string>& wrapper = {}) const {
        const fs::path folder = run.path() / name;
        fs::create_directories(folder);
        return std::make_unique<GameCopy>(folder, arguments(options, videos), &run.environment(), crashable,
                                          wrapper);
    }

    // The hosts that play: those that have painted a second's frames (and the page said it
    // plays after a third of one), one per host folder, by their process ids, from the scripted
    // runtime's journal in each folder.
    std::vector<uint32_t> playing_hosts() const {
        std::vector<uint32_t> hosts;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(tvs, error)) {
            std::ifstream in(entry.path() / "journal.txt", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::vector<JournalEntry> journal = parse_journal(text.str());
            const size_t paints =
                static_cast<size_t>(std::count_if(journal.begin(), journal.end(), e2e::is_full_view_paint));
            if (paints >= 24) hosts.push_back(journal.front().pid);
        }
        return hosts;
    }

    // Everything that the game's copies made and left, each named with what it is: in the hosts'
    // parent every entry (host folders, folders set aside, anything else); in every place a host
    // could keep a browser cache the cache folders, their lock files, the owner markers and the
    // one-off folders (in /tmp those of `owners`, the copies' process ids); what was added to the
    // shipped folder; and on Linux the block and mutex names of the game's tag.
    std::vector<std::string> leftovers(const std::vector<uint32_t>& owners = {}) const {
        std::vector<std::string> left;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(tvs, error)) {
            const std::string name = entry.path().filename().string();
            const char* what = name.rfind(TV_HOST_FOLDER_PREFIX "aside-", 0) == 0 ? "set-aside folder"
                               : name.rfind(TV_HOST_FOLDER_PREFIX, 0) == 0        ? "host folder"
                                                                                  : "entry";
            left.push_back(std::string(what) + " " + entry.path().string());
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(shipped, error))
            if (shipped_files.count(entry.path().filename().string()) == 0)
                left.push_back("new in the shipped folder: " + entry.path().string());
        std::vector<fs::path> places = {run.temp()};
#ifndef _WIN32
        places.push_back(run.home() / ".cache");
        for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            if (const std::optional<std::string> value = environment_get(run.environment(), variable))
                places.push_back(*value);
#endif
        for (const fs::path& place : places) {
            for (const fs::directory_entry& entry : fs::directory_iterator(place, error)) {
                const std::string name = entry.path().filename().string();
                const bool cache = name.rfind(TV_CACHE_FOLDER_PREFIX, 0) == 0;
                if (!cache && name.rfind(TV_ONE_OFF_FOLDER_PREFIX, 0) != 0) continue;
                const char* what = !cache ? "one-off folder"
                                   : name.size() > 5 && name.substr(name.size() - 5) == ".lock" ? "lock file"
                                   : name.size() > 6 && name.substr(name.size() - 6) == ".owner"
                                       ? "owner marker"
                                       : "cache folder";
                left.push_back(std::string(what) + " " + entry.path().string());
            }
        }
#ifndef _WIN32
        for (const fs::directory_entry& entry : fs::directory_iterator("/tmp", error)) {
            const std::string name = entry.path().filename().string();
            for (uint32_t owner : owners)
                if (name.rfind(TV_ONE_OFF_FOLDER_PREFIX + std::to_string(owner) + "-", 0) == 0)
                    left.push_back("one-off folder " + entry.path().string());
        }
        const std::string block = std::string(TV_GAME_TAG) + ".";
        const std::string mutex = "tvmutex." + block;
        for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm", error)) {
            const std::string name = entry.path().filename().string();
            const bool is_block = name.rfind(block, 0) == 0;
            if (!is_block && name.rfind(mutex, 0) != 0) continue;
            if (!own_shm) {
                // Beside the other tests' games (the names tell nothing of their game) only the
                // names that nobody holds any more are left over.
                const int fd = open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
                if (fd < 0) continue;
                const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
                close(fd);
                if (held) continue;
            }
            left.push_back(std::string(is_block ? "block name " : "mutex name ") + entry.path().string());
        }
#else
        (void)owners;  // names end with their last handle there, and no one-off folder goes to /tmp
#endif
        std::sort(left.begin(), left.end());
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
    EXPECT_EQ(game.leftovers({result.pid}), std::vector<std::string>{});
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
    EXPECT_EQ(game.leftovers({result.pid}), std::vector<std::string>{});
}

// What a row of the table below did with its copies of the game.
struct Played {
    struct Copy {
        std::string what;
        GameRun run;
        size_t tvs;
    };
    std::vector<Copy> ended;              // copies that ended by themselves, each to end in order
    std::vector<uint32_t> crashed_hosts;  // the hosts of a copy that crashed, to end by themselves
    std::vector<uint32_t> owners;         // the copies' process ids, where this side knows them
    std::string skipped;                  // why the row could not be played here
};

void wait_until_playing(const ShippedGame& game, size_t hosts) {
    ASSERT_TRUE(wait_until([&] { return game.playing_hosts().size() >= hosts; }))
        << game.playing_hosts().size() << " of " << hosts << " hosts play";
}

// Two copies from one shipped folder, the second ending while the first plays on: its hosts'
// files are the first copy's too (hard links of one file, which on Windows no call can delete
// while another copy's host has its image loaded), and neither copy fails for that.
void two_copies_one_ending_first(const ShippedGame& game, Played& played) {
    const std::unique_ptr<GameCopy> first =
        game.copy("first", {u"--seconds=9"}, {u"firstVideo1", u"secondVideo"});
    ASSERT_NO_FATAL_FAILURE(wait_until_playing(game, 2));
    const std::unique_ptr<GameCopy> second =
        game.copy("second", {u"--seconds=3"}, {u"thirdVideo1", u"fourthVideo"});
    played.owners = {first->pid(), second->pid()};
    played.ended.push_back({"the second copy", second->wait(TV_E2E_HOST_TIMEOUT_MS), 2});
    EXPECT_TRUE(first->running()) << "the first copy ended before the second";
    played.ended.push_back({"the first copy", first->wait(TV_E2E_HOST_TIMEOUT_MS), 2});
}

// A copy killed while its TVs play, and the next started at once, while the killed copy's hosts
// still hold what it made: they end by themselves, and the next copy's last close takes the rest.
void killed_mid_play_and_the_next_at_once(const ShippedGame& game, Played& played) {
    const std::unique_ptr<GameCopy> killed =
        game.copy("killed", {u"--seconds=120"}, {u"firstVideo1", u"secondVideo"}, true);
    ASSERT_NO_FATAL_FAILURE(wait_until_playing(game, 2));
    played.crashed_hosts = game.playing_hosts();
    played.owners.push_back(killed->pid());
    ASSERT_TRUE(killed->crash());
    const std::unique_ptr<GameCopy> next =
        game.copy("next", {u"--seconds=4"}, {u"thirdVideo1", u"fourthVideo"});
    played.owners.push_back(next->pid());
    played.ended.push_back({"the next copy", next->wait(TV_E2E_HOST_TIMEOUT_MS), 2});
    const GameRun crashed = killed->wait(TV_E2E_HOST_TIMEOUT_MS);
    EXPECT_TRUE(crashed.ended);
    EXPECT_EQ(crashed.tvs.size(), 0u) << "the killed copy ran to its end";
}

#ifndef _WIN32
// A copy in a pid namespace of its own (as in a container), whose process ids mean nothing here
// and ours nothing there, does its clean-ups at its start and at its last close while a copy
// outside plays: it takes nothing of the live copy's, whose TVs play on and whose TV 0, switched
// off and on meanwhile, starts again from its folder. With `same_id` the copy in the namespace
// has the live copy's process id there, and so the names of its cache folders.
void clean_ups_from_another_pid_namespace(const ShippedGame& game, Played& played, bool same_id) {
    const fs::path unshare = "/usr/bin/unshare";
    if (geteuid() != 0 || !fs::exists(unshare)) {
        played.skipped = "only root may make a pid namespace here, with " + unshare.string();
        return;
    }
    const std::unique_ptr<GameCopy> live =
        game.copy("live", {u"--seconds=12"}, {u"firstVideo1", u"secondVideo"});
    ASSERT_NO_FATAL_FAILURE(wait_until_playing(game, 2));
    const uint32_t id = live->pid();
    played.owners.push_back(id);
    std::vector<std::u16string> wrapper = {unshare.u16string(), u"--pid", u"--fork", u"--kill-child",
                                           u"--mount-proc"};
    if (same_id) {
        // The namespace's first process makes the next id there the live copy's, then starts it.
        const std::string start =
            "echo " + std::to_string(id - 1) + " > /proc/sys/kernel/ns_last_pid && \"$0\" \"$@\"; true";
        wrapper.insert(wrapper.end(), {u"/bin/sh", u"-c", u16(start)});
    }
    const std::unique_ptr<GameCopy> elsewhere =
        game.copy("elsewhere", {u"--seconds=3"}, {u"thirdVideo1"}, false, wrapper);
    if (same_id) {
        EXPECT_EQ(elsewhere->pid(), id) << "the copy in the namespace has another id";
    }
    const GameRun other = elsewhere->wait(TV_E2E_HOST_TIMEOUT_MS);
    EXPECT_EQ(other.out.find("took back what earlier runs left"), std::string::npos)
        << "the copy in the namespace took what the live copy holds:\n"
        << other.out;
    played.ended.push_back({"the copy in a pid namespace of its own", other, 1});
    EXPECT_TRUE(live->running()) << "the live copy ended before the one in the namespace";
    const GameRun playing = live->wait(TV_E2E_HOST_TIMEOUT_MS);
    if (!playing.tvs.empty()) {
        EXPECT_EQ(playing.tvs[0].runs, 2) << "TV 0 was not switched on again";
        EXPECT_GT(playing.tvs[0].run_frames, 0) << "TV 0's second host showed nothing";
        EXPECT_GE(playing.tvs[0].plays, 2) << "TV 0's second host did not play";
    }
    played.ended.push_back({"the live copy", playing, 2});
}
#endif

// Copies of the game as players run them, from one shipped folder laid out as a release is, each
// row with places of its own: once every copy has ended (and the hosts of one that crashed have
// ended), nothing that any of them made is left, without any call of theirs at the right moment:
// no host folder or folder set aside, no cache folder, lock file, owner marker or one-off folder,
// no block or mutex name.
TEST(ExampleGame, NothingAnyCopyMadeIsLeftOnceTheLastCopyHasEnded) {
    const struct {
        const char* what;
        Places places;
        void (*play)(const ShippedGame&, Played&);
    } rows[] = {
        {"two copies at once, one ending first", Places::home_and_temp, two_copies_one_ending_first},
        {"a copy killed mid-play, another started at once", Places::xdg_too,
         killed_mid_play_and_the_next_at_once},
#ifndef _WIN32
        {"clean-ups from another pid namespace beside a live copy", Places::home_and_temp,
         [](const ShippedGame& game, Played& played) {
             clean_ups_from_another_pid_namespace(game, played, false);
         }},
        {"clean-ups from another pid namespace, with the live copy's id there", Places::xdg_too,
         [](const ShippedGame& game, Played& played) {
             clean_ups_from_another_pid_namespace(game, played, true);
         }},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ShippedGame game(TV_PLAYS, Shipped::all, row.places);
        Played played;
        row.play(game, played);
        if (!played.skipped.empty()) {
            std::printf("row '%s' not played: %s\n", row.what, played.skipped.c_str());
            continue;
        }
        for (const Played::Copy& copy : played.ended) {
            SCOPED_TRACE(copy.what);
            ASSERT_TRUE(copy.run.ended);
            EXPECT_EQ(copy.run.code, 0) << shown(copy.run);
            EXPECT_EQ(copy.run.err, "");
            ASSERT_NO_FATAL_FAILURE(expect_summaries_of(copy.run, copy.tvs));
            for (const GameTv& tv : copy.run.tvs) {
                EXPECT_GT(tv.frames, 0) << "TV " << tv.tv;
                EXPECT_EQ(tv.end, TV_OK) << "TV " << tv.tv << ": an orderly end that its own log confirms";
            }
        }
        for (uint32_t host : played.crashed_hosts) {
            ProcessWatch* watch = platform_process_watch(host);
            if (watch == nullptr) continue;  // ended and gone already
            EXPECT_TRUE(wait_until([&] { return platform_process_ended(watch); }))
                << "the crashed copy's host " << host << " runs on";
            platform_process_watch_close(watch);
        }
        EXPECT_EQ(game.leftovers(played.owners), std::vector<std::string>{});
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
        EXPECT_EQ(game.leftovers({result.pid}), std::vector<std::string>{});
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
