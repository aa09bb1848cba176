// Two copies of a game on one machine, through the real host beside the scripted runtime: the
// second copy (tv-test-helper) does what a game does when it meets names in use, and the first
// copy's TV must go on; a copy that was killed leaves names that the next copy can use once the
// killed copy's host has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../unit/client_test_support.h"
#include "e2e_checks.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "support_run.h"
#include "test_paths.h"

using namespace e2e;

namespace {

void wait_for_frames(TvSession* session, int32_t at_least) {
    ASSERT_TRUE(wait_until([&] { return tv_session_frames(session) >= at_least; }))
        << "state " << tv_session_state(session) << ", frames " << tv_session_frames(session);
}

// The first copy plays; the second one removes its names and creates them, as the docs once
// told a game to do after TV_ERROR_NAME_IN_USE; then the first copy restarts its host, which
// must feed the first copy's block again, not one of the second copy's.
TEST(GameCopies, ASecondCopyNeverTakesTheNamesOfALiveOne) {
    RunFolder run(Runtime::scripted);
    ClientRun first(run);
    ASSERT_TRUE(first.created());
    ASSERT_TRUE(first.start());
    TvSession* session = first.client.session;
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(session, 3));
    const std::string block = utf16_to_utf8(first.client.mapping_name);
    const std::string mutex = utf16_to_utf8(first.client.mutex_name);

    Helper remove({"remove-names", block, mutex});
    EXPECT_EQ(remove.wait(), TV_ERROR_NAME_IN_USE);
    Helper create({"create-session", block, mutex, "500"});
    EXPECT_EQ(create.wait(), TV_ERROR_NAME_IN_USE);

    int code = -1;
    ASSERT_EQ(tv_session_stop_host(session, TV_E2E_HOST_TIMEOUT_MS, &code), TV_OK) << code;
    ASSERT_TRUE(first.start());
    const int32_t before = tv_session_frames(session);
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(session, before + 3));
    EXPECT_EQ(tv_session_stop_host(session, TV_E2E_HOST_TIMEOUT_MS, &code), TV_OK) << code;
}

// A copy with a playing TV is killed. Its host notices that its owner ended and ends in order;
// until then it holds the names (Windows: until its handles close; Linux: its lock). Once it has
// ended the next copy's create succeeds on the same names (Linux: its host took them back) and a
// host of its own plays there.
TEST(GameCopies, AKilledCopysNamesServeTheNextCopyOnceItsHostHasEnded) {
    RunFolder run(Runtime::scripted);
    const std::string block = utf16_to_utf8(run.unique_name("block"));
    const std::string mutex = utf16_to_utf8(run.unique_name("mutex"));
    const std::filesystem::path marker = run.path() / "host-pid";
    Helper killed({"serve-host", block, mutex, marker.string(), utf16_to_utf8(run.host_path().u16string())},
                  test_bin_folder(), &run.environment());
    const std::vector<std::string> lines = wait_for_lines(marker, 1, TV_E2E_HOST_TIMEOUT_MS);
    ASSERT_EQ(lines.size(), 1u) << "the game did not start its host";
    const uint32_t host_pid = static_cast<uint32_t>(std::stoul(lines[0]));
    {
        Session viewer;
        ASSERT_EQ(tv_session_open(block.c_str(), mutex.c_str(), &viewer.session), TV_OK);
        ASSERT_NO_FATAL_FAILURE(wait_for_frames(viewer, 3));
    }
    ProcessWatch* host = platform_process_watch(host_pid);
    ASSERT_NE(host, nullptr);

    const auto killed_at = std::chrono::steady_clock::now();
    killed.close();
    Session next;
    TvError created = TV_ERROR_NAME_IN_USE;
    ASSERT_TRUE(wait_until([&] {
        created = tv_session_create(block.c_str(), mutex.c_str(), &next.session);
        return created != TV_ERROR_NAME_IN_USE;
    })) << "the names stayed in use";
    // Its host gives the names back after its last log line.
    const std::vector<std::string> messages = run.log().messages;
    EXPECT_TRUE(in_order(messages, {"initializing", "shutdown complete"}))
        << "the names were free while the killed copy's host was still running: " << joined(messages);
    const auto free_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
    ASSERT_EQ(created, TV_OK) << tv_error_text(created);
    std::printf("names free again %lld ms after the copy was killed\n",
                static_cast<long long>(free_after.count()));
    EXPECT_TRUE(wait_until([&] { return platform_process_ended(host); }))
        << "the killed copy's host is still running";
    platform_process_watch_close(host);

    ASSERT_EQ(tv_session_fill_header(next), TV_OK);
    std::vector<std::string> entries;
    for (const std::u16string& entry : run.environment()) entries.push_back(utf16_to_utf8(entry));
    std::vector<const char*> environment;
    for (const std::string& entry : entries) environment.push_back(entry.c_str());
    environment.push_back(nullptr);
    ASSERT_EQ(tv_session_start_host(next, utf16_to_utf8(run.host_path().u16string()).c_str(), nullptr, 0,
                                    run.folder_text().c_str(), environment.data()),
              TV_OK);
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(next, 3));
    int code = -1;
    EXPECT_EQ(tv_session_stop_host(next, TV_E2E_HOST_TIMEOUT_MS, &code), TV_OK) << code;
}

}  // namespace

#ifndef _WIN32

// The game's names as a killed copy's host leaves them: none. Its host saw its owner end, let go
// of the objects and took the names back itself, so nothing waits for a later copy (or, on
// Linux, a reboot) to remove them.
TEST(GameCopies, AKilledCopysHostTakesItsNamesBack) {
    RunFolder run(Runtime::scripted);
    char block[TV_NAME_BYTES];
    char lock[TV_NAME_BYTES];
    ASSERT_EQ(tv_make_names("tvtest-killed", block, lock, sizeof block), TV_OK);
    const std::filesystem::path marker = run.path() / "host-pid";
    Helper killed({"serve-host", block, lock, marker.string(), utf16_to_utf8(run.host_path().u16string())},
                  test_bin_folder(), &run.environment());
    const std::vector<std::string> lines = wait_for_lines(marker, 1, TV_E2E_HOST_TIMEOUT_MS);
    ASSERT_EQ(lines.size(), 1u) << "the game did not start its host";
    {
        // Playing: its host watches the game. The viewer lets go before the kill.
        Session viewer;
        ASSERT_EQ(tv_session_open(block, lock, &viewer.session), TV_OK);
        ASSERT_NO_FATAL_FAILURE(wait_for_frames(viewer, 3));
    }
    ProcessWatch* host = platform_process_watch(static_cast<uint32_t>(std::stoul(lines[0])));
    ASSERT_NE(host, nullptr);
    killed.close();
    EXPECT_TRUE(wait_until([&] { return platform_process_ended(host); })) << "the host still runs";
    platform_process_watch_close(host);
    EXPECT_TRUE(in_order(run.log().messages, {"initializing", "shutdown complete"}));
    EXPECT_FALSE(shm_exists(block_path(u16(block))));
    EXPECT_FALSE(shm_exists(mutex_path(u16(lock))));
}

// A process-id namespace of its own for a copy of the game or its clean-up (as in a container),
// beside one outside it, both on the same /dev/shm: the process ids that one sees mean nothing
// to the other, and two copies may even have the same id. A clean-up on either side never takes
// the names of a copy that plays on the other side; its TV plays on.
TEST(GameCopies, ACleanUpFromAnotherPidNamespaceNeverTakesALiveCopysNames) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may make a process-id namespace here";
    const std::string unshare = "/usr/bin/unshare";
    if (!std::filesystem::exists(unshare)) GTEST_SKIP() << unshare << " is missing (util-linux)";
    struct Row {
        const char* what;
        bool copy_inside;  // the live copy in the namespace of its own, the clean-up outside
    };
    for (const Row& row : {Row{"the clean-up in a namespace of its own", false},
                           Row{"the live copy in a namespace of its own", true}}) {
        SCOPED_TRACE(row.what);
        RunFolder run(Runtime::scripted);
        const std::string tag = "tvtest-pidns-" + std::to_string(platform_process_id());
        char block[TV_NAME_BYTES];
        char lock[TV_NAME_BYTES];
        ASSERT_EQ(tv_make_names(tag.c_str(), block, lock, sizeof block), TV_OK);
        const std::string helper = test_helper_path().string();
        const std::vector<std::string> in_namespace = {unshare,        "--pid",        "--fork",
                                                       "--kill-child", "--mount-proc", helper};
        // One side's helper: inside the namespace or not.
        auto side = [&](bool inside, const std::vector<std::string>& args) {
            std::vector<std::u16string> wide;
            if (inside) {
                for (size_t i = 1; i < in_namespace.size(); ++i)
                    wide.push_back(utf8_to_utf16(in_namespace[i]));
            }
            for (const std::string& arg : args) wide.push_back(utf8_to_utf16(arg));
            return platform_spawn(utf8_to_utf16(inside ? unshare : helper), wide, run.path().u16string(),
                                  &run.environment());
        };
        const std::filesystem::path marker = run.path() / "host-pid";
        ChildProcess* copy = side(row.copy_inside, {"serve-host", block, lock, marker.string(),
                                                    utf16_to_utf8(run.host_path().u16string())});
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(wait_for_lines(marker, 1, TV_E2E_HOST_TIMEOUT_MS).size(), 1u)
            << "the copy did not start its host";
        Session viewer;
        ASSERT_EQ(tv_session_open(block, lock, &viewer.session), TV_OK);
        ASSERT_NO_FATAL_FAILURE(wait_for_frames(viewer, 3));

        const std::filesystem::path count = run.path() / "removed";
        const struct {
            std::vector<std::string> args;
            int expected;
        } clean_ups[] = {
            {{"remove-stale", tag, count.string()}, TV_OK},
            {{"remove-names", block, lock}, TV_ERROR_NAME_IN_USE},
            {{"create-session", block, lock}, TV_ERROR_NAME_IN_USE},
        };
        for (const auto& clean_up : clean_ups) {
            SCOPED_TRACE(clean_up.args[0]);
            ChildProcess* cleaner = side(!row.copy_inside, clean_up.args);
            ASSERT_NE(cleaner, nullptr);
            int code = -1;
            EXPECT_TRUE(platform_child_wait(cleaner, TV_E2E_HOST_TIMEOUT_MS, &code));
            platform_child_close(cleaner);
            EXPECT_EQ(code, clean_up.expected);
        }
        EXPECT_EQ(wait_for_lines(count, 1), std::vector<std::string>{"0"});
        EXPECT_TRUE(shm_exists(block_path(u16(block))));
        EXPECT_TRUE(shm_exists(mutex_path(u16(lock))));
        const int32_t before = tv_session_frames(viewer);
        ASSERT_NO_FATAL_FAILURE(wait_for_frames(viewer, before + 3));
        // Whatever the copy leaves, the close of this process's last session takes back.
        platform_child_kill(copy);
        platform_child_wait(copy, TV_E2E_HOST_TIMEOUT_MS, nullptr);
        platform_child_close(copy);
    }
}

#endif
