// Where the Linux host keeps the browser's profile when the usual places fail it: a cache
// parent that exists but cannot be written (read-only, full), a temporary folder that others
// can move entries in, or no place at all. The real executable beside the scripted runtime;
// the file systems that cannot be written are tmpfs mounts in a mount namespace of the test's
// own, which the hosts it starts share.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_checks.h"
#include "mirq_tv/protocol.h"
#include "platform/platform.h"
#include "support_environment.h"
#include "support_mounts.h"
#include "support_run.h"
#include "test_paths.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr uid_t TV_OTHER_UID = 4242;

std::string cache_path_in(const RunFolder& run) {
    for (const JournalEntry& e : only(run.journal(), "setting"))
        if (e.field(0) == "cache_path") return e.field(1);
    return {};
}

// A test-mode host that ends with 28 right after the runtime got its settings (the one-off
// folder goes on that exit too), its standard error in "stderr.txt" of the run.
struct ShortRun {
    std::unique_ptr<e2e::Child> child;
    explicit ShortRun(RunFolder& run) {
        run.write_scenario("create_browser fail\n");
        const std::vector<std::u16string> args = {u"exec",
                                                  u16("stderr=" + (run.path() / "stderr.txt").string()),
                                                  u"--",
                                                  run.host_path().u16string(),
                                                  u"--test",
                                                  u"--mapping=" + run.unique_name("own"),
                                                  u"--mutex=" + run.unique_name("m")};
        child = std::make_unique<e2e::Child>(test_helper_path().u16string(), args, run.path().u16string(),
                                             &run.environment());
    }
    int code() {
        EXPECT_TRUE(child->wait(TV_E2E_HOST_TIMEOUT_MS)) << "the host hung";
        return child->code;
    }
};

}  // namespace

// A cache parent that exists but where nothing can be made: the host keeps its browser's
// profile in a one-off folder of its own in TMPDIR, as when there is no parent, says why in the
// log, and removes the folder at its end (it ended every TV with exit 27).
TEST(CachePlaces, AReadOnlyOrFullCacheParentLeavesAOneOffFolder) {
    {
        const PrivateMounts probe;
        if (!probe.ready()) GTEST_SKIP() << probe.why_not;
    }
    struct Row {
        const char* label;
        PrivateMounts::Kind kind;
        int error;
    };
    for (const Row& row : {Row{"read-only", PrivateMounts::Kind::read_only, EROFS},
                           Row{"full", PrivateMounts::Kind::full, ENOSPC}}) {
        SCOPED_TRACE(row.label);
        RunFolder run(Runtime::scripted);
        PrivateMounts mounts;  // gone before the run folder, which holds the mount
        const fs::path parent = run.home() / ".cache";
        fs::create_directory(parent);
        ASSERT_TRUE(mounts.mount_tmpfs(parent, row.kind)) << mounts.why_not;
        ShortRun host(run);
        EXPECT_EQ(host.code(), TV_EXIT_CREATE_FAILED);
        const fs::path cache = cache_path_in(run);
        EXPECT_EQ(cache.parent_path(), run.temp());
        const std::string prefix = TV_ONE_OFF_FOLDER_PREFIX + std::to_string(host.child->pid()) + "-" +
                                   std::to_string(host.child->pid()) + "-";
        EXPECT_EQ(cache.filename().string().rfind(prefix, 0), 0u) << cache;
        EXPECT_FALSE(fs::exists(cache)) << "the one-off folder goes with the run";
        EXPECT_TRUE(
            in_order(run.log().messages, {"cache folders in " + parent.string() + " unusable (OS error " +
                                          std::to_string(row.error) + "): this run uses " + cache.string()}))
            << joined(run.log().messages);
    }
}

// With no place at all (the cache parent, TMPDIR and /tmp all read-only) the start ends with
// 27, and the log and the standard error say what was tried. The run folder lies outside /tmp
// here, which this test covers.
TEST(CachePlaces, WithNowhereToMakeAFolderTheStartEndsWith27AndSaysWhatWasTried) {
    const fs::path base = test_bin_folder() / ("cache-places-" + std::to_string(platform_process_id()));
    fs::create_directories(base);
    std::optional<RunFolder> run;
    {
        ScopedVariables variables;
        variables.set("TMPDIR", base.string());
        run.emplace(Runtime::scripted);
    }
    {
        PrivateMounts mounts;
        if (!mounts.ready()) {
            run.reset();
            fs::remove_all(base);
            GTEST_SKIP() << mounts.why_not;
        }
        const fs::path parent = run->home() / ".cache";
        fs::create_directory(parent);
        // /tmp may hold the build itself (a clone there): it stays as it is, only read-only,
        // with this test's folder still writable in it.
        ASSERT_TRUE(mounts.make_read_only("/tmp", base)) << mounts.why_not;
        for (const fs::path& folder : {parent, run->temp()})
            ASSERT_TRUE(mounts.mount_tmpfs(folder, PrivateMounts::Kind::read_only)) << mounts.why_not;
        ShortRun host(*run);
        EXPECT_EQ(host.code(), TV_EXIT_INITIALIZE_FAILED);
        EXPECT_TRUE(run->journal("initialize").empty()) << "the runtime is not started without a folder";
        const std::string said = "no usable cache folder: cache folders in " + parent.string() +
                                 " unusable (OS error 30); no one-off folder in " + run->temp().string() +
                                 " (OS error 30); no one-off folder in /tmp (OS error 30)";
        const HostLog log = run->log();
        ASSERT_FALSE(log.messages.empty());
        EXPECT_EQ(log.messages.back(), said);
        EXPECT_EQ(run->read_file("stderr.txt"), "mirq-tv-host: " + said + " (exit 27)\n");
    }
    run.reset();
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

// A TMPDIR in which another user can remove or rename this user's entries could have the host's
// one-off folder swapped for a link into anywhere this user may write: the host passes over it
// to /tmp (root's, sticky) and makes nothing in it.
TEST(CachePlaces, AOneOffFolderNeverGoesWhereOthersCanMoveIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";
    struct Row {
        const char* label;
        mode_t mode;
        uid_t owner;
    };
    for (const Row& row : {Row{"another user's TMPDIR", 0755, TV_OTHER_UID},
                           Row{"a TMPDIR the group may write to", 0770, 0}}) {
        SCOPED_TRACE(row.label);
        RunFolder run(Runtime::scripted);
        fs::remove(run.home());  // no cache parent: a one-off folder it is
        chmod(run.temp().c_str(), row.mode);
        ASSERT_EQ(chown(run.temp().c_str(), row.owner, row.owner), 0);
        ShortRun host(run);
        EXPECT_EQ(host.code(), TV_EXIT_CREATE_FAILED);
        const fs::path cache = cache_path_in(run);
        EXPECT_EQ(cache.parent_path(), "/tmp");
        EXPECT_FALSE(fs::exists(cache)) << "the one-off folder goes with the run";
        EXPECT_TRUE(fs::is_empty(run.temp())) << "made in TMPDIR";
        ASSERT_EQ(chown(run.temp().c_str(), 0, 0), 0);
    }
}

#endif  // !_WIN32
