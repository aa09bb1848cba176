// A game that crashed while its TV played, beside the Chromium-backed runtime: the host notices
// that its owner has gone and ends in order, and holds the game's names until it has ended. The
// next copy of the game that asks for the same names is told they are in use until then, and
// gets them as soon as that host is gone (Linux: taken back; Windows: ended with their last
// handle). How long that takes is printed: it is the wait the docs announce.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../unit/platform_test_support.h"
#include "chromium_run.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace {

constexpr uint32_t TV_PLAYING_MS = 60000;
constexpr uint32_t TV_NAMES_FREE_MS = 60000;
constexpr uint32_t TV_HOST_LAST_STEP_MS = 10000;

TEST(ChromiumCrashedClient, ItsNamesAreInUseUntilItsHostHasEndedAndFreeThen) {
    TV_SKIP_WITHOUT_CHROMIUM();
    ChromiumRun run;
    const std::string block = utf16_to_utf8(run.unique_name("block"));
    const std::string mutex = utf16_to_utf8(run.unique_name("mutex"));
    const std::filesystem::path marker = run.folder() / "host-pid";
    // The runtime's settings are in this process's environment, which the game and its host get.
    Helper game({"serve-host", block, mutex, marker.string(), utf16_to_utf8(run.host_path())});
    const std::vector<std::string> lines = wait_for_lines(marker, 1, TV_PLAYING_MS);
    ASSERT_EQ(lines.size(), 1u) << "the game did not start its host";
    const uint32_t host_pid = static_cast<uint32_t>(std::stoul(lines[0]));
    {
        // The host's browser exists once its first navigation has an outcome.
        TvSession* viewer = nullptr;
        ASSERT_EQ(tv_session_open(block.c_str(), mutex.c_str(), &viewer), TV_OK);
        const bool loaded =
            eventually([&] { return tv_session_state(viewer) >= TV_STATE_LOADED; }, TV_PLAYING_MS);
        tv_session_close(viewer);
        ASSERT_TRUE(loaded);
    }
    ProcessWatch* host = platform_process_watch(host_pid);
    ASSERT_NE(host, nullptr);

    const auto crashed_at = std::chrono::steady_clock::now();
    game.close();  // killed, as a crash ends it
    int refused = 0;
    TvSession* next = nullptr;
    TvError created = TV_ERROR_NAME_IN_USE;
    eventually(
        [&] {
            created = tv_session_create(block.c_str(), mutex.c_str(), &next);
            if (created == TV_ERROR_NAME_IN_USE) ++refused;
            return created != TV_ERROR_NAME_IN_USE;
        },
        TV_NAMES_FREE_MS);
    // Its host gives the names back after its last log line.
    const bool shut_down = run.log_has("shutdown complete");
    const auto free_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - crashed_at)
            .count();
    // Giving the block and the mutex back is the last step of the host's shutdown: it ends
    // right after (under Wine its process object is signalled a moment later).
    const bool host_ended = eventually([&] { return platform_process_ended(host); }, TV_HOST_LAST_STEP_MS);
    platform_process_watch_close(host);
    tv_session_close(next);
    ASSERT_EQ(created, TV_OK) << tv_error_text(created);
    EXPECT_TRUE(shut_down) << "the names were free while the crashed game's host was still running";
    EXPECT_TRUE(host_ended) << "the crashed game's host went on running";
    std::printf("names free %lld ms after the crash, %d creates refused before\n",
                static_cast<long long>(free_ms), refused);
    EXPECT_TRUE(eventually([&] { return run.processes_left().empty(); }, TV_NAMES_FREE_MS));
}

}  // namespace
