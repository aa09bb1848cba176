// Parts of the OS layer that only the Linux build has: the choice of a private cache folder and
// the shared memory names that outlive their holders.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/utf.h"
#include "platform_test_support.h"

namespace fs = std::filesystem;

namespace {

// Sets the three variables the folder is chosen from and puts them back afterwards.
class PrivateTempFolder : public ::testing::Test {
  protected:
    static constexpr const char* TV_VARIABLES[3] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    std::optional<std::string> saved[3];
    TempFolder temp;

    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            if (const char* value = getenv(TV_VARIABLES[i])) saved[i] = value;
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            if (saved[i]) {
                setenv(TV_VARIABLES[i], saved[i]->c_str(), 1);
            } else {
                unsetenv(TV_VARIABLES[i]);
            }
        }
    }

    // A folder under the fixture with the given permissions.
    std::string folder(const char* name, fs::perms perms) {
        const fs::path path = temp.path / name;
        fs::create_directories(path);
        fs::permissions(path, perms);
        return path.string();
    }

    static void set(const char* variable, const std::string& value) {
        if (value.empty()) {
            unsetenv(variable);
        } else {
            setenv(variable, value.c_str(), 1);
        }
    }

    std::string chosen() {
        std::u16string result;
        return platform_private_temp_folder(result) ? utf16_to_utf8(result) : "(none)";
    }
};

TEST_F(PrivateTempFolder, TakesTheFirstFolderOnlyThisUserCanReach) {
    const std::string runtime = folder("runtime", fs::perms::owner_all);
    const std::string cache = folder("cache", fs::perms::owner_all);
    const std::string shared =
        folder("shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const std::string open = folder("open", fs::perms::all);
    const std::string home =
        folder("home", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    folder("home/.cache", fs::perms::owner_all);
    const fs::path link = temp.path / "link";
    fs::create_directory_symlink(runtime, link);

    struct Case {
        const char* what;
        std::string runtime, cache, home;
        std::string expected;
    };
    const Case cases[] = {
        {"runtime folder first", runtime, cache, home, runtime + "/"},
        {"trailing separator kept single", runtime + "/", cache, home, runtime + "/"},
        {"runtime folder readable by the group", shared, cache, home, cache + "/"},
        {"cache folder open to all", "", open, home, home + "/.cache/"},
        {"symbolic link to a private folder", link.string(), "", home, home + "/.cache/"},
        {"relative path", "runtime", "cache", home, home + "/.cache/"},
        {"missing folder", runtime + "/missing", "", "", "(none)"},
        {"nothing set", "", "", "", "(none)"},
        {"home without a private .cache", "", "", runtime, "(none)"},
    };
    for (const Case& c : cases) {
        set("XDG_RUNTIME_DIR", c.runtime);
        set("XDG_CACHE_HOME", c.cache);
        set("HOME", c.home);
        EXPECT_EQ(chosen(), c.expected) << c.what;
    }
}

TEST(SharedMemoryNames, OutliveTheirHoldersUntilRemoved) {
    const std::u16string name = unique_name("names");
    RemoveNamesAtEnd cleanup{name};
    NamedMapping* mapping = platform_mapping_create(name, 4096);
    ASSERT_NE(mapping, nullptr);
    platform_mapping_close(mapping);
    NamedMapping* again = platform_mapping_open(name);
    EXPECT_NE(again, nullptr) << "the name stays after its last holder closed it";
    platform_mapping_close(again);
    platform_mapping_remove_name(name);
    EXPECT_EQ(platform_mapping_open(name), nullptr);

    // The mutex lives in a shared memory object of its own, under a name of its own.
    NamedMutex* mutex = platform_mutex_create_or_open(name);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(platform_mapping_open(name), nullptr);
    platform_mutex_close(mutex);
}

// What may lie under the name of a file the host writes, besides a plain file. Nothing blocks,
// nothing is written through a link, nothing is created at a dangling link's target. The FIFO
// has a reader here (an open without one fails by itself).
TEST(HostFiles, OnlyAPlainFileIsOpened) {
    TempFolder temp;
    const fs::path target = temp.path / "target";
    std::ofstream(target) << "theirs";
    const fs::path fifo = temp.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_symlink(target, temp.path / "link");
    fs::create_symlink(temp.path / "nowhere", temp.path / "dangling");
    for (const char* name : {"fifo", "link", "dangling"}) {
        SCOPED_TRACE(name);
        const std::string path = (temp.path / name).string();
        EXPECT_EQ(platform_open_exclusive_log(path.c_str()), nullptr);
        EXPECT_EQ(platform_open_result_file(path.c_str(), false), nullptr);
        EXPECT_EQ(platform_open_result_file(path.c_str(), true), nullptr);
    }
    close(reader);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
    EXPECT_FALSE(fs::exists(temp.path / "nowhere"));
}

// A shared object made by a client, guarded as the host guards its block, then shrunk to nothing.
class ShrunkView : public ::testing::Test {
  protected:
    static constexpr uint32_t TV_SIZE = 3 * 4096;
    std::string path = "/" + utf16_to_utf8(unique_name("shrink"));
    int fd = -1;

    void SetUp() override {
        fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, TV_SIZE), 0);
    }
    void TearDown() override {
        close(fd);
        shm_unlink(path.c_str());
    }
    volatile uint8_t* map() {
        void* view = mmap(nullptr, TV_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return view == MAP_FAILED ? nullptr : static_cast<volatile uint8_t*>(view);
    }
};

TEST_F(ShrunkView, AGuardedViewReadsZerosAfterwardsAndSaysItWasLost) {
    // In a child process: the guard's flag stays raised for the rest of the process.
    EXPECT_EXIT(
        {
            volatile uint8_t* view = map();
            if (view == nullptr || !platform_guard_view(const_cast<uint8_t*>(view), TV_SIZE)) std::_Exit(2);
            view[TV_SIZE - 1] = 7;
            if (platform_guarded_view_lost()) std::_Exit(3);
            if (ftruncate(fd, 0) != 0) std::_Exit(4);
            view[TV_SIZE - 1] = 9;  // faults, and lands on a private page
            const bool zeros = view[0] == 0 && view[TV_SIZE - 1] == 9;
            std::_Exit(platform_guarded_view_lost() && zeros ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

// The usual action: the default one (the process is killed), or, in a sanitizer build, the
// sanitizer's own handler, installed before ours, which reports the fault and exits.
bool ended_by_bus_error(int status) {
#ifdef __SANITIZE_ADDRESS__
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return true;
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
}

TEST_F(ShrunkView, FaultsOutsideTheGuardedViewsKeepTheirUsualAction) {
    // Another mapping of the same object, not guarded; and a SIGBUS sent by another process.
    EXPECT_EXIT(
        {
            volatile uint8_t* guarded = map();
            volatile uint8_t* other = map();
            if (guarded == nullptr || other == nullptr) std::_Exit(2);
            platform_guard_view(const_cast<uint8_t*>(guarded), TV_SIZE);
            if (ftruncate(fd, 0) != 0) std::_Exit(4);
            other[0] = 1;
            std::_Exit(0);
        },
        ended_by_bus_error, "");
    EXPECT_EXIT(
        {
            volatile uint8_t* guarded = map();
            if (guarded == nullptr) std::_Exit(2);
            platform_guard_view(const_cast<uint8_t*>(guarded), TV_SIZE);
            kill(getpid(), SIGBUS);
            std::_Exit(0);
        },
        ended_by_bus_error, "");
    // Unmapped views are no longer guarded: their addresses may be anyone's now.
    EXPECT_EXIT(
        {
            volatile uint8_t* first = map();
            if (first == nullptr) std::_Exit(2);
            platform_guard_view(const_cast<uint8_t*>(first), TV_SIZE);
            platform_mapping_unmap(const_cast<uint8_t*>(first), TV_SIZE);
            void* again = mmap(const_cast<uint8_t*>(first), TV_SIZE, PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_FIXED, fd, 0);
            if (again == MAP_FAILED) std::_Exit(3);
            if (ftruncate(fd, 0) != 0) std::_Exit(4);
            static_cast<volatile uint8_t*>(again)[0] = 1;
            std::_Exit(0);
        },
        ended_by_bus_error, "");
}

TEST(StopSignals, OnlyRaiseAFlag) {
    EXPECT_EXIT(
        {
            if (platform_stop_signal() != 0 || !platform_catch_stop_signals()) std::_Exit(2);
            raise(SIGTERM);
            if (platform_stop_signal() != SIGTERM) std::_Exit(3);
            raise(SIGINT);
            std::_Exit(platform_stop_signal() == SIGINT ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

#endif
