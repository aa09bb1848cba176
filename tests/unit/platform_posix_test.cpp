// Parts of the OS layer that only the Linux build has: the choice of a private cache folder and
// the shared memory names that outlive their holders.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace

#endif
