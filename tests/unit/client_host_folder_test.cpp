// Host folders of each TV's own: laid out from a shipped folder with hard links (copies across
// file systems), the host's own files left out, only in a parent that nobody else can change;
// held while in use, removed only when they are this process's and no host runs from them, what
// another copy's host still has loaded set aside; those that nobody holds any more found again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_test_support.h"
#include "mirq_tv/client.h"
#include "platform_test_support.h"
#include "support_links.h"
#include "support_run.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// Release 3.0's names, "<prefix><pid>-<n>", and this release's, "<prefix><pid>-<12 letters>".
std::string host_folder_name(uint32_t pid, int n) {
    return TV_HOST_FOLDER_PREFIX + std::to_string(pid) + "-" + std::to_string(n);
}

std::string new_folder_name(uint32_t pid, char letter = 'q') {
    return TV_HOST_FOLDER_PREFIX + std::to_string(pid) + "-" + std::string(12, letter);
}

std::string aside_folder_name(char letter = 'q') {
    return std::string(TV_HOST_FOLDER_PREFIX) + "aside-" + std::string(12, letter);
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool is_laid_out_name(const std::string& name) {
    const std::string stem = TV_HOST_FOLDER_PREFIX + std::to_string(platform_process_id()) + "-";
    if (name.compare(0, stem.size(), stem) != 0 || name.size() != stem.size() + 12) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                       [](char c) { return c >= 'a' && c <= 'z'; });
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can already link, read or compare it. The folder must exist; a failed write goes
// unreported.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so compare with non-empty text to prove
// that it exists.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a shipped folder holds: the host, its runtime, resources in a sub-folder, and the files
// that hosts wrote there before.
struct Shipped {
    // Must stay declared before `folder`, whose initializer uses its path: members are initialized
    // in order of declaration.
    TempFolder temp;
    fs::path folder = temp.path / "shipped";
    Shipped() {
        fs::create_directories(folder / "locales");
        write(folder / "mirq-tv-host.exe", "host");
        write(folder / "libcef.dll", "runtime");
        write(folder / "locales" / "en-US.pak", "strings");
        for (const char* output : {"mirq-tv-host.log", "tv-test.json", "tv-test.bgra", "Debug.log"})
            write(folder / output, "a host's");
    }
};

// Wraps the call's path buffer in a string. The buffer starts full of 'x' with no terminator, so
// an empty `made` shows that the call itself wrote an empty string, and the call has to terminate
// the buffer on errors too. `bytes` must be at least 1.
TvError prepare(const fs::path& shipped, const fs::path& parent, std::string& made, int* copies = nullptr,
                size_t bytes = 1024) {
    std::vector<char> text(bytes, 'x');
    const TvError result = tv_prepare_host_folder(shipped.string().c_str(), parent.string().c_str(),
                                                  text.data(), text.size(), copies);
    made = text.data();
    return result;
}

TEST(HostFolders, AreLaidOutWithHardLinksLeavingOutTheHostsOwnFiles) {
    Shipped shipped;
    const fs::path parent = shipped.folder / "tvs";  // inside the shipped folder
    fs::create_directory(parent);
#if !defined(_WIN32)
    fs::create_symlink("locales/en-US.pak", shipped.folder / "default.pak");
#endif
    std::string first, second;
    int copies = -1;
    ASSERT_EQ(prepare(shipped.folder, parent, first, &copies), TV_OK);
    ASSERT_EQ(prepare(shipped.folder, parent, second), TV_OK);
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(fs::path(first).parent_path(), parent);
    EXPECT_TRUE(is_laid_out_name(fs::path(first).filename().string())) << first;
    EXPECT_TRUE(is_laid_out_name(fs::path(second).filename().string())) << second;
    EXPECT_NE(first, second);
    for (const fs::path& tv : {fs::path(first), fs::path(second)}) {
        SCOPED_TRACE(tv.string());
        for (const char* file : {"mirq-tv-host.exe", "libcef.dll", "locales/en-US.pak"})
            EXPECT_TRUE(fs::equivalent(tv / file, shipped.folder / file)) << file << " is no link";
        for (const char* output : {"mirq-tv-host.log", "tv-test.json", "tv-test.bgra", "Debug.log"})
            EXPECT_FALSE(fs::exists(tv / output)) << output;
        EXPECT_FALSE(fs::exists(tv / "tvs")) << "the parent is left out";
#if !defined(_WIN32)
        EXPECT_TRUE(fs::is_symlink(tv / "default.pak"));
        EXPECT_EQ(fs::read_symlink(tv / "default.pak"), "locales/en-US.pak");
#endif
    }
    EXPECT_EQ(tv_remove_host_folder(first.c_str()), TV_OK);
    EXPECT_EQ(tv_remove_host_folder(second.c_str()), TV_OK);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(read(shipped.folder / "locales" / "en-US.pak"), "strings") << "the shipped files stay";
    EXPECT_EQ(tv_remove_host_folder(first.c_str()), TV_OK) << "nothing there is no failure";
}

// The shipped folder itself as the parent: each new folder holds the shipped files only, never
// the host folders laid out before it (nor those another copy of the game left there).
TEST(HostFolders, LeaveOutEveryHostFolderWhenTheParentIsTheShippedFolder) {
    Shipped shipped;
    fs::create_directory(shipped.folder / host_folder_name(1, 1));  // another process's
    fs::create_directory(shipped.folder / aside_folder_name());     // a removal's
    std::vector<std::string> made(3);
    for (std::string& folder : made) ASSERT_EQ(prepare(shipped.folder, shipped.folder, folder), TV_OK);
    for (const std::string& folder : made) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"libcef.dll", "locales", "mirq-tv-host.exe"}));
        EXPECT_EQ(tv_remove_host_folder(folder.c_str()), TV_OK);
    }
}

#if !defined(_WIN32)
// Across file systems no link can be made: the files are copied, with their permissions.
TEST(HostFolders, AreCopiedWhereNoLinkCanBeMade) {
    Shipped shipped;
    fs::permissions(shipped.folder / "mirq-tv-host.exe", fs::perms::owner_all);
    struct stat shipped_fs {
    }, shm_fs{};
    if (stat(shipped.folder.c_str(), &shipped_fs) != 0 || stat("/dev/shm", &shm_fs) != 0 ||
        shipped_fs.st_dev == shm_fs.st_dev)
        GTEST_SKIP() << "no second file system here (/dev/shm)";
    // A folder named like the temporary folder's, but on /dev/shm; gone however the test ends.
    struct OtherFileSystem {
        fs::path path = fs::path("/dev/shm") / TempFolder().path.filename();
        OtherFileSystem() { fs::create_directory(path); }
        ~OtherFileSystem() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } other;
    const fs::path& parent = other.path;
    std::string made;
    int copies = -1;
    ASSERT_EQ(prepare(shipped.folder, parent, made, &copies), TV_OK);
    EXPECT_EQ(copies, 3);
    EXPECT_EQ(read(fs::path(made) / "locales" / "en-US.pak"), "strings");
    EXPECT_FALSE(fs::equivalent(fs::path(made) / "libcef.dll", shipped.folder / "libcef.dll"));
    EXPECT_EQ(fs::status(fs::path(made) / "mirq-tv-host.exe").permissions(), fs::perms::owner_all);
    EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_OK);
}
#endif

TEST(HostFolders, RefuseWhatTheyCannotLayOutAndLeaveNothingBehind) {
    Shipped shipped;
    std::string made;
    EXPECT_EQ(tv_prepare_host_folder(nullptr, "x", nullptr, 0, nullptr), TV_ERROR_ARGUMENT);
    EXPECT_EQ(prepare(shipped.folder / "missing", shipped.temp.path, made), TV_ERROR_NOT_FOUND);
    EXPECT_EQ(tv_last_os_error(), 2);
    EXPECT_EQ(prepare(shipped.folder, shipped.temp.path / "missing", made), TV_ERROR_NOT_FOUND);
    EXPECT_EQ(prepare(shipped.folder, shipped.folder / "libcef.dll", made), TV_ERROR_NOT_FOUND);
    // A buffer too small for the path: nothing is made.
    EXPECT_EQ(prepare(shipped.folder, shipped.temp.path, made, nullptr, 8), TV_ERROR_ARGUMENT);
    EXPECT_EQ(made, "");
    EXPECT_EQ(names_in(shipped.temp.path), std::vector<std::string>{"shipped"});
}

// A parent in which another user could rename or remove what is made there is refused before
// anything is made, and its clean-ups touch nothing: natively by its mode, under Wine by the
// ACL that Wine gives it from the mode (which knows no sticky bit).
TEST(HostFolders, AreMadeAndRemovedOnlyInAParentNobodyElseCanChange) {
    Shipped shipped;
    struct Row {
        const char* mode;
        bool safe;
    };
    const Row rows[] = {
        {"755", true},
        {"777", false},
#ifndef _WIN32
        {"1777", true},  // others add names of their own, never take ours
        {"775", false},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        TempFolder parent;
        const fs::path stale = parent.path / new_folder_name(ended_process_id());
        fs::create_directory(stale);
        ASSERT_TRUE(set_unix_mode(parent.path, row.mode));
        std::string made;
        int removed = -1;
        if (row.safe) {
            EXPECT_EQ(prepare(shipped.folder, parent.path, made), TV_OK);
            EXPECT_EQ(tv_remove_stale_host_folders(parent.path.string().c_str(), &removed), TV_OK);
            EXPECT_EQ(removed, 1);
            EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_OK);
        } else {
            EXPECT_EQ(prepare(shipped.folder, parent.path, made), TV_ERROR_UNSAFE_FOLDER);
            EXPECT_EQ(made, "");
            EXPECT_EQ(tv_remove_stale_host_folders(parent.path.string().c_str(), &removed),
                      TV_ERROR_UNSAFE_FOLDER);
            EXPECT_EQ(removed, 0);
            EXPECT_TRUE(fs::exists(stale));
            EXPECT_EQ(tv_remove_host_folder(stale.string().c_str()), TV_ERROR_UNSAFE_FOLDER);
        }
        EXPECT_EQ(names_in(parent.path), row.safe ? std::vector<std::string>{}
                                                  : std::vector<std::string>{stale.filename().string()});
        set_unix_mode(parent.path, "700");
    }
}

#if !defined(_WIN32)
// Links in the shipped folder: one that stays inside leads to its own folder's file from the new
// folder too; one that leads out of it (a runtime installed beside the game) is laid out as what
// it leads to, so that the host finds it wherever the new folder lies; one that leads nowhere
// fails the lay-out instead of giving a folder whose host cannot start.
TEST(HostFolders, LinksLeadWhereTheyLedOrFailTheLayOut) {
    struct Row {
        const char* label;
        const char* name;
        std::string target;  // relative to the shipped folder, or absolute
        TvError result;
        bool stays_link;
    };
    Shipped shipped;
    const fs::path runtime = shipped.temp.path / "rt";
    fs::create_directories(runtime / "swiftshader");
    write(runtime / "libcef.so", "runtime elsewhere");
    write(runtime / "swiftshader" / "libGLESv2.so", "gl");
    const std::vector<Row> rows = {
        {"inside, relative", "default.pak", "locales/en-US.pak", TV_OK, true},
        {"out of it, relative", "libcef.so", "../rt/libcef.so", TV_OK, false},
        {"out of it, absolute", "libcef.so", (runtime / "libcef.so").string(), TV_OK, false},
        {"a folder out of it", "swiftshader", "../rt/swiftshader", TV_OK, false},
        {"nowhere", "libcef.so", "../rt/missing.so", TV_ERROR_HOST_FOLDER, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fs::create_symlink(row.target, shipped.folder / row.name);
        TempFolder parent;
        std::string made;
        EXPECT_EQ(prepare(shipped.folder, parent.path, made), row.result);
        const fs::path laid_out = fs::path(made) / row.name;
        if (row.result == TV_OK) {
            EXPECT_EQ(fs::is_symlink(laid_out), row.stays_link);
            if (row.stays_link) {
                EXPECT_EQ(fs::read_symlink(laid_out), row.target);
            } else if (fs::is_directory(laid_out)) {
                EXPECT_EQ(read(laid_out / "libGLESv2.so"), "gl");
            } else {
                EXPECT_TRUE(fs::equivalent(laid_out, runtime / "libcef.so"))
                    << "no hard link of what it leads to";
            }
            EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_OK);
        } else {
            EXPECT_EQ(tv_last_os_error(), ENOENT);
            EXPECT_EQ(made, "");
        }
        EXPECT_TRUE(fs::is_empty(parent.path)) << "something of it is left";
        fs::remove(shipped.folder / row.name);
    }
    EXPECT_EQ(read(runtime / "libcef.so"), "runtime elsewhere");
}
#endif

// A start from a host folder runs only the file laid out there, through the folder laid out:
// not once the folder has been swapped for a link to another, and not from a folder by a host
// folder's name that this process did not lay out.
TEST(HostFolders, AStartRunsOnlyTheFileLaidOut) {
    HelperHostFolder shipped;
    TempFolder parent;
    std::string made;
    ASSERT_EQ(prepare(shipped.temp.path, parent.path, made), TV_OK);
    const fs::path elsewhere = parent.path / "elsewhere";
    fs::copy(made, elsewhere, fs::copy_options::recursive);
    const fs::path stranger = parent.path / new_folder_name(platform_process_id() + 1);
    fs::copy(made, stranger, fs::copy_options::recursive);
    Session s;
    const std::string block = name_of("block"), mutex = name_of("lock");
    ASSERT_EQ(tv_session_create(block.c_str(), mutex.c_str(), &s.session), TV_OK);
    ASSERT_EQ(tv_session_fill_header(s), TV_OK);
    const std::string host = (fs::path(made) / shipped.helper.filename()).string();
    const std::string stranger_host = (stranger / shipped.helper.filename()).string();
    EXPECT_EQ(tv_session_start_host(s, stranger_host.c_str(), nullptr, 0, nullptr, nullptr),
              TV_ERROR_UNSAFE_FOLDER);

    // Swapped: the folder laid out moves away, a link to the other one takes its name. (Windows
    // programs cannot rename a held folder; under Wine Linux programs can.)
    const fs::path moved = parent.path / "moved";
    ASSERT_TRUE(rename_as_linux_does(made, moved));
    {
        PlantedLinks links;
        ASSERT_TRUE(links.plant(made, elsewhere));
        EXPECT_EQ(tv_session_start_host(s, host.c_str(), nullptr, 0, nullptr, nullptr),
                  TV_ERROR_UNSAFE_FOLDER);
        EXPECT_EQ(tv_session_host_pid(s), 0u) << "something was started";
    }
    ASSERT_TRUE(rename_as_linux_does(moved, made));
    ASSERT_EQ(tv_session_start_host(s, host.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    int code = -1;
    tv_session_stop_host(s, TV_TEST_WAIT_MS, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_OK);
}

// Removing a folder whose files another copy's host has loaded is no failure: the folder's name
// is free at once, and what cannot go yet (on Windows the loaded image) is set aside and taken by
// the next call that looks at the parent once that host has ended. Natively everything goes at
// once.
TEST(HostFolders, WhatAnotherCopysHostHasLoadedIsSetAsideAndTakenLater) {
    HelperHostFolder shipped;
    TempFolder parent;
    std::string ours, theirs;
    ASSERT_EQ(prepare(shipped.temp.path, parent.path, ours), TV_OK);
    ASSERT_EQ(prepare(shipped.temp.path, parent.path, theirs), TV_OK);
    Session s;
    const std::string block = name_of("block"), mutex = name_of("lock");
    ASSERT_EQ(tv_session_create(block.c_str(), mutex.c_str(), &s.session), TV_OK);
    ASSERT_EQ(tv_session_fill_header(s), TV_OK);
    const std::string host = (fs::path(theirs) / shipped.helper.filename()).string();
    ASSERT_EQ(tv_session_start_host(s, host.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);

    EXPECT_EQ(tv_remove_host_folder(ours.c_str()), TV_OK) << tv_last_os_error();
    EXPECT_FALSE(fs::exists(ours));
    std::vector<std::string> left = names_in(parent.path);
#ifdef _WIN32
    ASSERT_EQ(left.size(), 2u);
    const std::string aside = left[0] == fs::path(theirs).filename().string() ? left[1] : left[0];
    EXPECT_EQ(aside.rfind(std::string(TV_HOST_FOLDER_PREFIX) + "aside-", 0), 0u) << aside;
    int removed = -1;
    EXPECT_EQ(tv_remove_stale_host_folders(parent.path.string().c_str(), &removed), TV_OK);
    EXPECT_EQ(removed, 0) << "taken while the image is loaded";
#else
    EXPECT_EQ(left, std::vector<std::string>{fs::path(theirs).filename().string()});
#endif
    int code = -1;
    tv_session_stop_host(s, TV_TEST_WAIT_MS, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tv_remove_host_folder(theirs.c_str()), TV_OK);
    EXPECT_EQ(names_in(parent.path), std::vector<std::string>{}) << "the folder set aside stayed";
    EXPECT_TRUE(fs::exists(shipped.helper));
}

// Once the process's last session has closed, the library takes what ended copies left in the
// parents it laid out folders in, without being asked.
TEST(HostFolders, TheLastSessionsCloseTakesWhatEndedCopiesLeft) {
    Shipped shipped;
    TempFolder parent;
    std::string made;
    ASSERT_EQ(prepare(shipped.folder, parent.path, made), TV_OK);
    for (const std::string& name :
         {new_folder_name(ended_process_id()), aside_folder_name(), host_folder_name(ended_process_id(), 1)})
        fs::create_directory(parent.path / name);
    Session first, second;
    ASSERT_EQ(tv_session_create(name_of("b1").c_str(), name_of("m1").c_str(), &first.session), TV_OK);
    ASSERT_EQ(tv_session_create(name_of("b2").c_str(), name_of("m2").c_str(), &second.session), TV_OK);
    tv_session_close(first.session);
    first.session = nullptr;
    EXPECT_EQ(names_in(parent.path).size(), 4u) << "taken while a session was open";
    tv_session_close(second.session);
    second.session = nullptr;
    EXPECT_EQ(names_in(parent.path), std::vector<std::string>{fs::path(made).filename().string()})
        << "its own folder is held until its removal";
    EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_OK);
}

TEST(HostFolders, AreRemovedOnlyWhenTheyAreThisProcesssAndNoHostRunsFromThem) {
    HelperHostFolder shipped;  // the stand-in host as the shipped host
    TempFolder parent;
    std::string made;
    ASSERT_EQ(prepare(shipped.temp.path, parent.path, made), TV_OK);

    EXPECT_EQ(tv_remove_host_folder(nullptr), TV_ERROR_ARGUMENT);
    EXPECT_EQ(tv_remove_host_folder(shipped.temp.path.string().c_str()), TV_ERROR_ARGUMENT)
        << "not a host folder";
    for (const std::string& name :
         {host_folder_name(platform_process_id() + 1, 1), new_folder_name(platform_process_id())}) {
        const fs::path others = parent.path / name;
        fs::create_directory(others);
        EXPECT_EQ(tv_remove_host_folder(others.string().c_str()), TV_ERROR_ARGUMENT) << "not laid out here";
        EXPECT_TRUE(fs::exists(others));
    }

    Session s;
    const std::string block = name_of("block"), mutex = name_of("lock");
    ASSERT_EQ(tv_session_create(block.c_str(), mutex.c_str(), &s.session), TV_OK);
    ASSERT_EQ(tv_session_fill_header(s), TV_OK);
    const std::string host = (fs::path(made) / shipped.helper.filename()).string();
    ASSERT_EQ(tv_session_start_host(s, host.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_ERROR_HOST_RUNNING);
    EXPECT_TRUE(fs::exists(host));
    int code = -1;
    tv_session_stop_host(s, TV_TEST_WAIT_MS, &code);
    EXPECT_EQ(code, 0);

    // A host of another process that holds the folder's log.
    std::FILE* held = platform_open_exclusive_log((fs::path(made) / "mirq-tv-host.log").string().c_str());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_ERROR_HOST_RUNNING);
    std::fclose(held);
    EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_OK);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(shipped.helper));
}

// Stale is what nobody holds: this release's folders by their holds and their logs alone,
// whatever their process id says (a copy in another pid namespace holds its folder, and an id
// may be used again); release 3.0's, which nobody ever held, by today's rule as well (their
// owner's id has ended and their log is free); those set aside by their holds.
TEST(HostFolders, OnlyWhatNobodyHoldsIsStale) {
    TempFolder parent;
    const uint32_t dead = ended_process_id();
    ASSERT_NE(dead, 0u);
    Helper alive({"sleep", "60000"});
    ASSERT_TRUE(alive.started());
    const uint32_t live = platform_child_pid(alive.child);
    enum class Holder { none, hold, log };
    struct Row {
        std::string name;
        Holder holder;
        bool removed;
    };
    const std::vector<Row> rows = {
        {new_folder_name(dead, 'a'), Holder::none, true},
        {new_folder_name(dead, 'b'), Holder::hold, false},  // a copy whose id this process cannot see
        {new_folder_name(dead, 'c'), Holder::log, false},
        {new_folder_name(live, 'd'), Holder::none, true},  // an id that runs again, for another program
        {new_folder_name(platform_process_id(), 'e'), Holder::none, true},
        {host_folder_name(dead, 1), Holder::none, true},
        {host_folder_name(dead, 2), Holder::log, false},
        {host_folder_name(dead, 3), Holder::hold, false},
        {host_folder_name(platform_process_id(), 1), Holder::none, false},
        {host_folder_name(live, 1), Holder::none, false},
        {aside_folder_name('f'), Holder::none, true},
        {aside_folder_name('g'), Holder::hold, false},
        {"MIRQ-TV-Folder-x-1", Holder::none, false},
        {"a folder of the game's", Holder::none, false},
    };
    std::vector<FolderHold*> holds;
    std::vector<std::FILE*> logs;
    for (const Row& row : rows) {
        fs::create_directory(parent.path / row.name);
        write(parent.path / row.name / "mirq-tv-host.exe", "host");
        if (row.holder == Holder::hold) {
            holds.push_back(nullptr);
            ASSERT_EQ(platform_folder_hold((parent.path / row.name).u16string(), false, holds.back()),
                      FolderHoldResult::taken);
        } else if (row.holder == Holder::log) {
            logs.push_back(
                platform_open_exclusive_log((parent.path / row.name / "mirq-tv-host.log").string().c_str()));
            ASSERT_NE(logs.back(), nullptr);
        }
    }
#if !defined(_WIN32)
    // A link by a stale name leads elsewhere: it stays, and so does what it leads to.
    fs::create_symlink(parent.path / "a folder of the game's", parent.path / new_folder_name(dead, 'z'));
    fs::create_symlink(parent.path / "a folder of the game's", parent.path / host_folder_name(dead, 9));
#endif
    int removed = -1;
    EXPECT_EQ(tv_remove_stale_host_folders(parent.path.string().c_str(), &removed), TV_OK);
    EXPECT_EQ(removed, static_cast<int>(
                           std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.removed; })));
    for (const Row& row : rows) EXPECT_EQ(fs::exists(parent.path / row.name), !row.removed) << row.name;
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_symlink(parent.path / new_folder_name(dead, 'z')));
    EXPECT_TRUE(fs::is_symlink(parent.path / host_folder_name(dead, 9)));
    EXPECT_TRUE(fs::exists(parent.path / "a folder of the game's" / "mirq-tv-host.exe"));
#endif
    // Once let go, they are stale too (release 3.0's with a log that was held, by its rule).
    for (FolderHold* hold : holds) platform_folder_hold_release(hold);
    for (std::FILE* log : logs) std::fclose(log);
    EXPECT_EQ(tv_remove_stale_host_folders(parent.path.string().c_str(), &removed), TV_OK);
    EXPECT_EQ(removed, 5);
    EXPECT_EQ(tv_remove_stale_host_folders((parent.path / "missing").string().c_str(), &removed), TV_OK);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(tv_remove_stale_host_folders(nullptr, &removed), TV_ERROR_ARGUMENT);
}

}  // namespace
