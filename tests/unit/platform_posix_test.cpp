// Parts of the OS layer that only the Linux build has: the choice of a private cache folder and
// the shared memory names that outlive their holders.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/utf.h"
#include "platform_test_support.h"
#include "support_environment.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* TV_CACHE_NAME = "MIRQ-TV-Cache-77";
constexpr uid_t TV_OTHER_USER = 4242;

// The three variables the folder is chosen from, all unset to begin with and put back
// afterwards, and a folder of the test's own to make the candidates in.
class PrivateCacheFolder : public ::testing::Test {
  protected:
    ScopedVariables variables;
    TempFolder temp;

    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) variables.unset(name);
    }

    // A folder under the fixture with exactly `mode` (umask aside).
    std::string folder(const std::string& name, mode_t mode) {
        const std::string path = (temp.path / name).string();
        fs::create_directories(path);
        chmod(path.c_str(), mode);
        return path;
    }

    static void set(const char* variable, const std::string& value) {
        if (value.empty()) {
            unsetenv(variable);
        } else {
            setenv(variable, value.c_str(), 1);
        }
    }

    static std::string chosen() {
        std::u16string result;
        return platform_private_cache_folder(utf8_to_utf16(TV_CACHE_NAME), result) ? utf16_to_utf8(result)
                                                                                   : "(none)";
    }

    // Everything under `root`, sorted.
    static std::vector<std::string> entries(const fs::path& root) {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            found.push_back(entry.path().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    static mode_t mode_of(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

// Whether a folder may hold the cache: only where nobody else can write. Reading by others is
// harmless; the sticky bit does not make a shared folder safe.
TEST_F(PrivateCacheFolder, TheParentIsARealFolderOfTheUsersThatNobodyElseMayWrite) {
    const std::string target = folder("target", 0700);
    const fs::path link = temp.path / "link";
    fs::create_directory_symlink(target, link);
    const fs::path file = temp.path / "file";
    std::ofstream(file) << "x";

    struct Case {
        const char* what;
        std::string path;
        bool qualifies;
    };
    const Case cases[] = {
        {"0700", folder("m0700", 0700), true},
        {"0755: others read", folder("m0755", 0755), true},
        {"0750", folder("m0750", 0750), true},
        {"0775: group writes", folder("m0775", 0775), false},
        {"0720: group writes", folder("m0720", 0720), false},
        {"0777", folder("m0777", 0777), false},
        {"0703: others write", folder("m0703", 0703), false},
        {"1700: sticky, private", folder("m1700", 01700), true},
        {"1755: sticky, others read", folder("m1755", 01755), true},
        {"1777: sticky and shared, like /tmp", folder("m1777", 01777), false},
        {"1775: sticky, group writes", folder("m1775", 01775), false},
        {"symbolic link to a private folder", link.string(), false},
        {"symbolic link, with a trailing separator", link.string() + "/", false},
        {"a file", file.string(), false},
        {"missing: the runtime folder is never made", (temp.path / "missing").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set("XDG_RUNTIME_DIR", c.path);
        const std::string cache = c.path + "/" + TV_CACHE_NAME;
        EXPECT_EQ(chosen(), c.qualifies ? cache : "(none)");
        if (c.qualifies) {
            EXPECT_EQ(mode_of(cache), 0700u);
            fs::remove(cache);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(cache))) << "made in a folder that does not qualify";
        }
    }
    EXPECT_FALSE(fs::exists(target + "/" + TV_CACHE_NAME)) << "made through the link";
}

// The order of the candidates, which values count, and which folders are made.
TEST_F(PrivateCacheFolder, TakesTheFirstFitCandidateAndMakesTheUsersCacheFolder) {
    struct Case {
        const char* what;
        std::string runtime, cache_home, home;                // relative to the fixture's folder; "" unset
        std::vector<std::pair<std::string, mode_t>> folders;  // made first
        std::string expected;                                 // relative; "(none)"
        std::vector<std::string> made;                        // folders made with mode 0700
    };
    const Case cases[] = {
        {"runtime folder first",
         "run",
         "cache",
         "home",
         {{"run", 0700}, {"cache", 0700}, {"home/.cache", 0700}},
         "run/",
         {}},
        {"trailing separators dropped", "run//", "", "", {{"run", 0700}}, "run/", {}},
        {"runtime folder group-writable", "run", "cache", "", {{"run", 0770}, {"cache", 0755}}, "cache/", {}},
        {"relative values count as unset",
         "@run",
         "@cache",
         "home",
         {{"run", 0700}, {"cache", 0700}, {"home", 0755}},
         "home/.cache/",
         {"home/.cache"}},
        {"a fresh machine: an empty HOME", "", "", "home", {{"home", 0755}}, "home/.cache/", {"home/.cache"}},
        {"HOME with a trailing separator",
         "",
         "",
         "home/",
         {{"home", 0755}},
         "home/.cache/",
         {"home/.cache"}},
        {"the common ~/.cache, readable by others",
         "",
         "",
         "home",
         {{"home/.cache", 0755}},
         "home/.cache/",
         {}},
        {"missing XDG_CACHE_HOME is made",
         "",
         "xdg-cache",
         "home",
         {{"home/.cache", 0700}},
         "xdg-cache/",
         {"xdg-cache"}},
        {"XDG_CACHE_HOME set: ~/.cache is not made",
         "",
         "no-parent/cache",
         "home",
         {{"home", 0755}},
         "(none)",
         {}},
        {"XDG_CACHE_HOME shared: an existing ~/.cache serves",
         "",
         "cache",
         "home",
         {{"cache", 0777}, {"home/.cache", 0700}},
         "home/.cache/",
         {}},
        {"~/.cache open to all", "", "", "home", {{"home/.cache", 0777}}, "(none)", {}},
        {"missing HOME folder: nothing is made", "", "", "no-home", {}, "(none)", {}},
        {"nothing set", "", "", "", {}, "(none)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder run;
        auto value = [&](const std::string& v) {
            // '@' marks a relative value: the name as it is, not inside the fixture.
            if (v.empty() || v[0] == '@') return v.empty() ? v : v.substr(1);
            return (run.path / v).string();
        };
        for (const auto& [name, mode] : c.folders) {
            fs::create_directories(run.path / name);
            chmod((run.path / name).c_str(), mode);
        }
        set("XDG_RUNTIME_DIR", value(c.runtime));
        set("XDG_CACHE_HOME", value(c.cache_home));
        set("HOME", value(c.home));
        const std::string expected =
            c.expected == "(none)" ? c.expected : (run.path / c.expected).string() + TV_CACHE_NAME;
        const std::vector<std::string> before = entries(run.path);
        EXPECT_EQ(chosen(), expected);
        for (const std::string& made : c.made) EXPECT_EQ(mode_of((run.path / made).string()), 0700u) << made;
        if (c.expected == "(none)") {
            EXPECT_EQ(entries(run.path), before) << "nothing is made";
        }
    }
}

// What is already there by the cache folder's name is used only when it is this user's
// private folder; anything else means no disk cache, and it is left as it was.
TEST_F(PrivateCacheFolder, AnExistingCacheFolderMustBeTheUsersAlone) {
    const std::string elsewhere = folder("elsewhere", 0700);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool used;
    };
    const Case cases[] = {
        {"a private folder, kept with what it holds",
         [](const fs::path& p) {
             fs::create_directory(p);
             chmod(p.c_str(), 0700);
             std::ofstream(p / "profile") << "kept";
         },
         true},
        {"readable by the group",
         [](const fs::path& p) {
             fs::create_directory(p);
             chmod(p.c_str(), 0750);
         },
         false},
        {"reachable by others",
         [](const fs::path& p) {
             fs::create_directory(p);
             chmod(p.c_str(), 0701);
         },
         false},
        {"a symbolic link to a private folder",
         [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }, false},
        {"a dangling symbolic link",
         [&](const fs::path& p) { fs::create_directory_symlink(elsewhere + "/gone", p); }, false},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder run;
        set("XDG_RUNTIME_DIR", run.path.string());
        chmod(run.path.c_str(), 0700);
        const fs::path cache = run.path / TV_CACHE_NAME;
        c.make(cache);
        const mode_t before = mode_of(cache.string());
        EXPECT_EQ(chosen(), c.used ? cache.string() : "(none)");
        EXPECT_EQ(mode_of(cache.string()), before) << "changed";
        if (c.used) {
            EXPECT_TRUE(fs::exists(cache / "profile"));
        }
    }
    EXPECT_FALSE(fs::exists(elsewhere + "/gone")) << "made through the link";
}

// Another user's folder never serves, for the parent or for the cache folder itself. Giving a
// folder away takes the superuser; as anyone else the test cannot arrange it.
TEST_F(PrivateCacheFolder, AnotherUsersFolderNeverServes) {
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";
    struct Case {
        const char* what;
        const char* owned_by_other;  // "parent" or "cache"
    };
    for (const Case& c : {Case{"the parent", "parent"}, Case{"the cache folder", "cache"}}) {
        SCOPED_TRACE(c.what);
        TempFolder run;
        chmod(run.path.c_str(), 0700);
        const fs::path cache = run.path / TV_CACHE_NAME;
        fs::create_directory(cache);
        chmod(cache.c_str(), 0700);
        const fs::path& given = std::string(c.owned_by_other) == "parent" ? run.path : cache;
        ASSERT_EQ(chown(given.c_str(), TV_OTHER_USER, TV_OTHER_USER), 0);
        set("XDG_RUNTIME_DIR", run.path.string());
        EXPECT_EQ(chosen(), "(none)");
        ASSERT_EQ(chown(given.c_str(), geteuid(), getegid()), 0);
        EXPECT_EQ(chosen(), cache.string()) << "serves once it is the user's again";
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
    std::string path = std::string("/").append(utf16_to_utf8(unique_name("shrink")));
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
    // A process that ignores SIGBUS keeps ignoring a sent one.
    EXPECT_EXIT(
        {
            volatile uint8_t* guarded = map();
            if (guarded == nullptr) std::_Exit(2);
            signal(SIGBUS, SIG_IGN);
            platform_guard_view(const_cast<uint8_t*>(guarded), TV_SIZE);
            kill(getpid(), SIGBUS);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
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

// A game's client copies frames out of a view that a neighbour may shrink at any moment. The
// copy's guard must fail the copy instead of faulting, and must leave the program's own SIGBUS
// handling as it was: a handler installed before the guard still gets every fault that is not
// inside a copy; one installed after it, or SIGBUS blocked in the thread, makes the copy read
// through the descriptor once the guard has looked again (within TV_GUARD_LOOK_MS), where the
// program's handler is never reached. Each case in a child: signal handlers are the whole
// process's.
volatile sig_atomic_t program_phase = 0;

void program_handler(int) {
    std::_Exit(40 + program_phase);
}

enum class Program { plain, handler_before, handler_after, blocks, ignores };

class GuardedCopy : public ShrunkView {
  protected:
    // In the child: copies out of the object while whole and after it shrank to one page, then
    // faults on the program's own view of it. Ends the child.
    [[noreturn]] void copy_around_a_shrink(Program program) {
        if (ftruncate(fd, TV_SIZE) != 0) std::_Exit(1);  // an earlier case's child shrank it
        volatile uint8_t* view = map();
        volatile uint8_t* other = map();
        if (view == nullptr || other == nullptr) std::_Exit(2);
        for (uint32_t i = 0; i < TV_SIZE; ++i) view[i] = static_cast<uint8_t>(i % 251);
        NamedMapping* mapping = platform_mapping_open(utf8_to_utf16(path.substr(1)));
        if (mapping == nullptr) std::_Exit(3);
        std::vector<uint8_t> out(TV_SIZE);
        const MappingPiece pieces[] = {{8, out.data(), 100}, {100, out.data() + 100, TV_SIZE - 100}};
        struct sigaction action {};
        action.sa_handler = program == Program::ignores ? SIG_IGN : program_handler;
        sigemptyset(&action.sa_mask);
        if (program == Program::handler_before || program == Program::ignores)
            sigaction(SIGBUS, &action, nullptr);
        // The client library of this process may have put its guard in front, or none yet.
        if (!platform_guard_install()) std::_Exit(10);
        platform_reclaim_signal_handlers();
        if (!platform_mapping_read(mapping, const_cast<uint8_t*>(view), pieces, 2)) std::_Exit(4);
        if (out[0] != 8 || out[99] != 107 || out[100] != 100 || out[TV_SIZE - 1] != (TV_SIZE - 1) % 251)
            std::_Exit(5);
        if (program == Program::handler_after) sigaction(SIGBUS, &action, nullptr);
        if (program == Program::blocks) {
            sigset_t bus;
            sigemptyset(&bus);
            sigaddset(&bus, SIGBUS);
            pthread_sigmask(SIG_BLOCK, &bus, nullptr);
        }
        if (program == Program::handler_after || program == Program::blocks)
            usleep(3 * TV_GUARD_LOOK_MS * 1000);  // generously past the guard's next look
        if (ftruncate(fd, 4096) != 0) std::_Exit(6);
        // Twice: a failed copy leaves the guard as ready as before.
        program_phase = 1;
        for (int round = 0; round < 2; ++round) {
            std::fill(out.begin(), out.end(), 0);
            if (platform_mapping_read(mapping, const_cast<uint8_t*>(view), pieces, 2)) std::_Exit(7);
            if (out[0] != 8) std::_Exit(8);  // the piece before the end was copied
        }
        if (program == Program::blocks) std::_Exit(0);
        if (program == Program::ignores) kill(getpid(), SIGBUS);  // a sent one it ignores stays ignored
        program_phase = 2;
        other[TV_SIZE - 1] = 1;  // the program's own fault: its handler, or the usual end
        std::_Exit(9);
    }
};

bool exited_with(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

TEST_F(GuardedCopy, FailsPastTheEndAndLeavesTheProgramsOwnFaultsToIt) {
    const struct {
        Program program;
        const char* what;
        bool (*ends)(int);
    } cases[] = {
        {Program::plain, "no handler of the program's", ended_by_bus_error},
        {Program::handler_before, "the program's handler installed before the guard",
         [](int status) { return exited_with(status, 42); }},
        {Program::handler_after, "the program's handler installed after the guard's first copy",
         [](int status) { return exited_with(status, 42); }},
        {Program::blocks, "SIGBUS blocked in the copying thread",
         [](int status) { return exited_with(status, 0); }},
        {Program::ignores, "SIGBUS ignored before the guard", ended_by_bus_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(copy_around_a_shrink(c.program), c.ends, "");
    }
}

#if defined(__GLIBC__) && defined(__x86_64__)
// The mutex object's robust mutex links itself into the robust list of the thread that holds
// it, and the kernel follows that list when the thread ends. Whatever another process does to
// the object meanwhile, and in whatever order the thread gives its mutexes back, the list must
// end empty: a list that leads into a lost or unmapped object makes the next lock, or the
// thread's end, write into memory that is gone or someone else's.
struct MutexObject {
    std::u16string name = unique_name("robust");
    RemoveNamesAtEnd cleanup{name};
    NamedMutex* mutex = platform_mutex_create_new(name);

    ~MutexObject() { platform_mutex_close(mutex); }
    // Another process's doing, from this one: the object's size, or bytes of its mutex.
    bool cut_short() const {
        return change([](int fd) { return ftruncate(fd, 0) == 0; });
    }
    bool links_written_over() const {
        return change([](int fd) {
            void* view = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view == MAP_FAILED) return false;
            auto& list = static_cast<pthread_mutex_t*>(view)->__data.__list;
            list.__prev = reinterpret_cast<__pthread_list_t*>(0x1000);
            list.__next = reinterpret_cast<__pthread_list_t*>(0x2000);
            munmap(view, sizeof(pthread_mutex_t));
            return true;
        });
    }
    template <class Change>
    bool change(Change c) const {
        const int fd = shm_open(("/tvmutex." + utf16_to_utf8(name)).c_str(), O_RDWR, 0);
        const bool done = fd >= 0 && c(fd);
        if (fd >= 0) close(fd);
        return done;
    }
};

// This thread's robust list holds nothing, and no operation on it is pending.
bool robust_list_empty() {
    robust_list_head* head = nullptr;
    size_t length = 0;
    return syscall(SYS_get_robust_list, 0, &head, &length) == 0 && head != nullptr &&
           head->list.next == &head->list && head->list_op_pending == nullptr;
}

// Other programs make and use the mutex object with pthread calls (linux_mutex.h): the platform
// layer's own lock and unlock keep to the C library's protocol, each side waking the other and
// taking over from an owner that died.
TEST(RobustList, TheMutexIsSharedWithAProcessThatUsesPthreadCalls) {
    MutexObject object;
    ASSERT_NE(object.mutex, nullptr);
    int to_child[2];
    int to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = shm_open(("/tvmutex." + utf16_to_utf8(object.name)).c_str(), O_RDWR, 0);
        void* view = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) std::_Exit(2);
        auto* m = static_cast<pthread_mutex_t*>(view);
        auto say = [&](char c) { return write(to_parent[1], &c, 1) == 1; };
        auto hear = [&] {
            char c = 0;
            return read(to_child[0], &c, 1) == 1;
        };
        auto within_ms = [](long ms) {
            timespec at{};
            clock_gettime(CLOCK_REALTIME, &at);
            at.tv_sec += ms / 1000;
            at.tv_nsec += (ms % 1000) * 1000000L;
            if (at.tv_nsec >= 1000000000L) {
                at.tv_sec += 1;
                at.tv_nsec -= 1000000000L;
            }
            return at;
        };
        // Held here while the other side times out, then given back while it waits.
        if (pthread_mutex_lock(m) != 0 || !say('h') || !hear()) std::_Exit(3);
        usleep(50 * 1000);
        if (pthread_mutex_unlock(m) != 0 || !hear()) std::_Exit(4);
        // Held there: a bounded wait here times out, then one that the other side's unlock ends.
        const timespec soon = within_ms(50);
        if (pthread_mutex_timedlock(m, &soon) != ETIMEDOUT || !say('w')) std::_Exit(5);
        const timespec late = within_ms(TV_TEST_WAIT_MS);
        if (pthread_mutex_timedlock(m, &late) != 0) std::_Exit(6);
        std::_Exit(0);  // holding it
    }
    char c = 0;
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    EXPECT_EQ(platform_mutex_lock(object.mutex, 50), LockResult::timed_out);
    ASSERT_EQ(write(to_child[1], "go", 1), 1);
    EXPECT_EQ(platform_mutex_lock(object.mutex, TV_TEST_WAIT_MS), LockResult::acquired);
    ASSERT_EQ(write(to_child[1], "go", 1), 1);
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    usleep(20 * 1000);
    EXPECT_TRUE(platform_mutex_unlock(object.mutex));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(platform_mutex_lock(object.mutex, TV_TEST_WAIT_MS), LockResult::abandoned);
    EXPECT_TRUE(platform_mutex_unlock(object.mutex));
    EXPECT_EQ(Helper({"lock-mutex", utf16_to_utf8(object.name), "0"}).wait(), 0) << "consistent again";
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

enum class GameThread { guarded, blocks_bus_errors };

// In a child, on a thread of its own: the guard's handler is the whole process's, and the guard
// looks at a thread when it first serves it. `run` takes and gives back two mutexes, doing to
// them what a case says, and answers 0 when every answer was the one expected.
[[noreturn]] void on_a_game_thread(GameThread kind, int (*run)(MutexObject& a, MutexObject& b)) {
    MutexObject a;
    MutexObject b;
    if (a.mutex == nullptr || b.mutex == nullptr) std::_Exit(2);
    // The client library of this process may have put its guard in front, or none yet.
    if (!platform_guard_install()) std::_Exit(10);
    platform_reclaim_signal_handlers();
    int code = 3;
    std::thread game([&] {
        if (kind == GameThread::blocks_bus_errors) {
            sigset_t bus;
            sigemptyset(&bus);
            sigaddset(&bus, SIGBUS);
            pthread_sigmask(SIG_BLOCK, &bus, nullptr);
        }
        code = run(a, b);
        if (code == 0 && !robust_list_empty()) code = 4;
    });
    game.join();
    std::_Exit(code);
}

TEST(RobustList, NeverLeadsIntoALostMutexObject) {
    using Thread = GameThread;
    const struct {
        const char* what;
        Thread thread;
        int (*run)(MutexObject& a, MutexObject& b);
    } cases[] = {
        {"held, then cut short", Thread::guarded,
         [](MutexObject& a, MutexObject&) {
             if (platform_mutex_lock(a.mutex, 0) != LockResult::acquired || !a.cut_short()) return 10;
             if (platform_mutex_unlock(a.mutex)) return 11;
             return platform_mutex_lock(a.mutex, 0) == LockResult::lost ? 0 : 12;
         }},
        {"held, then its links written over", Thread::guarded,
         [](MutexObject& a, MutexObject&) {
             if (platform_mutex_lock(a.mutex, 0) != LockResult::acquired || !a.links_written_over())
                 return 10;
             platform_mutex_unlock(a.mutex);
             return Helper({"lock-mutex", utf16_to_utf8(a.name), "0"}).wait() == 0 ? 0 : 11;
         }},
        {"two held, given back in the order taken", Thread::guarded,
         [](MutexObject& a, MutexObject& b) {
             if (platform_mutex_lock(a.mutex, 0) != LockResult::acquired) return 10;
             if (platform_mutex_lock(b.mutex, 0) != LockResult::acquired) return 11;
             return platform_mutex_unlock(a.mutex) && platform_mutex_unlock(b.mutex) ? 0 : 12;
         }},
        {"two held, the first cut short, the second given back first", Thread::guarded,
         [](MutexObject& a, MutexObject& b) {
             if (platform_mutex_lock(a.mutex, 0) != LockResult::acquired) return 10;
             if (platform_mutex_lock(b.mutex, 0) != LockResult::acquired || !a.cut_short()) return 11;
             if (!platform_mutex_unlock(b.mutex)) return 12;
             return platform_mutex_unlock(a.mutex) ? 13 : 0;
         }},
        {"held by another thread, given back by this one", Thread::guarded,
         [](MutexObject& a, MutexObject&) {
             std::atomic<int> step{0};
             bool holder_list_empty = false;
             std::thread holder([&] {
                 if (platform_mutex_lock(a.mutex, 0) != LockResult::acquired) return;
                 step = 1;
                 while (step != 2) std::this_thread::yield();
                 holder_list_empty = robust_list_empty();
             });
             while (step == 0) std::this_thread::yield();
             const bool given_back = platform_mutex_unlock(a.mutex);
             step = 2;
             holder.join();
             if (!given_back || !holder_list_empty) return 10;
             return Helper({"lock-mutex", utf16_to_utf8(a.name), "0"}).wait() == 0 ? 0 : 11;
         }},
        {"held by a thread that ended, given back by this one: abandoned, then usable", Thread::guarded,
         [](MutexObject& a, MutexObject&) {
             bool taken = false;
             std::thread holder([&] { taken = platform_mutex_lock(a.mutex, 0) == LockResult::acquired; });
             holder.join();
             if (!taken) return 10;
             if (!platform_mutex_unlock(a.mutex)) return 11;
             if (platform_mutex_lock(a.mutex, 0) != LockResult::abandoned) return 12;
             return platform_mutex_unlock(a.mutex) ? 0 : 13;
         }},
        {"a thread that blocks SIGBUS: held, then cut short", Thread::blocks_bus_errors,
         [](MutexObject& a, MutexObject&) {
             if (platform_mutex_lock(a.mutex, 0) != LockResult::acquired || !a.cut_short()) return 10;
             if (platform_mutex_unlock(a.mutex)) return 11;
             return platform_mutex_lock(a.mutex, 0) == LockResult::lost ? 0 : 12;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(on_a_game_thread(c.thread, c.run), ::testing::ExitedWithCode(0), "");
    }
}
#endif

// A library started after the guard (the runtime) installs handlers of its own; taking them
// back keeps both behaviours, and the library still gets the faults that are not ours.
TEST_F(ShrunkView, HandlersTakenBackFromALibraryKeepItsOwnFaults) {
    EXPECT_EXIT(
        {
            volatile uint8_t* guarded = map();
            volatile uint8_t* other = map();
            if (guarded == nullptr || other == nullptr) std::_Exit(2);
            platform_guard_view(const_cast<uint8_t*>(guarded), TV_SIZE);
            platform_catch_stop_signals();
            struct sigaction library {};
            library.sa_handler = [](int) { std::_Exit(42); };
            sigemptyset(&library.sa_mask);
            sigaction(SIGBUS, &library, nullptr);
            signal(SIGTERM, SIG_DFL);
            platform_reclaim_signal_handlers();
            raise(SIGTERM);
            if (platform_stop_signal() != SIGTERM) std::_Exit(3);
            if (ftruncate(fd, 0) != 0) std::_Exit(4);
            guarded[0] = 1;
            if (!platform_guarded_view_lost()) std::_Exit(5);
            other[0] = 1;  // the library's handler ends the process
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(42), "");
}

// Also when whoever started the process left them blocked: each is then delivered at once.
TEST(StopSignals, OnlyRaiseAFlag) {
    EXPECT_EXIT(
        {
            sigset_t inherited;
            sigemptyset(&inherited);
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&inherited, signal);
            sigprocmask(SIG_BLOCK, &inherited, nullptr);
            if (platform_stop_signal() != 0 || !platform_catch_stop_signals()) std::_Exit(2);
            int code = 3;
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
                raise(signal);
                if (platform_stop_signal() != signal) std::_Exit(code);
                ++code;
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A process that turns out to be one of the runtime's sub-processes gets back what it was
// started with, and each signal caught before is raised again under it: the default action
// ends it by that signal, a mask keeps it pending, an ignored one stays ignored.
TEST(StopSignals, GivenBackTheyActAsIfNeverCaught) {
    enum class Start { default_action, blocked, ignored };
    struct Row {
        const char* label;
        Start start;
        int signal;
        bool killed;  // otherwise it goes on, and ends with 0
    };
    const Row rows[] = {
        {"default, SIGTERM", Start::default_action, SIGTERM, true},
        {"default, SIGHUP", Start::default_action, SIGHUP, true},
        {"blocked, SIGINT", Start::blocked, SIGINT, false},
        {"ignored, SIGTERM", Start::ignored, SIGTERM, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto run = [&row] {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, row.signal);
            if (row.start == Start::blocked) sigprocmask(SIG_BLOCK, &one, nullptr);
            if (row.start == Start::ignored) signal(row.signal, SIG_IGN);
            if (!platform_catch_stop_signals()) std::_Exit(2);
            raise(row.signal);
            if (platform_stop_signal() != row.signal) std::_Exit(3);
            platform_release_stop_signals();  // the default action ends the process here
            if (platform_stop_signal() != 0) std::_Exit(4);
            struct sigaction now {};
            sigaction(row.signal, nullptr, &now);
            sigset_t pending, mask;
            sigpending(&pending);
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            if (row.start == Start::blocked &&
                (sigismember(&pending, row.signal) != 1 || sigismember(&mask, row.signal) != 1))
                std::_Exit(5);
            if (row.start == Start::ignored &&
                (now.sa_handler != SIG_IGN || sigismember(&mask, row.signal) == 1))
                std::_Exit(6);
            std::_Exit(0);
        };
        if (row.killed) {
            EXPECT_EXIT(run(), ::testing::KilledBySignal(row.signal), "");
        } else {
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
        }
    }
}

// A game that reads its signals through a signalfd blocks them, and may ignore others: the
// host it starts gets neither.
TEST(Spawn, TheChildStartsWithNoSignalBlockedOrIgnored) {
    TempFolder temp;
    const fs::path state = temp.path / "signals.txt";
    EXPECT_EXIT(
        {
            sigset_t set;
            sigemptyset(&set);
            for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, signal);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            signal(SIGPIPE, SIG_IGN);
            signal(SIGQUIT, SIG_IGN);
            Helper helper({"signal-state", state.string()});
            if (helper.wait() != 0) std::_Exit(2);
            std::ifstream in(state);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::_Exit(text == "blocked:\nignored:\n" ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

#endif
