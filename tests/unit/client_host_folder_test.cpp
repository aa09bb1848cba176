// Host folders of each TV's own: laid out from a shipped folder with hard links (copies across
// file systems), the host's own files left out; removed only when they are this process's and
// no host runs from them; those of ended processes found again.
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
#include "support_run.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The process id in the name is what tells whose folder it is: for process 42 and n = 2 this gives
// the prefix followed by "42-2".
std::string host_folder_name(uint32_t pid, int n) {
    return TV_HOST_FOLDER_PREFIX + std::to_string(pid) + "-" + std::to_string(n);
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
    // A layout that walked into its own parent would find the folder being made, and the ones made
    // before it, among the files to link.
    const fs::path parent = shipped.folder / "tvs";  // inside the shipped folder
    fs::create_directory(parent);
#if !defined(_WIN32)
    // The target is relative, so the same link text leads to the new folder's own locales once the
    // link is recreated there. The checks below want a link with unchanged text, not the file it
    // leads to.
    fs::create_symlink("locales/en-US.pak", shipped.folder / "default.pak");
#endif
    std::string first, second;
    // Starts at -1 so that the 0 expected below can only come from the call.
    int copies = -1;
    ASSERT_EQ(prepare(shipped.folder, parent, first, &copies), TV_OK);
    ASSERT_EQ(prepare(shipped.folder, parent, second), TV_OK);
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(fs::path(first), parent / host_folder_name(platform_process_id(), 1));
    EXPECT_EQ(fs::path(second), parent / host_folder_name(platform_process_id(), 2));
    for (const fs::path& tv : {fs::path(first), fs::path(second)}) {
        SCOPED_TRACE(tv.string());
        // `equivalent` asks whether both paths name one and the same file; a copy with equal
        // contents would fail here.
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
    // Removing a hard link takes away one name of the file. The shipped name keeps the contents,
    // which the read of en-US.pak below confirms.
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
    // Process id 1 is not the test's own, so leaving out only the folders of the calling process
    // would not be enough.
    fs::create_directory(shipped.folder / host_folder_name(1, 1));  // another process's
    std::vector<std::string> made(3);
    // Made one after another in the same parent: the third layout meets the two before it as well
    // as the folder of process 1.
    for (std::string& folder : made) ASSERT_EQ(prepare(shipped.folder, shipped.folder, folder), TV_OK);
    for (const std::string& folder : made) {
        SCOPED_TRACE(folder);
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no specified order. The exact list then also catches anything
        // extra, such as a log or a nested host folder.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"libcef.dll", "locales", "mirq-tv-host.exe"}));
        EXPECT_EQ(tv_remove_host_folder(folder.c_str()), TV_OK);
    }
}

#if !defined(_WIN32)
// Across file systems no link can be made: the files are copied, with their permissions.
TEST(HostFolders, AreCopiedWhereNoLinkCanBeMade) {
    Shipped shipped;
    // A newly written file has no execute bit, so finding owner_all on the copy shows that the
    // permissions were carried over and not just defaulted.
    fs::permissions(shipped.folder / "mirq-tv-host.exe", fs::perms::owner_all);
    struct stat shipped_fs {
    }, shm_fs{};
    // Hard links cannot cross devices, so the copy path is reached only when the two device
    // numbers differ. On one device the files would be linked and the count below would be 0.
    if (stat(shipped.folder.c_str(), &shipped_fs) != 0 || stat("/dev/shm", &shm_fs) != 0 ||
        shipped_fs.st_dev == shm_fs.st_dev)
        GTEST_SKIP() << "no second file system here (/dev/shm)";
    // A folder named like the temporary folder's, but on /dev/shm; gone however the test ends.
    struct OtherFileSystem {
        // Only the name is taken from the TempFolder, which is itself destroyed at the end of this
        // initializer.
        fs::path path = fs::path("/dev/shm") / TempFolder().path.filename();
        OtherFileSystem() { fs::create_directory(path); }
        // Runs after a failed ASSERT too, since that returns from the test. The error_code
        // overload keeps a failed removal from throwing out of the destructor.
        ~OtherFileSystem() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } other;
    const fs::path& parent = other.path;
    std::string made;
    int copies = -1;
    ASSERT_EQ(prepare(shipped.folder, parent, made, &copies), TV_OK);
    // The host, libcef.dll and en-US.pak. The sub-folder is not counted, and the four output files
    // are neither copied nor counted.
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
    // 2 is ENOENT on POSIX and ERROR_FILE_NOT_FOUND on Windows, so one value serves both.
    EXPECT_EQ(tv_last_os_error(), 2);
    EXPECT_EQ(prepare(shipped.folder, shipped.temp.path / "missing", made), TV_ERROR_NOT_FOUND);
    // A parent that exists but is a file is reported in the same way as a missing one.
    EXPECT_EQ(prepare(shipped.folder, shipped.folder / "libcef.dll", made), TV_ERROR_NOT_FOUND);
    // A buffer too small for the path: nothing is made.
    EXPECT_EQ(prepare(shipped.folder, shipped.temp.path, made, nullptr, 8), TV_ERROR_ARGUMENT);
    EXPECT_EQ(made, "");
    EXPECT_FALSE(fs::exists(shipped.temp.path / host_folder_name(platform_process_id(), 1)));
}

TEST(HostFolders, AreRemovedOnlyWhenTheyAreThisProcesssAndNoHostRunsFromThem) {
    HelperHostFolder shipped;  // the stand-in host as the shipped host
    TempFolder parent;
    std::string made;
    ASSERT_EQ(prepare(shipped.temp.path, parent.path, made), TV_OK);

    EXPECT_EQ(tv_remove_host_folder(nullptr), TV_ERROR_ARGUMENT);
    EXPECT_EQ(tv_remove_host_folder(shipped.temp.path.string().c_str()), TV_ERROR_ARGUMENT)
        << "not a host folder";
    // Ownership is read from the name: the next process id makes it foreign, whether or not such a
    // process exists.
    const fs::path others = parent.path / host_folder_name(platform_process_id() + 1, 1);
    fs::create_directory(others);
    EXPECT_EQ(tv_remove_host_folder(others.string().c_str()), TV_ERROR_ARGUMENT) << "another process's";
    EXPECT_TRUE(fs::exists(others));

    Session s;
    const std::string block = name_of("block"), mutex = name_of("lock");
    ASSERT_EQ(tv_session_create(block.c_str(), mutex.c_str(), &s.session), TV_OK);
    ASSERT_EQ(tv_session_fill_header(s), TV_OK);
    // The host is started through its name in the laid-out folder, not the shipped one, so that
    // the running process belongs to the folder to be removed.
    const std::string host = (fs::path(made) / shipped.helper.filename()).string();
    ASSERT_EQ(tv_session_start_host(s, host.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    // The refusal must come before anything is deleted, hence the check that the host's file is
    // still there.
    EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_ERROR_HOST_RUNNING);
    EXPECT_TRUE(fs::exists(host));
    int code = -1;
    // The host has to be gone before the next part, or HOST_RUNNING there could come from this
    // process and not from the held log.
    tv_session_stop_host(s, TV_TEST_WAIT_MS, &code);
    EXPECT_EQ(code, 0);

    // A host of another process that holds the folder's log.
    std::FILE* held = platform_open_exclusive_log((fs::path(made) / "mirq-tv-host.log").string().c_str());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_ERROR_HOST_RUNNING);
    // Releasing the log is the only change between the refused removal and the one that succeeds.
    std::fclose(held);
    EXPECT_EQ(tv_remove_host_folder(made.c_str()), TV_OK);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(shipped.helper));
}

TEST(HostFolders, OnlyThoseOfEndedProcessesAreStale) {
    TempFolder parent;
    const uint32_t dead = ended_process_id();
    ASSERT_NE(dead, 0u);
    // Sleeps for 60 seconds, to be still running when the stale folders are swept, so its id
    // stands for a live process other than this one.
    Helper alive({"sleep", "60000"});
    ASSERT_TRUE(alive.started());
    const uint32_t live = platform_child_pid(alive.child);
    // One folder in the parent, and whether the sweep is expected to remove it.
    struct Row {
        std::string name;
        bool removed;
    };
    const std::vector<Row> rows = {
        {host_folder_name(dead, 1), true},
        {host_folder_name(dead, 2), false},  // a host holds its log
        {host_folder_name(platform_process_id(), 1), false},
        {host_folder_name(live, 1), false},
        {"MIRQ-TV-Folder-x-1", false},
        {"a folder of the game's", false},
    };
    for (const Row& row : rows) {
        fs::create_directory(parent.path / row.name);
        // Gives each folder a file, so the sweep has to remove a folder with contents and the
        // link's target has something to lose.
        write(parent.path / row.name / "mirq-tv-host.exe", "host");
    }
    std::FILE* held = platform_open_exclusive_log(
        (parent.path / host_folder_name(dead, 2) / "mirq-tv-host.log").string().c_str());
    ASSERT_NE(held, nullptr);
#if !defined(_WIN32)
    // A link by a stale name leads elsewhere: it stays, and so does what it leads to.
    fs::create_symlink(parent.path / "a folder of the game's", parent.path / host_folder_name(dead, 3));
#endif
    int removed = -1;
    EXPECT_EQ(tv_remove_stale_host_folders(parent.path.string().c_str(), &removed), TV_OK);
    // Of the three names with the ended process's id only number 1 goes: number 2 has its log held
    // and number 3 is a link. Folders that are passed over do not turn the result into an error.
    EXPECT_EQ(removed, 1);
    for (const Row& row : rows) EXPECT_EQ(fs::exists(parent.path / row.name), !row.removed) << row.name;
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_symlink(parent.path / host_folder_name(dead, 3)));
    EXPECT_TRUE(fs::exists(parent.path / "a folder of the game's" / "mirq-tv-host.exe"));
#endif
    std::fclose(held);
    // A parent that does not exist has nothing stale in it, which is success. `removed` still
    // holds 1 from the sweep above, so the 0 shows that the call resets it.
    EXPECT_EQ(tv_remove_stale_host_folders((parent.path / "missing").string().c_str(), &removed), TV_OK);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(tv_remove_stale_host_folders(nullptr, &removed), TV_ERROR_ARGUMENT);
}

}  // namespace
