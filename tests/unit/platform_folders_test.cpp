// The OS layer's cache-folder calls against what another program or user plants where the host
// expects its own lock files and folders: real Unix symbolic links (under Wine too, where
// Windows code takes them for their targets), folders in place of files, folders swapped for
// links while they are removed. Nothing may be made, written or removed through a link; the
// link's target stays as it was.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/utf.h"
#include "platform_test_support.h"
#include "support_environment.h"
#include "support_links.h"

namespace fs = std::filesystem;

namespace {

// The ways a file system answers the queries for an open entry's own name: as usual, and (on
// Windows, injected) without the final path, as some RAM disks and redirected temporary folders
// do, or without any name. Every check must come out the same in each, except that with no name
// at all a Unix link to a file under Wine is that file to every Windows call: Wine tells names
// everywhere, and Windows has no such links.
struct NameAnswers {
    const char* label;
#ifdef _WIN32
    NameQueryFailure failure;
#endif
    bool file_links_told;
};

std::vector<NameAnswers> name_answers() {
#ifdef _WIN32
    return {{"names told", NameQueryFailure::none, true},
            {"no final path", NameQueryFailure::final_path, true},
            {"no name at all", NameQueryFailure::every_name, false}};
#else
    return {{"", true}};
#endif
}

// Makes this process's name queries fail as `answers` says, for its life.
struct NamesUnanswered {
    explicit NamesUnanswered(const NameAnswers& answers) {
#ifdef _WIN32
        platform_fail_name_queries(answers.failure);
#else
        (void)answers;
#endif
    }
    ~NamesUnanswered() {
#ifdef _WIN32
        platform_fail_name_queries(NameQueryFailure::none);
#endif
    }
    NamesUnanswered(const NamesUnanswered&) = delete;
    NamesUnanswered& operator=(const NamesUnanswered&) = delete;
};

// What stands by the lock file's name, and what taking the lock must do with it.
TEST(FolderLocks, OnlyARegularFileServesAndNothingIsMadeOrOpenedThroughALink) {
    enum class Plant { nothing, lock_file, folder, link_to_file, link_to_folder, dangling_link };
    struct Row {
        const char* label;
        Plant plant;
        FolderLockResult result;
        bool file_after_abandon;  // whether a lock file is there once the lock is abandoned
    };
    const Row rows[] = {
        {"nothing: the lock makes its file, and abandoning it takes the file away", Plant::nothing,
         FolderLockResult::taken, false},
        {"a lock file an earlier host left: it stays", Plant::lock_file, FolderLockResult::taken, true},
        {"a folder: unusable, not in use", Plant::folder, FolderLockResult::failed, false},
        {"a link to someone's file", Plant::link_to_file, FolderLockResult::failed, false},
        {"a link to someone's folder", Plant::link_to_folder, FolderLockResult::failed, false},
        {"a dangling link", Plant::dangling_link, FolderLockResult::failed, false},
    };
    for (const NameAnswers& answers : name_answers()) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(answers.label) + ": " + row.label);
            if (row.plant == Plant::link_to_file && !answers.file_links_told) continue;
            TempFolder temp;
            const LinkTargets outside(temp.path);
            PlantedLinks links;
            const NamesUnanswered unanswered(answers);
            const fs::path folder = temp.path / "MIRQ-TV-Cache-7";
            const fs::path lock_file = folder.string() + ".lock";
            switch (row.plant) {
                case Plant::nothing:
                    break;
                case Plant::lock_file:
                    std::ofstream(lock_file) << "";
                    break;
                case Plant::folder:
                    fs::create_directory(lock_file);
                    break;
                case Plant::link_to_file:
                    ASSERT_TRUE(links.plant(lock_file, outside.file));
                    break;
                case Plant::link_to_folder:
                    ASSERT_TRUE(links.plant(lock_file, outside.folder));
                    break;
                case Plant::dangling_link:
                    ASSERT_TRUE(links.plant(lock_file, outside.nothing));
                    break;
            }
            FolderLock* lock = nullptr;
            EXPECT_EQ(platform_folder_lock(folder.u16string(), lock), row.result);
            if (lock != nullptr) {
                // The holder has it to itself.
                FolderLock* second = nullptr;
                EXPECT_EQ(platform_folder_lock(folder.u16string(), second), FolderLockResult::held);
                platform_folder_lock_abandon(lock);
                EXPECT_EQ(fs::is_regular_file(fs::symlink_status(lock_file)), row.file_after_abandon);
            }
            outside.expect_untouched();
            if (row.plant == Plant::folder) {
                EXPECT_TRUE(fs::is_directory(lock_file));
            }
            if (row.plant >= Plant::link_to_file) {
                EXPECT_TRUE(PlantedLinks::is_link(lock_file));
            }
        }
    }
}

// A folder as a host and its browser leave it, with links planted inside: natively the links
// go themselves and the folder with them; under Wine, where Windows code would remove the
// targets instead, the links and their targets stay, and so does the folder (the removal
// fails). A link in place of the folder itself is treated alike.
TEST(RemoveTree, LinksAreRemovedThemselvesOrLeftButNeverFollowed) {
    for (const NameAnswers& answers : name_answers()) {
        SCOPED_TRACE(answers.label);
        TempFolder temp;
        const LinkTargets outside(temp.path);
        PlantedLinks links;
        const NamesUnanswered unanswered(answers);
        const fs::path folder = temp.path / "MIRQ-TV-Cache-8";
        fs::create_directories(folder / "Default" / "Cache");
        std::ofstream(folder / "Default" / "Cookies") << "x";
        std::ofstream(folder / "Default" / "Cache" / "data") << "x";
        std::ofstream(folder / "read-only") << "x";
        fs::permissions(folder / "read-only", fs::perms::owner_read);
        ASSERT_TRUE(links.plant({{folder / "Default" / "to-folder", outside.folder},
                                 {folder / "dangling", outside.nothing},
                                 {temp.path / "folder-link", outside.folder}}));
        if (answers.file_links_told) {
            ASSERT_TRUE(links.plant(folder / "to-file", outside.file));
        }
        uint32_t entries = 0;
#ifdef _WIN32
        const bool wine = true;
#else
        const bool wine = false;
#endif
        EXPECT_EQ(platform_remove_tree(folder.u16string(), entries), !wine);
        EXPECT_EQ(platform_remove_tree((temp.path / "folder-link").u16string(), entries), !wine);
        outside.expect_untouched();
        EXPECT_EQ(fs::exists(folder), wine);
        EXPECT_EQ(PlantedLinks::is_link(temp.path / "folder-link"), wine);
        if (wine) {
            if (answers.file_links_told) {
                EXPECT_TRUE(PlantedLinks::is_link(folder / "to-file"));
            }
            EXPECT_TRUE(PlantedLinks::is_link(folder / "Default" / "to-folder"));
            EXPECT_FALSE(fs::exists(folder / "read-only")) << "what is the folder's own still goes";
        }
    }
}

#ifdef _WIN32
// Under Wine a Unix link by the cache folder's name passes for a folder: the runtime would keep
// its profile (and its own lock) in the link's target. The name is looked at without making
// anything: a missing folder is the runtime's to make, a real one serves, anything else (a link,
// a dangling one, a file) is refused and left as it is.
TEST(PrivateCacheFolder, ALinkByTheNameIsNoCacheFolderAndNothingIsMade) {
    for (const NameAnswers& answers : name_answers()) {
        SCOPED_TRACE(answers.label);
        TempFolder temp;
        const LinkTargets outside(temp.path);
        PlantedLinks links;
        ScopedVariables variables;
        variables.set("TMP", temp.path.string());
        variables.set("TEMP", temp.path.string());
        const NamesUnanswered unanswered(answers);
        ASSERT_TRUE(links.plant({{temp.path / "MIRQ-TV-Cache-1", outside.folder},
                                 {temp.path / "MIRQ-TV-Cache-2", outside.nothing}}));
        std::ofstream(temp.path / "MIRQ-TV-Cache-3") << "x";
        fs::create_directory(temp.path / "MIRQ-TV-Cache-4");
        struct Row {
            const char16_t* name;
            bool usable;
        };
        const Row rows[] = {{u"MIRQ-TV-Cache-1", false},
                            {u"MIRQ-TV-Cache-2", false},
                            {u"MIRQ-TV-Cache-3", false},
                            {u"MIRQ-TV-Cache-4", true},
                            {u"MIRQ-TV-Cache-5", true}};
        for (const Row& row : rows) {
            SCOPED_TRACE(utf16_to_utf8(row.name));
            std::u16string path;
            EXPECT_EQ(platform_private_cache_folder(row.name, path), row.usable);
            if (row.usable) {
                EXPECT_EQ(path, (temp.path / row.name).u16string());
            }
        }
        EXPECT_FALSE(platform_is_own_folder((temp.path / "MIRQ-TV-Cache-1").u16string()));
        EXPECT_FALSE(fs::exists(temp.path / "MIRQ-TV-Cache-5")) << "the runtime makes a missing folder";
        EXPECT_TRUE(PlantedLinks::is_link(temp.path / "MIRQ-TV-Cache-2"));
        EXPECT_TRUE(fs::is_regular_file(temp.path / "MIRQ-TV-Cache-3"));
        outside.expect_untouched();
    }
}
#endif

// A folder made for this user alone, or the real one already there; nothing through a link.
TEST(OwnFolders, AreMadeOrFoundButNeverThroughALink) {
    for (const NameAnswers& answers : name_answers()) {
        SCOPED_TRACE(answers.label);
        TempFolder temp;
        const LinkTargets outside(temp.path);
        PlantedLinks links;
        const NamesUnanswered unanswered(answers);
        fs::create_directory(temp.path / "there");
        std::ofstream(temp.path / "file") << "x";
        ASSERT_TRUE(links.plant(
            {{temp.path / "to-folder", outside.folder}, {temp.path / "dangling", outside.nothing}}));
        struct Row {
            const char* name;
            bool made;
        };
        for (const Row& row : {Row{"missing", true}, Row{"there", true}, Row{"file", false},
                               Row{"to-folder", false}, Row{"dangling", false}}) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(platform_make_own_folder((temp.path / row.name).u16string()), row.made);
            EXPECT_EQ(platform_is_own_folder((temp.path / row.name).u16string()), row.made);
        }
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(lstat((temp.path / "missing").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
#endif
        EXPECT_TRUE(PlantedLinks::is_link(temp.path / "dangling"));
        outside.expect_untouched();
    }
}

#ifndef _WIN32
// Where a one-off folder may go: only where nobody else can remove or rename this user's
// entries, since anyone who can may swap the folder for a link into another place while the
// browser writes there.
TEST(OneOffFolders, GoOnlyWhereNobodyElseCanMoveThem) {
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";
    struct Row {
        const char* label;
        std::function<std::string(const fs::path&)> make;  // gives TMPDIR
        bool qualifies;
    };
    auto folder = [](const fs::path& at, mode_t mode, uid_t owner) {
        fs::create_directory(at);
        chmod(at.c_str(), mode);
        EXPECT_EQ(chown(at.c_str(), owner, owner), 0);
        return at.string();
    };
    const Row rows[] = {
        {"a private folder of this user's", [&](const fs::path& p) { return folder(p / "t", 0700, 0); },
         true},
        {"readable by others", [&](const fs::path& p) { return folder(p / "t", 0755, 0); }, true},
        {"with a trailing separator", [&](const fs::path& p) { return folder(p / "t", 0700, 0) + "/"; },
         true},
        {"writable by the group", [&](const fs::path& p) { return folder(p / "t", 0770, 0); }, false},
        {"another user's", [&](const fs::path& p) { return folder(p / "t", 0700, 4242); }, false},
        {"another user's, sticky and open to all",
         [&](const fs::path& p) { return folder(p / "t", 01777, 4242); }, false},
        {"a link to a private folder",
         [&](const fs::path& p) {
             folder(p / "t", 0700, 0);
             fs::create_directory_symlink(p / "t", p / "link");
             return (p / "link").string();
         },
         false},
        {"a relative path", [](const fs::path&) { return std::string("relative/tmp"); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempFolder temp;
        ScopedVariables variables;
        const std::string tmpdir = row.make(temp.path);
        variables.set("TMPDIR", tmpdir);
        const std::vector<std::u16string> parents = platform_one_off_parents();
        const std::u16string expected = utf8_to_utf16((temp.path / "t").string());
        EXPECT_EQ(!parents.empty() && parents.front() == expected, row.qualifies);
        if (!row.qualifies) {
            for (const std::u16string& parent : parents) EXPECT_NE(fs::path(parent), fs::path(tmpdir));
            continue;
        }
        std::u16string made;
        ASSERT_TRUE(platform_make_one_off_folder(parents.front(), u"mirq-tv-host-1-2-", made));
        EXPECT_EQ(fs::path(made).parent_path(), temp.path / "t");
        const std::string name = fs::path(made).filename().string();
        EXPECT_EQ(name.rfind("mirq-tv-host-1-2-", 0), 0u);
        EXPECT_EQ(name.size(), std::string("mirq-tv-host-1-2-").size() + 6);
        struct stat st {};
        ASSERT_EQ(lstat(utf16_to_utf8(made).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

// Another process swaps the folders of a tree for links into a victim's folder, whose files
// bear the same names, again and again while the tree is removed: a removal that walks full
// paths would go through a link at some point and remove the victim's files. Every round
// removes a fresh tree; the victim's files all stay.
TEST(RemoveTree, FoldersSwappedForLinksMidwayLeadNowhereElse) {
    constexpr int TV_ROUNDS = 40;
    constexpr int TV_FOLDERS = 8;
    constexpr int TV_FILES = 40;
    TempFolder temp;
    const fs::path victim = temp.path / "victim";
    fs::create_directory(victim);
    auto file_name = [](int i) { return "f" + std::to_string(i); };
    for (int i = 0; i < TV_FILES; ++i) std::ofstream(victim / file_name(i)) << "mine";
    for (int round = 0; round < TV_ROUNDS; ++round) {
        const fs::path tree = temp.path / ("tree" + std::to_string(round));
        for (int d = 0; d < TV_FOLDERS; ++d) {
            fs::create_directories(tree / ("d" + std::to_string(d)));
            for (int i = 0; i < TV_FILES; ++i)
                std::ofstream(tree / ("d" + std::to_string(d)) / file_name(i)) << "x";
        }
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            for (int n = 0; !stop.load(); ++n) {
                const fs::path folder = tree / ("d" + std::to_string(n % TV_FOLDERS));
                const fs::path away = folder.string() + ".away";
                if (rename(folder.c_str(), away.c_str()) != 0) continue;
                if (symlink(victim.c_str(), folder.c_str()) == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    unlink(folder.c_str());
                }
                rename(away.c_str(), folder.c_str());
            }
        });
        uint32_t entries = 0;
        platform_remove_tree(tree.u16string(), entries);  // may fail: folders are gone or swapped
        stop = true;
        swapper.join();
        for (int i = 0; i < TV_FILES; ++i)
            ASSERT_TRUE(fs::exists(victim / file_name(i))) << "round " << round << ": removed through a link";
        std::error_code ignored;
        fs::remove_all(tree, ignored);
    }
}
#endif

}  // namespace

// Holds say "in use": shared ones go together, one alone excludes every other, and a removal
// goes only through a hold alone. Within one process as between processes: each hold is an open
// of its own.
TEST(FolderHolds, SharedHoldsGoTogetherAndAHoldAloneExcludesEveryOther) {
    TempFolder temp;
    const fs::path folder = temp.path / "MIRQ-TV-Folder-1-1";
    fs::create_directories(folder);
    const std::u16string name = folder.u16string();
    struct Row {
        const char* label;
        bool first_alone;
        bool second_alone;
        FolderHoldResult second;
    };
    const Row rows[] = {
        {"two users", false, false, FolderHoldResult::taken},
        {"a removal beside a user", false, true, FolderHoldResult::held},
        {"a user beside a removal", true, false, FolderHoldResult::held},
        {"two removals", true, true, FolderHoldResult::held},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        FolderHold* first = nullptr;
        FolderHold* second = nullptr;
        ASSERT_EQ(platform_folder_hold(name, row.first_alone, first), FolderHoldResult::taken);
        EXPECT_EQ(platform_folder_hold(name, row.second_alone, second), row.second);
        EXPECT_EQ(second != nullptr, row.second == FolderHoldResult::taken);
        platform_folder_hold_release(second);
        platform_folder_hold_release(first);
        // Once the first is given up, the second comes.
        ASSERT_EQ(platform_folder_hold(name, row.second_alone, second), FolderHoldResult::taken);
        platform_folder_hold_release(second);
    }
}

TEST(FolderHolds, OnlyARealFolderByThatNameIsHeldAndNothingThroughALink) {
    for (const NameAnswers& answers : name_answers()) {
        SCOPED_TRACE(answers.label);
        const NamesUnanswered unanswered(answers);
        TempFolder temp;
        const LinkTargets outside(temp.path);
        PlantedLinks links;
        std::ofstream(temp.path / "file") << "x";
        ASSERT_TRUE(links.plant(
            {{temp.path / "to-folder", outside.folder}, {temp.path / "dangling", outside.nothing}}));
        struct Row {
            const char* name;
            FolderHoldResult result;
        };
        const Row rows[] = {
            {"missing", FolderHoldResult::absent},
            {"file", FolderHoldResult::failed},
            {"to-folder", FolderHoldResult::failed},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            for (const bool alone : {false, true}) {
                FolderHold* hold = nullptr;
                EXPECT_EQ(platform_folder_hold((temp.path / row.name).u16string(), alone, hold), row.result);
                EXPECT_EQ(hold, nullptr);
            }
        }
        // A dangling link is nothing to hold, whether it shows as missing or as no folder.
        FolderHold* hold = nullptr;
        EXPECT_NE(platform_folder_hold((temp.path / "dangling").u16string(), false, hold),
                  FolderHoldResult::taken);
        // What the links point at is untouched, and still free for its own users.
        outside.expect_untouched();
        ASSERT_EQ(platform_folder_hold(outside.folder.u16string(), true, hold), FolderHoldResult::taken);
        platform_folder_hold_release(hold);
    }
}

TEST(FolderHolds, ARemovalUnderAHoldAloneTakesTheFolderAndLeavesLinkTargets) {
    for (const NameAnswers& answers : name_answers()) {
        SCOPED_TRACE(answers.label);
        const NamesUnanswered unanswered(answers);
        TempFolder temp;
        const LinkTargets outside(temp.path);
        PlantedLinks links;
        const fs::path folder = temp.path / "MIRQ-TV-Folder-1-2";
        fs::create_directories(folder / "locales");
        std::ofstream(folder / "locales" / "en-US.pak") << "x";
        std::ofstream(folder / "mirq-tv-host.log") << "x";
        FolderHold* user = nullptr;
        ASSERT_EQ(platform_folder_hold(folder.u16string(), false, user), FolderHoldResult::taken);
        FolderHold* removal = nullptr;
        EXPECT_EQ(platform_folder_hold(folder.u16string(), true, removal), FolderHoldResult::held);
        platform_folder_hold_release(user);
        ASSERT_EQ(platform_folder_hold(folder.u16string(), true, removal), FolderHoldResult::taken);
        uint32_t entries = 0;
        EXPECT_TRUE(platform_remove_held_folder(removal, entries)) << platform_last_error();
        EXPECT_EQ(entries, 3u);
        EXPECT_FALSE(fs::exists(folder));
        // A folder with a link inside: natively the link goes itself; under Wine, where no Windows
        // call can remove it without reaching its target, it stays and so does the folder.
        fs::create_directories(folder);
        ASSERT_TRUE(links.plant(folder / "to-folder", outside.folder));
        ASSERT_EQ(platform_folder_hold(folder.u16string(), true, removal), FolderHoldResult::taken);
#ifdef _WIN32
        EXPECT_FALSE(platform_remove_held_folder(removal, entries));
        EXPECT_TRUE(PlantedLinks::is_link(folder / "to-folder"));
#else
        EXPECT_TRUE(platform_remove_held_folder(removal, entries));
        EXPECT_FALSE(fs::exists(folder));
#endif
        outside.expect_untouched();
        // The hold is given up either way.
        if (fs::exists(folder)) {
            FolderHold* again = nullptr;
            EXPECT_EQ(platform_folder_hold(folder.u16string(), true, again), FolderHoldResult::taken);
            platform_folder_hold_release(again);
        }
    }
}

// A host folder is made only where nothing has its name (a stray file, a folder, a link, a
// dangling link: the caller takes another name), never through a link, and is held from the
// start; nothing that stood by the name is touched.
TEST(HeldFolders, AreMadeOnlyWhereNothingHasTheNameAndHeldAtOnce) {
    TempFolder temp;
    const LinkTargets outside(temp.path);
    PlantedLinks links;
    std::ofstream(temp.path / "file") << "x";
    fs::create_directory(temp.path / "folder");
    ASSERT_TRUE(
        links.plant({{temp.path / "to-folder", outside.folder}, {temp.path / "dangling", outside.nothing}}));
    for (const char* name : {"file", "folder", "to-folder", "dangling"}) {
        SCOPED_TRACE(name);
        FolderHold* hold = nullptr;
        EXPECT_EQ(platform_make_held_folder(temp.path.u16string(), utf8_to_utf16(name), hold),
                  HeldFolderMade::name_taken);
        EXPECT_EQ(hold, nullptr);
    }
    outside.expect_untouched();
    EXPECT_FALSE(fs::exists(outside.nothing)) << "made through the dangling link";
    EXPECT_TRUE(fs::is_regular_file(temp.path / "file"));

    FolderHold* made = nullptr;
    ASSERT_EQ(platform_make_held_folder(temp.path.u16string(), u"new", made), HeldFolderMade::made);
    FolderHold* alone = nullptr;
    EXPECT_EQ(platform_folder_hold((temp.path / "new").u16string(), true, alone), FolderHoldResult::held);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat((temp.path / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "for this user alone";
#endif
    platform_folder_hold_release(made);
    ASSERT_EQ(platform_folder_hold((temp.path / "new").u16string(), true, alone), FolderHoldResult::taken);
    uint32_t entries = 0;
    EXPECT_TRUE(platform_remove_held_folder(alone, entries));
    FolderHold* none = nullptr;
    EXPECT_EQ(platform_make_held_folder((temp.path / "missing").u16string(), u"new", none),
              HeldFolderMade::parent_missing);
}

// Which parents keep this user's entries where they were made, natively by the mode bits, under
// Wine by the ACL that Wine gives the folder from them (where the sticky bit and the group's
// bits count for nothing).
TEST(HeldFolders, AParentMustKeepThisUsersEntriesWhereTheyAre) {
    struct Row {
        const char* mode;
        ParentTrust native;
        ParentTrust wine;
    };
    const Row rows[] = {
        {"700", ParentTrust::trusted, ParentTrust::trusted},
        {"755", ParentTrust::trusted, ParentTrust::trusted},
        {"777", ParentTrust::unsafe, ParentTrust::unsafe},
        {"1777", ParentTrust::trusted, ParentTrust::unsafe},
#ifndef _WIN32
        {"775", ParentTrust::unsafe, ParentTrust::unsafe},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        TempFolder temp;
        ASSERT_TRUE(set_unix_mode(temp.path, row.mode));
#ifdef _WIN32
        const ParentTrust expected = row.wine;
#else
        const ParentTrust expected = row.native;
#endif
        EXPECT_EQ(platform_parent_trust(temp.path.u16string()), expected);
        FolderHold* hold = nullptr;
        const HeldFolderMade made = platform_make_held_folder(temp.path.u16string(), u"tv", hold);
        EXPECT_EQ(made,
                  expected == ParentTrust::trusted ? HeldFolderMade::made : HeldFolderMade::parent_unsafe);
        EXPECT_EQ(fs::exists(temp.path / "tv"), made == HeldFolderMade::made);
        platform_folder_hold_release(hold);
        set_unix_mode(temp.path, "700");
    }
    TempFolder temp;
    std::ofstream(temp.path / "file") << "x";
    EXPECT_EQ(platform_parent_trust((temp.path / "missing").u16string()), ParentTrust::missing);
    EXPECT_EQ(platform_parent_trust((temp.path / "file").u16string()), ParentTrust::failed);
}
