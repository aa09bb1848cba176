// A termination signal to the unchanged host while real Chromium renders for it: the run ends in
// order (the browser closed, the runtime shut down, exit 0) and no Chromium process is left.
#include <signal.h>

#include <string>

#include "chromium_run.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t TV_START_MS = 60000;  // a host start with a fresh Chromium profile, under load
constexpr uint32_t TV_END_MS = 60000;
constexpr uint32_t TV_CLEANUP_MS = 20000;

}  // namespace

TEST(ChromiumHost, ATerminationSignalEndsTheRunInOrder) {
    TV_SKIP_WITHOUT_CHROMIUM();
    ChromiumRun run;
    // Test mode: the host's own block, and a run far longer than the test waits for.
    ChildProcess* host = run.start_test_mode_host(u"--test-video=not-an-id");
    ASSERT_NE(host, nullptr);
    const bool painting = eventually([&] { return run.log_has("navigate requested"); }, TV_START_MS) &&
                          eventually([&] { return !run.processes_left().empty(); }, TV_START_MS);
    if (!painting) platform_child_kill(host);
    ASSERT_TRUE(painting) << "the host did not get its browser";

    ASSERT_EQ(kill(static_cast<pid_t>(platform_child_pid(host)), SIGTERM), 0);
    int code = -1;
    const bool ended = platform_child_wait(host, TV_END_MS, &code);
    if (!ended) platform_child_kill(host);
    platform_child_close(host);
    ASSERT_TRUE(ended) << "the host did not end after SIGTERM";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(run.log_has("signal 15 received, shutting down"));
    EXPECT_TRUE(run.log_has("browser closed"));
    EXPECT_TRUE(run.log_has("shutdown complete"));
    EXPECT_TRUE(eventually([&] { return run.processes_left().empty(); }, TV_CLEANUP_MS))
        << run.processes_left().size() << " Chromium processes were left behind";
}
