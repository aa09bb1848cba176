// What a hostile client or a neighbour on the same Linux machine can do to a running host, through
// the real executable beside the scripted runtime: shrink the block under it, hand it objects
// that another user made or can reach, break the mutex, send it a termination signal, or plant
// FIFOs and symbolic links under the names of the files it writes. The host must end in order
// (exit 0, the runtime shut down, the log saying why), refuse what is not its own, and write
// nothing through a link.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_checks.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "support_example_game.h"
#include "support_mounts.h"
#include "support_run.h"
#include "test_paths.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t TV_RUNNING_TIMEOUT_MS = 30000;
// Another user's id: the tests run as root, which may give an object away.
constexpr uid_t TV_OTHER_UID = 4242;

// Applies `change` to the open object behind `path`; false when it could not be opened.
template <class F>
bool with_shm(const std::string& path, F change) {
    const int fd = shm_open(path.c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    const bool ok = change(fd);
    close(fd);
    return ok;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void wait_for_painting(ClientRun& client) {
    ASSERT_TRUE(wait_until([&] { return tv_client_frames(client.client) >= 3; }))
        << "state " << tv_client_state(client.client);
}

// Ended in order: exit 0, one shutdown with everything given back, and the log's last lines.
void expect_orderly_end(HostExit exit, const RunFolder& run, const std::string& reason) {
    ASSERT_TRUE(exit.ended) << "the host did not end";
    EXPECT_EQ(exit.code, 0);
    expect_balanced_shutdown(run.journal());
    HostLog log = run.log();
    EXPECT_TRUE(log.well_formed) << log.problem;
    EXPECT_TRUE(in_order(log.messages, {"initializing", reason, "shutdown complete"}))
        << joined(log.messages);
}

}  // namespace

// A client that shrinks the block while the host copies frames into it (the fault comes inside
// the copy, with the mutex held) or while no frame comes (the fault comes on reading `stop`), or
// that shrinks the mutex's object (the fault comes inside the lock).
TEST(HostileClient, AShrunkBlockOrMutexEndsTheRunInOrder) {
    struct Row {
        const char* label;
        bool paints;
        bool mutex;
    };
    const std::vector<Row> rows = {
        {"the block, while frames are copied", true, false},
        {"the block, while no frame comes", false, false},
        {"the mutex, while frames are copied", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunFolder run(Runtime::scripted);
        run.write_scenario(row.paints ? "" : "paints off\n");
        ClientRun client(run);
        ASSERT_TRUE(client.created());
        ASSERT_TRUE(client.start());
        if (row.paints) {
            ASSERT_NO_FATAL_FAILURE(wait_for_painting(client));
        } else {
            ASSERT_TRUE(wait_until([&] { return run.journal("on_after_created").size() == 1; }));
        }
        // From here on the test's own view of that object is gone too.
        const std::string path =
            row.mutex ? mutex_path(client.client.mutex_name) : block_path(client.client.mapping_name);
        ASSERT_TRUE(with_shm(path, [](int fd) { return ftruncate(fd, 0) == 0; }));
        if (!row.mutex) client.client.block = nullptr;

        ASSERT_NO_FATAL_FAILURE(expect_orderly_end(client.wait(TV_RUNNING_TIMEOUT_MS), run,
                                                   "shared memory shrunk by another process, shutting down"));
        EXPECT_EQ(count_of(run.journal(), "close_browser"), 1u);
        if (!row.mutex) {
            // Whatever the host held when the block went, it gave back.
            EXPECT_EQ(platform_mutex_lock(client.client.mutex, 1000), LockResult::acquired);
            platform_mutex_unlock(client.client.mutex);
        }
    }
}

// Test mode's own block shrunk by someone who opened it: the run still ends in order, removes its
// names, and leaves both result files empty, since there is nothing true left to report (an
// earlier run's results are not left to be taken for this one's).
TEST(HostileClient, AShrunkTestBlockEndsTheRunAndRemovesItsNames) {
    RunFolder run(Runtime::scripted);
    const std::u16string block = run.unique_name("own");
    const std::u16string mutex = run.unique_name("m");
    run.write_file("tv-test.json", "{\"frames\":99,\"state\":4,\"width\":960,\"height\":540}");
    // The run's own environment: a fresh HOME, so that the cache folder stays in the run.
    Child host(run.host_path().u16string(), {u"--test", u"--mapping=" + block, u"--mutex=" + mutex},
               run.path().u16string(), &run.environment());
    ASSERT_NE(host.pid(), 0u);
    ASSERT_TRUE(wait_until([&] { return run.journal("on_paint").size() >= 3; }));
    ASSERT_TRUE(with_shm(block_path(block), [](int fd) { return ftruncate(fd, 0) == 0; }));
    ASSERT_TRUE(host.wait(TV_RUNNING_TIMEOUT_MS));
    ASSERT_NO_FATAL_FAILURE(
        expect_orderly_end({true, host.code}, run, "shared memory shrunk by another process, shutting down"));
    EXPECT_FALSE(shm_exists(block_path(block)));
    EXPECT_FALSE(shm_exists(mutex_path(mutex)));
    EXPECT_EQ(run.read_file("tv-test.json"), "");
    EXPECT_EQ(fs::file_size(run.path() / "tv-test.bgra"), 0u);
    EXPECT_TRUE(
        in_order(run.log().messages, {"shared memory lost: test results left empty", "shutdown complete"}));
}

// SIGTERM and SIGINT are a stop request: the browser is closed, the runtime shut down, the log
// says which signal ended the run.
TEST(HostileClient, ATerminationSignalIsAStop) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        RunFolder run(Runtime::scripted);
        ClientRun client(run);
        ASSERT_TRUE(client.created());
        ASSERT_TRUE(client.start());
        ASSERT_NO_FATAL_FAILURE(wait_for_painting(client));
        ASSERT_EQ(kill(static_cast<pid_t>(client.host_pid()), signal), 0);
        ASSERT_NO_FATAL_FAILURE(
            expect_orderly_end(client.wait(TV_RUNNING_TIMEOUT_MS), run,
                               "signal " + std::to_string(signal) + " received, shutting down"));
        EXPECT_EQ(only(run.journal(), "close_browser").size(), 1u);
    }
}

// Objects under the client's names that another user made, that others may open, or whose mutex
// is garbage under a raised ready flag: the host refuses them before it starts anything.
TEST(HostileNeighbour, ObjectsThatAreNotTheHostsOwnAreRefused) {
    enum class Object { block, mutex };
    struct Row {
        const char* label;
        Object object;
        bool (*spoil)(int fd);
        int code;
    };
    const std::vector<Row> rows = {
        {"a block others may open", Object::block, [](int fd) { return fchmod(fd, 0666) == 0; }, 23},
        {"a block the group may read", Object::block, [](int fd) { return fchmod(fd, 0640) == 0; }, 23},
        {"a block of another user", Object::block,
         [](int fd) { return fchown(fd, TV_OTHER_UID, TV_OTHER_UID) == 0; }, 23},
        {"a mutex others may open", Object::mutex, [](int fd) { return fchmod(fd, 0666) == 0; }, 26},
        {"a mutex of another user", Object::mutex,
         [](int fd) { return fchown(fd, TV_OTHER_UID, TV_OTHER_UID) == 0; }, 26},
        {"a ready mutex over garbage", Object::mutex,
         [](int fd) {
             void* view = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             if (view == MAP_FAILED) return false;
             std::memset(view, 0xFF, sizeof(pthread_mutex_t));
             munmap(view, sizeof(pthread_mutex_t));
             return true;
         },
         26},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunFolder run(Runtime::scripted);
        ClientRun client(run);
        ASSERT_TRUE(client.created());
        const std::string path = row.object == Object::block ? block_path(client.client.mapping_name)
                                                             : mutex_path(client.client.mutex_name);
        ASSERT_TRUE(with_shm(path, row.spoil));
        ASSERT_TRUE(client.start());
        HostExit exit = client.wait();
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, row.code);
        EXPECT_TRUE(run.journal("initialize").empty());
    }
}

// Test mode under a block name or a mutex name that another user holds: refused, and what is not
// the host's own stays where it is, while what the host made is removed again.
TEST(HostileNeighbour, TestModeTakesNoForeignObjectAndRemovesWhatItMade) {
    struct Row {
        const char* label;
        bool foreign_block;
        int code;
    };
    const std::vector<Row> rows = {
        {"the block name is taken", true, 23},
        {"the mutex name is taken", false, 26},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunFolder run(Runtime::scripted);
        const std::u16string block = run.unique_name("own");
        const std::u16string mutex = run.unique_name("m");
        const std::string taken = row.foreign_block ? block_path(block) : mutex_path(mutex);
        const int fd = shm_open(taken.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, row.foreign_block ? TV_BLOCK_SIZE : 4096), 0);
        ASSERT_EQ(fchown(fd, TV_OTHER_UID, TV_OTHER_UID), 0);
        close(fd);

        HostExit exit = run.run_host({u"--test", u"--mapping=" + block, u"--mutex=" + mutex});
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, row.code);
        EXPECT_TRUE(shm_exists(taken)) << "another user's object was removed";
        struct stat st {};
        ASSERT_TRUE(with_shm(taken, [&](int f) { return fstat(f, &st) == 0; }));
        EXPECT_EQ(st.st_uid, TV_OTHER_UID);
        if (!row.foreign_block) {
            EXPECT_FALSE(shm_exists(block_path(block))) << "the host's own block was left behind";
        }
    }
}

// Test mode under the names of a game's live TV (the block and the mutex, or the block alone):
// the run initialises and uses what it found, as test mode does with any block of that name,
// but at its end it removes only the names that it made itself. The game still reaches its own
// objects by their names. Both runs go on at once.
TEST(HostileNeighbour, TestModeOnALiveGamesNamesRemovesOnlyWhatItMade) {
    struct Run {
        bool game_has_mutex;
        std::unique_ptr<RunFolder> folder;
        std::unique_ptr<ClientRun> game;
        std::u16string mutex;
        std::unique_ptr<Child> host;
    };
    std::vector<Run> runs;
    for (const bool game_has_mutex : {true, false}) {
        Run r{game_has_mutex, std::make_unique<RunFolder>(Runtime::scripted), nullptr, {}, nullptr};
        r.game = std::make_unique<ClientRun>(*r.folder);
        ASSERT_TRUE(r.game->created());
        r.mutex = game_has_mutex ? r.game->client.mutex_name : r.folder->unique_name("m");
        r.host = std::make_unique<Child>(
            r.folder->host_path().u16string(),
            std::vector<std::u16string>{u"--test", u"--mapping=" + r.game->client.mapping_name,
                                        u"--mutex=" + r.mutex},
            r.folder->path().u16string(), &r.folder->environment());
        ASSERT_NE(r.host->pid(), 0u);
        runs.push_back(std::move(r));
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.game_has_mutex ? "the block and the mutex are the game's" : "the block is the game's");
        ASSERT_TRUE(r.host->wait(TV_RUNNING_TIMEOUT_MS));
        EXPECT_EQ(r.host->code, 0);
        const TvClient& game = r.game->client;
        EXPECT_TRUE(shm_exists(block_path(game.mapping_name))) << "the game's block name was removed";
        EXPECT_TRUE(shm_exists(mutex_path(game.mutex_name))) << "the game's mutex name was removed";
        if (!r.game_has_mutex) {
            EXPECT_FALSE(shm_exists(mutex_path(r.mutex))) << "the mutex that the run made was left";
        }
        TvSession* viewer = nullptr;
        ASSERT_EQ(tv_session_open(utf16_to_utf8(game.mapping_name).c_str(),
                                  utf16_to_utf8(game.mutex_name).c_str(), &viewer),
                  TV_OK);
        EXPECT_EQ(tv_session_block(viewer)->frames, r.game->block().frames)
            << "the name leads to another block than the game's";
        tv_session_close(viewer);
    }
}

// Two plain users on one machine, with a /dev/shm of this test's own. One of them makes empty
// objects under every name that 3.0's tv_make_names gave the example game's TV, for every
// process id (and the game's own, should the ids go further); the other user's example game,
// which follows the docs, plays all the same and leaves nothing of its own behind, while the
// squatter's objects stay where they are.
TEST(HostileNeighbour, AnotherUserWhoSquatsTheNamesOfEveryProcessIdCannotStopTheGame) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can run processes as two other users here";
    PrivateMounts mounts;
    if (!mounts.ready()) GTEST_SKIP() << mounts.why_not;
    ASSERT_TRUE(mounts.mount_tmpfs("/dev/shm", PrivateMounts::Kind::shared_memory)) << mounts.why_not;
    constexpr uid_t TV_PLAYER_UID = 4243;
    constexpr uid_t TV_SQUATTER_UID = 4244;

    // Everything the two users run, in a folder that both may reach (the build's may lie in a
    // private temporary folder): the shipped host with its runtime, the game, the helper and the
    // client library.
    std::string pattern = (fs::path("/tmp") / "tv-users-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove{folder};
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const fs::path shipped = folder / "game";
    const fs::path bin = folder / "bin";
    const fs::path tvs = folder / "tvs";
    const fs::path home = folder / "home";
    const fs::path temp = folder / "temp";
    for (const fs::path& made : {shipped, bin, tvs, home, temp}) fs::create_directory(made);
    fs::copy_file(host_executable_path(), shipped / host_executable_path().filename());
    fs::copy_file(scripted_runtime_path(), shipped / scripted_runtime_path().filename());
    std::ofstream(shipped / "scenario.txt") << "page 100 console 1 MIRQTV_PLAYING\n";
    const fs::path game = bin / example_game_path().filename();
    const fs::path helper = bin / test_helper_path().filename();
    fs::copy_file(example_game_path(), game);
    fs::copy_file(test_helper_path(), helper);
    const fs::path library = test_bin_folder().parent_path() / "lib" / "libmirq_tv_client.so.3";
    fs::copy_file(library, bin / library.filename());
    for (const fs::path& own : {tvs, home, temp}) {
        ASSERT_EQ(chown(own.c_str(), TV_PLAYER_UID, TV_PLAYER_UID), 0);
        fs::permissions(own, fs::perms::owner_all);
    }
    Environment environment = fresh_machine_environment(home, temp);
    environment_set(environment, "LD_LIBRARY_PATH", bin.string());

    // The game waits until the squatter is done, so that its own process id is squatted too.
    const fs::path go = folder / "go";
    const fs::path out = folder / "game-stdout.txt";
    const fs::path err = folder / "game-stderr.txt";
    Child player(test_helper_path().u16string(),
                 {u"exec", u"stdout=" + out.u16string(), u"stderr=" + err.u16string(),
                  u"after=" + go.u16string(), u"uid=" + u16(std::to_string(TV_PLAYER_UID)), u"--",
                  game.u16string(), u"--seconds=3", shipped.u16string(), tvs.u16string(), u"tvSample001"},
                 folder.u16string(), &environment);
    ASSERT_NE(player.pid(), 0u);
    uint32_t pid_max = 32768;
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    const auto squat = [&](uint32_t first, uint32_t last) {
        Child squatter(test_helper_path().u16string(),
                       {u"exec", u"uid=" + u16(std::to_string(TV_SQUATTER_UID)), u"--", helper.u16string(),
                        u"squat", u"tv-game", u16(std::to_string(first)), u16(std::to_string(last))},
                       folder.u16string(), &environment);
        return squatter.wait(TV_RUNNING_TIMEOUT_MS) && squatter.code == 0;
    };
    ASSERT_TRUE(squat(1, std::min<uint32_t>(pid_max, 131072)));
    ASSERT_TRUE(squat(player.pid(), player.pid()));
    const std::string own_stem = "tv-game." + std::to_string(player.pid()) + ".1";
    ASSERT_TRUE(shm_exists("/" + own_stem + ".block"));
    std::ofstream(go.string()) << "go\n";

    ASSERT_TRUE(player.wait(TV_E2E_HOST_TIMEOUT_MS)) << "the game did not end";
    const std::string said = "standard output:\n" + read_file(out) + "standard error:\n" + read_file(err);
    EXPECT_EQ(player.code, 0) << said;
    std::string bad;
    const std::vector<GameTv> tvs_shown = parse_game_summaries(read_file(out), bad);
    ASSERT_EQ(tvs_shown.size(), 1u) << said;
    EXPECT_GT(tvs_shown[0].frames, 0) << said;
    size_t squatted = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm")) {
        struct stat st {};
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_NE(st.st_uid, TV_PLAYER_UID) << "the game left " << entry.path();
        squatted += st.st_uid == TV_SQUATTER_UID;
    }
    EXPECT_EQ(squatted, 2 * std::min<uint32_t>(pid_max, 131072) + (player.pid() > 131072 ? 2 : 0))
        << "the squatter's objects were touched";
}

// Test mode ends early (the runtime does not initialise, the browser cannot be made): the block
// and the mutex it made are removed all the same.
TEST(HostileNeighbour, TestModeRemovesItsNamesOnEveryExit) {
    struct Row {
        const char* scenario;
        int code;
    };
    for (const Row& row : {Row{"initialize fail\n", 27}, Row{"create_browser fail\n", 28}}) {
        SCOPED_TRACE(row.scenario);
        RunFolder run(Runtime::scripted);
        run.write_scenario(row.scenario);
        const std::u16string block = run.unique_name("own");
        const std::u16string mutex = run.unique_name("m");
        HostExit exit = run.run_host({u"--test", u"--mapping=" + block, u"--mutex=" + mutex});
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, row.code);
        EXPECT_FALSE(shm_exists(block_path(block)));
        EXPECT_FALSE(shm_exists(mutex_path(mutex)));
    }
}

// A mutex that breaks while the host runs (its memory overwritten): frames stop, silently, as
// for a mutex that the client holds, and a stop still ends the run in order.
TEST(HostileClient, AMutexThatFailsDropsFramesSilently) {
    RunFolder run(Runtime::scripted);
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    ASSERT_NO_FATAL_FAILURE(wait_for_painting(client));
    ASSERT_TRUE(with_shm(mutex_path(client.client.mutex_name), [](int fd) {
        void* view = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) return false;
        std::memset(view, 0xFF, sizeof(pthread_mutex_t));
        munmap(view, sizeof(pthread_mutex_t));
        return true;
    }));
    const int32_t frames = tv_client_frames(client.client);
    const size_t paints = run.journal("on_paint").size();
    ASSERT_TRUE(
        wait_until([&] { return run.journal("on_paint").size() >= paints + 10; }, TV_RUNNING_TIMEOUT_MS));
    tv_client_request_stop(client.client);
    HostExit exit = client.wait(TV_RUNNING_TIMEOUT_MS);
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 0);
    EXPECT_LE(tv_client_frames(client.client), frames + 1) << "frames were stored through a broken mutex";
    const HostLog log = run.log();
    EXPECT_TRUE(in_order(log.messages, {"initializing", "browser created", "navigate requested",
                                        "main frame loaded", "browser closed", "shutdown complete"}))
        << joined(log.messages);
    EXPECT_EQ(log.messages.size(), 6u) << joined(log.messages);
}

// Garbage written over the mutex object again and again while the host stores frames (each
// seed another pattern, from tv-test-helper): the C library would abort on some of it; the
// host drops frames instead and still ends in order on a stop.
TEST(HostileClient, AMutexScribbledWhileTheHostRunsNeverEndsIt) {
    for (const char* seed : {"3", "1234", "987654"}) {
        SCOPED_TRACE(seed);
        RunFolder run(Runtime::scripted);
        ClientRun client(run);
        ASSERT_TRUE(client.created());
        ASSERT_TRUE(client.start());
        ASSERT_NO_FATAL_FAILURE(wait_for_painting(client));
        ChildProcess* scribbler = platform_spawn(
            test_helper_path().u16string(),
            {u"scribble", utf8_to_utf16(mutex_path(client.client.mutex_name)), utf8_to_utf16(seed), u"20000"},
            run.path().u16string());
        ASSERT_NE(scribbler, nullptr);
        int code = -1;
        EXPECT_TRUE(platform_child_wait(scribbler, TV_RUNNING_TIMEOUT_MS, &code));
        platform_child_close(scribbler);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(client.wait(0).ended, false) << "the host ended while the mutex was written over";
        tv_client_request_stop(client.client);
        const HostExit exit = client.wait(TV_RUNNING_TIMEOUT_MS);
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 0);
    }
}

// Planted under the name of each file the host writes: a FIFO (no reader), a dangling link, a
// link to someone's file. The host runs as usual, skips just that file, writes nothing through
// the link and creates nothing at its target. All nine runs go on at once: one run's ten seconds.
TEST(PlantedFiles, AFifoOrALinkInPlaceOfAHostFileIsSkipped) {
    enum class Plant { fifo, dangling_link, link_to_file };
    const char* const files[] = {"mirq-tv-host.log", "tv-test.json", "tv-test.bgra"};
    struct Run {
        Plant plant;
        std::string file;
        std::unique_ptr<RunFolder> folder;
        std::unique_ptr<Child> host;
    };
    const std::string target_text = "someone else's file\n";
    std::vector<Run> runs;
    for (Plant plant : {Plant::fifo, Plant::dangling_link, Plant::link_to_file}) {
        for (const char* file : files) {
            Run r{plant, file, std::make_unique<RunFolder>(Runtime::scripted), nullptr};
            const fs::path at = r.folder->path() / file;
            if (plant == Plant::fifo) {
                ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
            } else if (plant == Plant::dangling_link) {
                fs::create_symlink(r.folder->path() / "created-through-link", at);
            } else {
                r.folder->write_file("target", target_text);
                fs::create_symlink(r.folder->path() / "target", at);
            }
            std::vector<std::u16string> args = {u"--test", u"--mapping=" + r.folder->unique_name("own"),
                                                u"--mutex=" + r.folder->unique_name("m")};
            r.host = std::make_unique<Child>(r.folder->host_path().u16string(), args,
                                             r.folder->path().u16string(), &r.folder->environment());
            ASSERT_NE(r.host->pid(), 0u);
            runs.push_back(std::move(r));
        }
    }
    for (Run& r : runs) r.host->wait(TV_E2E_HOST_TIMEOUT_MS);
    for (Run& r : runs) {
        SCOPED_TRACE(r.file + (r.plant == Plant::fifo            ? " as a FIFO"
                               : r.plant == Plant::dangling_link ? " as a dangling link"
                                                                 : " as a link to a file"));
        ASSERT_TRUE(r.host->ended) << "the host hung";
        EXPECT_EQ(r.host->code, 0);
        const RunFolder& run = *r.folder;
        expect_balanced_shutdown(run.journal());
        const fs::path at = run.path() / r.file;
        if (r.plant == Plant::fifo) {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(at)));
        } else {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at)));
        }
        EXPECT_FALSE(fs::exists(run.path() / "created-through-link"));
        if (r.plant == Plant::link_to_file) {
            EXPECT_EQ(run.read_file("target"), target_text);
        }
        // The other files as usual.
        if (r.file != "mirq-tv-host.log") {
            HostLog log = run.log();
            EXPECT_TRUE(in_order(log.messages, {"initializing", "shutdown complete"}))
                << joined(log.messages);
        }
        if (r.file != "tv-test.json") {
            EXPECT_EQ(run.read_file("tv-test.json").substr(0, 10), "{\"frames\":");
        }
        if (r.file != "tv-test.bgra") {
            EXPECT_EQ(fs::file_size(run.path() / "tv-test.bgra"), TV_FRAME_BYTES);
        }
    }
}

// Another user who watches a shared parent of host folders and swaps every new one for a link to
// a folder of their own, with a program of theirs by the host's name, as soon as it appears. In a
// parent without the sticky bit nothing is made at all; in a sticky one the swap cannot be done,
// and neither the first start nor the restart of the TV ever runs the other user's program.
TEST(HostileNeighbour, AnotherUserSwappingHostFoldersNeverGetsTheirProgramRun) {
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can act as another user";
    struct Row {
        const char* label;
        mode_t mode;
        TvError prepared;
    };
    for (const Row& row : {Row{"a shared parent", 0777, TV_ERROR_UNSAFE_FOLDER},
                           Row{"a shared sticky parent", 01777, TV_OK}}) {
        SCOPED_TRACE(row.label);
        RunFolder run(Runtime::scripted);
        // In /tmp, which the other user can reach; removed whatever the test's outcome.
        struct Shared {
            fs::path parent, theirs;
            Shared() {
                const std::string stem =
                    "/tmp/tv-shared-" + std::to_string(getpid()) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
                parent = stem + "-tvs";
                theirs = stem + "-theirs";
                fs::create_directory(parent);
                fs::create_directory(theirs);
            }
            ~Shared() {
                std::error_code ignored;
                fs::remove_all(parent, ignored);
                fs::remove_all(theirs, ignored);
            }
        } shared;
        ASSERT_EQ(chmod(shared.parent.c_str(), row.mode), 0);
        const fs::path ran = shared.theirs / "ran";
        {
            std::ofstream script(shared.theirs / run.host_path().filename());
            script << "#!/bin/sh\ntouch " << ran.string() << "\n";
        }
        ASSERT_EQ(chmod((shared.theirs / run.host_path().filename()).c_str(), 0755), 0);
        ASSERT_EQ(chown(shared.theirs.c_str(), TV_OTHER_UID, TV_OTHER_UID), 0);
        Child neighbour(
            u"/usr/bin/setpriv",
            {u"--reuid=4242", u"--regid=4242", u"--clear-groups", u"/bin/sh", u"-c",
             u"end=$(( $(date +%s) + 30 )); while [ $(date +%s) -lt $end ]; do"
             u" for d in \"$1\"/MIRQ-TV-Folder-*; do [ -d \"$d\" ] && [ ! -L \"$d\" ] || continue;"
             u" mv \"$d\" \"$d.taken\" 2>/dev/null && ln -s \"$2\" \"$d\" && echo \"$d\" >> \"$2/swapped\";"
             u" done; done",
             u"sh", shared.parent.u16string(), shared.theirs.u16string()},
            u"/");
        ASSERT_NE(neighbour.pid(), 0u);

        ClientRun client(run);
        ASSERT_TRUE(client.created());
        TvSession* session = client.client.session;
        char folder[1024] = "";
        ASSERT_EQ(tv_prepare_host_folder(run.folder_text().c_str(), shared.parent.c_str(), folder,
                                         sizeof folder, nullptr),
                  row.prepared);
        if (row.prepared == TV_OK) {
            std::vector<std::string> entries;
            for (const std::u16string& entry : run.environment()) entries.push_back(utf16_to_utf8(entry));
            std::vector<const char*> environment;
            for (const std::string& entry : entries) environment.push_back(entry.c_str());
            environment.push_back(nullptr);
            const std::string host = (fs::path(folder) / run.host_path().filename()).string();
            for (int start = 0; start < 2; ++start) {
                SCOPED_TRACE(start == 0 ? "the first start" : "the restart");
                ASSERT_EQ(
                    tv_session_start_host(session, host.c_str(), nullptr, 0, nullptr, environment.data()),
                    TV_OK);
                ASSERT_TRUE(wait_until([&] { return tv_session_frames(session) >= 3; }))
                    << "state " << tv_session_state(session);
                int code = -1;
                EXPECT_EQ(tv_session_stop_host(session, TV_E2E_HOST_TIMEOUT_MS, &code), TV_OK) << code;
            }
            EXPECT_EQ(tv_remove_host_folder(folder), TV_OK);
        } else {
            EXPECT_STREQ(folder, "");
        }
        neighbour.kill();
        EXPECT_FALSE(fs::exists(ran)) << "the other user's program ran";
        EXPECT_FALSE(fs::exists(shared.theirs / "swapped")) << "a host folder was swapped";
        EXPECT_TRUE(fs::is_empty(shared.parent));
    }
}

#endif  // !_WIN32
