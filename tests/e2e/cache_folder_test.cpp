// Several hosts of one owner: the browser cache folder each one takes, beside the scripted
// runtime, which refuses to initialise on a folder that another live process uses, as the
// real runtime does; and what a host takes when links or folders stand by the names of its
// lock files and folders (real Unix links under Wine too). Every host of a test runs in one run
// folder, so the owner is this process.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../unit/platform_test_support.h"
#include "e2e_checks.h"
#include "mirq_tv/protocol.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "support_environment.h"
#include "support_links.h"
#include "support_run.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

using e2e::only;

// Where the run's hosts put their cache folders, by the run's fresh environment.
fs::path cache_parent(const RunFolder& run) {
#if defined(_WIN32)
    return run.temp();
#else
    return run.home() / ".cache";
#endif
}

// The same folder made before the host makes it, for what a test plants there.
fs::path made_cache_parent(const RunFolder& run) {
    const fs::path parent = cache_parent(run);
    fs::create_directories(parent);
    fs::permissions(parent, fs::perms::owner_all);
    return parent;
}

// This process with the run's environment, for the clean-up calls to look where its hosts do.
void take_run_environment(const RunFolder& run, ScopedVariables& variables) {
    for (const char* name : {"HOME", "TMPDIR", "TMP", "TEMP", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        const std::optional<std::string> value = environment_get(run.environment(), name);
        if (value) {
            variables.set(name, *value);
        } else {
            variables.unset(name);
        }
    }
}

std::string folder_name(uint32_t n) {
    std::string name = TV_CACHE_FOLDER_PREFIX + std::to_string(platform_process_id());
    return n > 1 ? name + "-" + std::to_string(n) : name;
}

// The cache path that host `pid` gave the runtime; empty when it did not get that far.
std::string cache_path_of(const RunFolder& run, uint32_t pid) {
    for (const JournalEntry& e : only(run.journal(), "setting"))
        if (e.pid == pid && e.field(0) == "cache_path") return e.field(1);
    return {};
}

// Whether host `pid` has initialised the runtime (and so holds its folder).
bool initialized(const RunFolder& run, uint32_t pid) {
    for (const JournalEntry& e : only(run.journal(), "initialize"))
        if (e.pid == pid && e.field(0) == "1") return true;
    return false;
}

// The folder locks taken by the test itself, as a live host holds them.
struct HeldFolders {
    std::vector<FolderLock*> locks;
    ~HeldFolders() {
        for (FolderLock* lock : locks) platform_folder_lock_release(lock, false);
    }
    bool hold(const fs::path& folder) {
        fs::create_directories(folder.parent_path());
        FolderLock* lock = nullptr;
        if (platform_folder_lock(folder.u16string(), lock) != FolderLockResult::taken) return false;
        locks.push_back(lock);
        return true;
    }
};

std::unique_ptr<ClientRun> start_host(RunFolder& run) {
    auto client = std::make_unique<ClientRun>(run);
    EXPECT_TRUE(client->created());
    EXPECT_TRUE(client->start());
    EXPECT_TRUE(wait_until([&] { return initialized(run, client->host_pid()); })) << "never initialised";
    return client;
}

// The one line that tv-test-helper's game writes once it has started its host: the host's id.
std::vector<std::string> host_pid_line(const fs::path& file) {
    return wait_for_lines(file, 1, TV_E2E_HOST_TIMEOUT_MS);
}

void stop_host(ClientRun& client) {
    tv_client_request_stop(client.client);
    const HostExit exit = client.wait();
    EXPECT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 0);
}

TEST(CacheFolders, HostsOneAfterAnotherShareTheOwnersFolder) {
    RunFolder run(Runtime::scripted);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first host" : "second host");
        std::unique_ptr<ClientRun> client = start_host(run);
        EXPECT_EQ(cache_path_of(run, client->host_pid()), (cache_parent(run) / folder_name(1)).string());
        stop_host(*client);
        // A host with a real owner leaves the owner's folder to the owner.
        EXPECT_TRUE(fs::is_directory(cache_parent(run) / folder_name(1)));
    }
}

TEST(CacheFolders, EightHostsAtOnceEachTakeTheLowestFreeFolder) {
    constexpr uint32_t hosts = 8;
    RunFolder run(Runtime::scripted);
    std::vector<std::unique_ptr<ClientRun>> clients;
    for (uint32_t i = 0; i < hosts; ++i) {
        clients.push_back(std::make_unique<ClientRun>(run));
        ASSERT_TRUE(clients.back()->created());
    }
    // All started before any is looked at, so that they race for the folders.
    for (auto& client : clients) ASSERT_TRUE(client->start());
    for (auto& client : clients)
        ASSERT_TRUE(wait_until([&] { return initialized(run, client->host_pid()); }))
            << "host " << client->host_pid() << " never initialised";

    std::set<std::string> taken, expected;
    for (auto& client : clients) taken.insert(cache_path_of(run, client->host_pid()));
    for (uint32_t n = 1; n <= hosts; ++n) expected.insert((cache_parent(run) / folder_name(n)).string());
    EXPECT_EQ(taken, expected);
    // Every one of them runs its browser: frames reach each block.
    for (auto& client : clients)
        EXPECT_TRUE(wait_until([&] { return tv_client_frames(client->client) > 0; })) << client->host_pid();
    for (auto& client : clients) stop_host(*client);
}

// A folder stays taken for as long as its host lives, however it ends: one stopped in order and
// one killed each give theirs to the next host, and a folder held by another process (here the
// test) is passed over.
TEST(CacheFolders, AStoppedOrKilledHostGivesItsFolderToTheNext) {
    RunFolder run(Runtime::scripted);
    HeldFolders held;
    ASSERT_TRUE(held.hold(cache_parent(run) / folder_name(1)));
    auto path = [&](uint32_t n) { return (cache_parent(run) / folder_name(n)).string(); };

    std::unique_ptr<ClientRun> first = start_host(run);
    std::unique_ptr<ClientRun> second = start_host(run);
    EXPECT_EQ(cache_path_of(run, first->host_pid()), path(2));
    EXPECT_EQ(cache_path_of(run, second->host_pid()), path(3));

    stop_host(*first);
    std::unique_ptr<ClientRun> third = start_host(run);
    EXPECT_EQ(cache_path_of(run, third->host_pid()), path(2)) << "after an orderly end";

    const uint32_t killed = second->host_pid();
    second.reset();  // closing a session kills the host it started
    ASSERT_FALSE(platform_process_exists(killed));
    std::unique_ptr<ClientRun> fourth = start_host(run);
    EXPECT_EQ(cache_path_of(run, fourth->host_pid()), path(3)) << "after a kill";

    stop_host(*third);
    stop_host(*fourth);
}

TEST(CacheFolders, WithEveryFolderInUseTheStartEndsWith27AndSaysWhy) {
    RunFolder run(Runtime::scripted);
    HeldFolders held;
    for (uint32_t n = 1; n <= TV_CACHE_FOLDER_LIMIT; ++n)
        ASSERT_TRUE(held.hold(cache_parent(run) / folder_name(n)));
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    const HostExit exit = client.wait();
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, TV_EXIT_INITIALIZE_FAILED);
    EXPECT_TRUE(only(run.journal(), "initialize").empty()) << "the runtime is not started on a taken folder";
    const HostLog log = run.log();
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.back(), "no free cache folder: all " + std::to_string(TV_CACHE_FOLDER_LIMIT) +
                                       " folders of owner " + std::to_string(platform_process_id()) +
                                       " are in use by other hosts");
    // The game learns it from the library's texts: the host's own line as its reason, and the
    // full set of cache folders among the causes of 27.
    char reason[256] = "x";
    EXPECT_EQ(tv_session_last_reason(client.client.session, reason, sizeof reason), TV_OK);
    EXPECT_EQ(reason, log.messages.back());
    EXPECT_NE(std::string(tv_exit_code_text(TV_EXIT_INITIALIZE_FAILED)).find("every browser cache folder"),
              std::string::npos);
}

// The stand-in runtime's own rule, which keeps the tests above as strict as the real runtime:
// it refuses a profile folder that another live process uses. The test holds the runtime's lock
// (its "runtime.lock" in the folder) but not the host's, so the host takes the folder.
TEST(CacheFolders, TheRuntimeRefusesAFolderThatAnotherProcessUses) {
    RunFolder run(Runtime::scripted);
    const fs::path profile = cache_parent(run) / folder_name(1);
    fs::create_directories(profile);
    fs::permissions(profile, fs::perms::owner_all);
    HeldFolders held;
    ASSERT_TRUE(held.hold(profile / "runtime"));
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    const HostExit exit = client.wait();
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, TV_EXIT_INITIALIZE_FAILED);
    const std::vector<JournalEntry> initialize = only(run.journal(), "initialize");
    ASSERT_EQ(initialize.size(), 1u);
    EXPECT_EQ(initialize[0].field(0), "0");
    EXPECT_EQ(initialize[0].field(1), "cache folder in use");
    EXPECT_EQ(cache_path_of(run, client.host_pid()), profile.string());
}

// Links planted by the names of a lock file and of a cache folder, pointing outside: the host
// takes neither (under Wine it took the linked file for its lock, and the runtime put its own
// lock into the linked folder), passes on to the next free name, leaves the links and their
// targets as they were, and no lock file beside the folder it refused.
TEST(CacheFolders, PlantedLinksAreRefusedAndLeftAsTheyWere) {
    RunFolder run(Runtime::scripted);
    const fs::path parent = made_cache_parent(run);
    const LinkTargets outside(run.path());
    PlantedLinks links;
    // A dangling link by a folder's name leads nowhere that Windows code can see under Wine:
    // the host that makes no folder on Windows must still refuse it.
    ASSERT_TRUE(links.plant({{parent / (folder_name(1) + ".lock"), outside.file},
                             {parent / folder_name(2), outside.folder},
                             {parent / (folder_name(3) + ".lock"), outside.nothing},
                             {parent / folder_name(4), outside.nothing}}));
    std::unique_ptr<ClientRun> client = start_host(run);
    EXPECT_EQ(cache_path_of(run, client->host_pid()), (parent / folder_name(5)).string());
    stop_host(*client);
    outside.expect_untouched();
    EXPECT_TRUE(PlantedLinks::is_link(parent / (folder_name(1) + ".lock")));
    EXPECT_TRUE(PlantedLinks::is_link(parent / folder_name(2)));
    EXPECT_TRUE(PlantedLinks::is_link(parent / folder_name(4)));
    EXPECT_FALSE(fs::exists(parent / (folder_name(2) + ".lock"))) << "a lock file beside a refused folder";
    EXPECT_FALSE(fs::exists(parent / (folder_name(4) + ".lock"))) << "a lock file beside a refused folder";
    EXPECT_TRUE(e2e::in_order(run.log().messages,
                              {"cache folder " + folder_name(5) + ": 4 before it in use or unusable"}))
        << e2e::joined(run.log().messages);
}

// Every lock name taken by a folder: no folder of the owner's can be used, which is not the same
// as all of them in use (under Wine the log said they were, and the host ended with 27). The
// host takes a one-off folder named after its owner and itself, says so, and removes it at its
// end. One that a killed host leaves is removed by the owner's clean-up once the host has gone.
TEST(CacheFolders, WhenNoFolderOfTheOwnersCanBeUsedAOneOffFolderServes) {
    RunFolder run(Runtime::scripted);
    const fs::path parent = made_cache_parent(run);
    for (uint32_t n = 1; n <= TV_CACHE_FOLDER_LIMIT; ++n)
        fs::create_directory(parent / (folder_name(n) + ".lock"));
    const std::string prefix = TV_ONE_OFF_FOLDER_PREFIX + std::to_string(platform_process_id()) + "-";

    std::unique_ptr<ClientRun> client = start_host(run);
    const fs::path one_off = fs::u8path(cache_path_of(run, client->host_pid()));
    EXPECT_EQ(one_off.parent_path(), run.temp());
    EXPECT_EQ(one_off.filename().string().rfind(prefix + std::to_string(client->host_pid()) + "-", 0), 0u)
        << one_off;
    EXPECT_TRUE(fs::is_directory(one_off));
    stop_host(*client);
    EXPECT_FALSE(fs::exists(one_off)) << "the one-off folder goes with its run";
#if defined(_WIN32)
    const int unusable = 336;  // a folder where the lock file should be
#else
    const int unusable = EISDIR;
#endif
    const std::string said = "cache folders in " + parent.string() + " unusable (OS error " +
                             std::to_string(unusable) + "): this run uses " + one_off.string();
    EXPECT_TRUE(e2e::in_order(run.log().messages, {"initializing", said})) << e2e::joined(run.log().messages);

    std::unique_ptr<ClientRun> killed = start_host(run);
    const fs::path left = fs::u8path(cache_path_of(run, killed->host_pid()));
    // Its host holds it, so that no clean-up takes it whatever it makes of the ids in its name.
    FolderHold* removal = nullptr;
    EXPECT_EQ(platform_folder_hold(left.u16string(), true, removal), FolderHoldResult::held);
    ScopedVariables variables;
    take_run_environment(run, variables);
    int removed = -1;
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK);
    EXPECT_EQ(removed, 0) << "a live host keeps its one-off folder";
    const uint32_t pid = killed->host_pid();
    killed.reset();  // closing the session kills the host it started
    ASSERT_FALSE(platform_process_exists(pid));
    ASSERT_TRUE(fs::is_directory(left));
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(fs::exists(left));
    for (uint32_t n = 1; n <= TV_CACHE_FOLDER_LIMIT; ++n)
        EXPECT_TRUE(fs::is_directory(parent / (folder_name(n) + ".lock"))) << "not the clean-up's to remove";
}

// What the game's process has in the cache parent and the one-off places: the names that
// begin like the hosts' folders, markers and one-off folders.
std::vector<std::string> left_in(const RunFolder& run) {
    std::vector<std::string> left;
    for (const fs::path& place : {cache_parent(run), run.temp()}) {
        std::error_code missing;
        for (const fs::directory_entry& entry : fs::directory_iterator(place, missing)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(TV_CACHE_FOLDER_PREFIX, 0) == 0 || name.rfind(TV_ONE_OFF_FOLDER_PREFIX, 0) == 0)
                left.push_back(name);
        }
    }
    std::sort(left.begin(), left.end());
    return left;
}

// A game started again at once after a copy of it crashed: the crashed copy's host still holds
// its folder while the new copy's start-up clean-up runs, which therefore takes nothing of it.
// Once the new copy's last session has closed and every host has ended, nothing of either copy
// is left (folders, lock files, markers), without a clean-up call at the end; while a session
// is open, its folders stay for the next host.
TEST(CacheFolders, NothingIsLeftOnceTheLastSessionHasClosedEvenAfterACrashedCopy) {
    RunFolder run(Runtime::scripted);
    ScopedVariables variables;
    take_run_environment(run, variables);
    const fs::path marker = run.path() / "host-pid";
    auto crashed = std::make_unique<e2e::Child>(
        test_helper_path().u16string(),
        std::vector<std::u16string>{u"serve-host", run.unique_name("block"), run.unique_name("mutex"),
                                    marker.u16string(), run.host_path().u16string()},
        run.path().u16string(), &run.environment());
    const std::vector<std::string> lines = host_pid_line(marker);
    ASSERT_EQ(lines.size(), 1u) << "the crashed copy did not start its host";
    const uint32_t crashed_host = static_cast<uint32_t>(std::stoul(lines[0]));
    ASSERT_TRUE(wait_until([&] { return initialized(run, crashed_host); }));
    const std::string crashed_folder = TV_CACHE_FOLDER_PREFIX + std::to_string(crashed->pid());
    ProcessWatch* watch = platform_process_watch(crashed_host);
    ASSERT_NE(watch, nullptr);
    crashed->kill();
    int removed = -1;
    EXPECT_EQ(tv_remove_stale_cache_folders(&removed), TV_OK);  // the new copy's start

    std::unique_ptr<ClientRun> first = start_host(run);
    std::unique_ptr<ClientRun> second = start_host(run);
    EXPECT_TRUE(wait_until([&] { return platform_process_ended(watch); }))
        << "the crashed copy's host runs on";
    platform_process_watch_close(watch);
    stop_host(*first);
    stop_host(*second);
    const std::vector<std::string> between = left_in(run);
    for (const std::string& name : {folder_name(1), folder_name(2), folder_name(1) + ".owner"})
        EXPECT_NE(std::find(between.begin(), between.end(), name), between.end()) << name;
    first.reset();
    EXPECT_TRUE(fs::is_directory(cache_parent(run) / folder_name(1))) << "a session is still open";
    second.reset();
    EXPECT_EQ(left_in(run), std::vector<std::string>{}) << "the crashed copy had " << crashed_folder;
}

#ifndef _WIN32
// A game in another pid namespace, whose process id names no process here: its host's folder
// stays while the host runs (its lock) and while the game lives with its TV switched off (its
// marker), whatever this side's clean-ups make of that id; once the game has ended it goes.
TEST(CacheFolders, AGameInAnotherPidNamespaceKeepsItsFolderFromCleanUpsHere) {
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can make a pid namespace";
    uint32_t limit = 32768;
    std::ifstream("/proc/sys/kernel/pid_max") >> limit;
    // The id the game will have there, and that names no process here.
    uint32_t id = limit - 100;
    while (id > 1000 && platform_process_exists(id)) --id;
    RunFolder run(Runtime::scripted);
    ScopedVariables variables;
    take_run_environment(run, variables);
    const std::u16string block = run.unique_name("block");
    const std::u16string mutex = run.unique_name("mutex");
    const fs::path marker = run.path() / "host-pid";
    // The namespace's first process makes the next id the game's, then starts it.
    const std::string start =
        "echo " + std::to_string(id - 1) + " > /proc/sys/kernel/ns_last_pid && \"$0\" \"$@\"; true";
    e2e::Child game(u"/usr/bin/unshare",
                    {u"--pid", u"--fork", u"--mount-proc", u"--kill-child", u"/bin/sh", u"-c", u16(start),
                     test_helper_path().u16string(), u"serve-host", block, mutex, marker.u16string(),
                     run.host_path().u16string()},
                    run.path().u16string(), &run.environment());
    if (host_pid_line(marker).empty()) {
        game.kill();
        GTEST_SKIP() << "no game in a pid namespace of its own (exit " << game.code << ")";
    }
    const fs::path folder = cache_parent(run) / (TV_CACHE_FOLDER_PREFIX + std::to_string(id));
    ASSERT_TRUE(wait_until([&] {
        for (const JournalEntry& e : only(run.journal(), "initialize"))
            if (e.field(0) == "1") return true;
        return false;
    })) << "the game's host never initialised";
    ASSERT_TRUE(fs::is_directory(folder)) << "the game's id is not " << id;
    ASSERT_FALSE(platform_process_exists(id));
    int removed = -1;
    EXPECT_EQ(tv_remove_stale_cache_folders(&removed), TV_OK);
    EXPECT_TRUE(fs::is_directory(folder)) << "taken while its host ran";

    // The TV switched off: the host ends, the game lives on.
    TvSession* tv = nullptr;
    ASSERT_EQ(tv_session_open(utf16_to_utf8(block).c_str(), utf16_to_utf8(mutex).c_str(), &tv), TV_OK);
    EXPECT_EQ(tv_session_request_stop(tv), TV_OK);
    tv_session_close(tv);
    ASSERT_TRUE(wait_until([&] { return e2e::in_order(run.log().messages, {"shutdown complete"}); }));
    EXPECT_EQ(tv_remove_stale_cache_folders(&removed), TV_OK);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(fs::is_directory(folder)) << "taken while its game lived";

    // Everything in the namespace ends with its first process, a moment after the game's start.
    game.kill();
    EXPECT_TRUE(wait_until([&] { return tv_remove_stale_cache_folders(&removed) == TV_OK && removed == 1; }));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(folder.string() + ".owner"));
}
#endif

}  // namespace
