// Names across copies of a game: names unique to the process, and names that a crashed client
// left taken back while those of a live session or host never are. On Linux the fixtures are
// the objects themselves, as every kind of holder (or none) leaves them in /dev/shm.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "client_test_support.h"
#include "mirq_tv/client.h"
#include "platform_test_support.h"
#include "support_run.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

TEST(ClientNames, MadeNamesAreUniqueKeepTheRuleAndSayWhenTheyCannotBeMade) {
    const std::string pid = std::to_string(platform_process_id());
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        char block[TV_NAME_BYTES];
        char lock[TV_NAME_BYTES];
        ASSERT_EQ(tv_make_names("game", block, lock, sizeof block), TV_OK);
        const std::string b = block;
        const std::string l = lock;
        EXPECT_EQ(b.rfind("game." + pid + ".", 0), 0u) << b;
        EXPECT_EQ(b.substr(0, b.size() - 6) + ".lock", l) << "one stem, two suffixes";
        EXPECT_TRUE(seen.insert(b).second && seen.insert(l).second) << "made twice: " << b;
        Session s;
        EXPECT_EQ(tv_session_create(block, lock, &s.session), TV_OK);
    }
    char block[TV_NAME_BYTES];
    char lock[TV_NAME_BYTES];
    ASSERT_EQ(tv_make_names(nullptr, block, lock, sizeof block), TV_OK);
    EXPECT_EQ(std::string(block).rfind("mirq-tv." + pid + ".", 0), 0u) << block;
    ASSERT_EQ(tv_make_names("Local\\game", block, lock, sizeof block), TV_OK);
    EXPECT_EQ(tv_check_names(block, lock), TV_OK);

    const struct {
        std::string tag;
        size_t bytes;
        TvError expected;
    } refused[] = {
        {"game", 12, TV_ERROR_ARGUMENT},  // no room for the names
        {"game", 0, TV_ERROR_ARGUMENT},
        {"", TV_NAME_BYTES, TV_ERROR_NAME},
        {"a/b", TV_NAME_BYTES, TV_ERROR_NAME},
        {"tv\xe2\x88\x95", TV_NAME_BYTES, TV_ERROR_NAME},  // U+2215 division slash
        {std::string(TV_NAME_MAX_BYTES - 10, 'g'), TV_NAME_BYTES, TV_ERROR_NAME},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.tag + " in " + std::to_string(c.bytes));
        std::strcpy(block, "x");
        std::strcpy(lock, "x");
        EXPECT_EQ(tv_make_names(c.tag.c_str(), block, lock, c.bytes), c.expected);
        if (c.bytes > 0) {
            EXPECT_TRUE(block[0] == '\0' && lock[0] == '\0') << "nothing half made";
        }
    }
    EXPECT_EQ(tv_make_names("game", nullptr, lock, sizeof lock), TV_ERROR_ARGUMENT);
    EXPECT_EQ(tv_make_names("game", block, nullptr, sizeof block), TV_ERROR_ARGUMENT);
}

// A copy of the game that was killed leaves the names it made; the next copy finds them by
// their tag and takes them back, never those of a copy that runs.
TEST(ClientNames, StaleNamesOfAKilledCopyAreRemovedAndThoseOfALiveOneStay) {
    TempFolder temp;
    const std::string tag =
        "tvtest-stale-" + std::to_string(platform_process_id()) + "-" + std::to_string(next_test_counter());
    char live_block[TV_NAME_BYTES];
    char live_lock[TV_NAME_BYTES];
    ASSERT_EQ(tv_make_names(tag.c_str(), live_block, live_lock, sizeof live_block), TV_OK);
    Session live;
    ASSERT_EQ(tv_session_create(live_block, live_lock, &live.session), TV_OK);
    ASSERT_EQ(tv_session_fill_header(live), TV_OK);

    const std::filesystem::path marker = temp.path / "names";
    Helper copy({"made-session", tag, marker.string(), "600000"});
    const std::vector<std::string> names = wait_for_lines(marker, 2);
    ASSERT_EQ(names.size(), 2u);
    int removed = -1;
    EXPECT_EQ(tv_remove_stale_names(tag.c_str(), &removed), TV_OK);
    EXPECT_EQ(removed, 0) << "the other copy still runs";
    copy.close();  // killed

    ASSERT_EQ(tv_remove_stale_names(tag.c_str(), &removed), TV_OK);
#if defined(_WIN32)
    EXPECT_EQ(removed, 0) << "Windows names end with their last handle";
#else
    EXPECT_EQ(removed, 1);
#endif
    Session gone;
    EXPECT_EQ(tv_session_open(names[0].c_str(), names[1].c_str(), &gone.session), TV_ERROR_BLOCK);
    ASSERT_EQ(tv_remove_stale_names(tag.c_str(), &removed), TV_OK);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(tv_remove_stale_names(nullptr, nullptr), TV_OK) << "the default tag, no count";
    EXPECT_EQ(tv_remove_stale_names("", &removed), TV_ERROR_NAME);

    Session viewer;
    EXPECT_EQ(tv_session_open(live_block, live_lock, &viewer.session), TV_OK) << "this copy's names stay";
}

#if !defined(_WIN32)

bool shm_exists(const std::string& path) {
    struct stat st {};
    return lstat(("/dev/shm" + path).c_str(), &st) == 0;
}

// What a name can be left with: the object, its header's owner, who holds it, how long ago it
// changed and whose it is.
enum class Owner { none, ended, alive, this_process };

struct Fixture {
    bool block = true;  // make the block ("/<name>")
    bool mutex = true;  // make the mutex object ("/tvmutex.<name>")
    Owner owner = Owner::ended;
    bool hold_block = false;  // a live process keeps a shared lock, as a session or host does
    bool hold_mutex = false;
    bool unchanged_for_a_minute = false;
    mode_t mode = 0600;
    bool other_user = false;
    const char* planted = nullptr;  // "fifo" or "link" by the block's name instead of a block
};

struct MadeFixture {
    std::string block = name_of("block");
    std::string mutex = name_of("lock");
    std::string block_path = "/" + block;
    std::string mutex_path = "/tvmutex." + mutex;
    std::vector<int> holders;
    ~MadeFixture() {
        for (int fd : holders) close(fd);
        shm_unlink(block_path.c_str());
        shm_unlink(mutex_path.c_str());
    }
};

bool make_object(const std::string& path, const Fixture& f, uint32_t bytes, uint32_t owner_pid, bool hold,
                 std::vector<int>& holders) {
    const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, bytes) == 0 && fchmod(fd, f.mode) == 0;
    if (owner_pid != 0) {
        const uint32_t header[2] = {TV_BLOCK_MAGIC, owner_pid};
        ok = ok && pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    }
    if (f.unchanged_for_a_minute) {
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 60;
        times[1] = times[0];
        ok = ok && futimens(fd, times) == 0;
    }
    if (f.other_user) ok = ok && fchown(fd, 4242, 4242) == 0;
    if (ok && hold) {
        ok = flock(fd, LOCK_SH) == 0;
        if (ok) holders.push_back(fd);
        return ok;
    }
    close(fd);
    return ok;
}

bool make_fixture(const Fixture& f, MadeFixture& made, uint32_t alive_pid, uint32_t ended_pid) {
    if (f.planted != nullptr) {
        const std::string at = "/dev/shm" + made.block_path;
        if (std::strcmp(f.planted, "fifo") == 0) return mkfifo(at.c_str(), 0600) == 0;
        return symlink(("/dev/shm" + made.mutex_path).c_str(), at.c_str()) == 0 &&
               make_object(made.mutex_path, f, 48, 0, false, made.holders);
    }
    uint32_t owner = 0;
    switch (f.owner) {
        case Owner::none:
            break;
        case Owner::ended:
            owner = ended_pid;
            break;
        case Owner::alive:
            owner = alive_pid;
            break;
        case Owner::this_process:
            owner = platform_process_id();
            break;
    }
    return (!f.block || make_object(made.block_path, f, TV_BLOCK_SIZE, owner, f.hold_block, made.holders)) &&
           (!f.mutex || make_object(made.mutex_path, f, 48, 0, f.hold_mutex, made.holders));
}

struct TakeBackCase {
    const char* what;
    Fixture f;
    bool taken_back;
};

// Both ways of taking names back, each on a fixture of its own: the create, and the removal.
void expect_take_back(const TakeBackCase& c, uint32_t alive_pid, uint32_t ended_pid) {
    for (const bool by_create : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (by_create ? ", by create" : ", by tv_remove_names"));
        MadeFixture made;
        ASSERT_TRUE(make_fixture(c.f, made, alive_pid, ended_pid)) << std::strerror(errno);
        const bool had_block = shm_exists(made.block_path);
        const bool had_mutex = shm_exists(made.mutex_path);
        if (by_create) {
            Session s;
            EXPECT_EQ(tv_session_create(made.block.c_str(), made.mutex.c_str(), &s.session),
                      c.taken_back ? TV_OK : TV_ERROR_NAME_IN_USE);
            if (s.session != nullptr) {
                EXPECT_EQ(tv_session_block(s)->owner_pid, 0u) << "a new block, not the old one";
            }
            if (!c.taken_back) {
                EXPECT_EQ(shm_exists(made.block_path), had_block) << "the block was touched";
                EXPECT_EQ(shm_exists(made.mutex_path), had_mutex) << "the mutex was touched";
            }
        } else {
            EXPECT_EQ(tv_remove_names(made.block.c_str(), made.mutex.c_str()),
                      c.taken_back ? TV_OK : TV_ERROR_NAME_IN_USE);
            EXPECT_EQ(shm_exists(made.block_path), had_block && !c.taken_back);
            EXPECT_EQ(shm_exists(made.mutex_path), had_mutex && !c.taken_back);
        }
    }
}

// The objects that tv_session_create and tv_remove_names may take back, and those they must
// leave: a live client of an older release holds no lock but its owner runs; a host still
// ending holds its lock after its owner ended.
TEST(ClientNames, OnlyNamesThatNobodyHoldsAndWhoseOwnerEndedAreTakenBack) {
    Helper alive({"sleep", "600000"});
    ASSERT_TRUE(alive.started());
    const uint32_t alive_pid = platform_child_pid(alive.child);
    const uint32_t ended_pid = ended_process_id();
    ASSERT_NE(ended_pid, 0u);
    const TakeBackCase cases[] = {
        {"a crashed client's block and mutex", {}, true},
        {"a crashed client's block alone", {.mutex = false}, true},
        {"an earlier process that had this process's id", {.owner = Owner::this_process}, true},
        {"a client of an older release that runs (no lock, its owner lives)", {.owner = Owner::alive}, false},
        {"a host still ending: its owner ended, it holds the block", {.hold_block = true}, false},
        {"a host still ending: it holds the mutex", {.hold_mutex = true}, false},
        {"a block just made, no header yet", {.owner = Owner::none}, false},
        {"a block without a header, unchanged for a minute",
         {.owner = Owner::none, .unchanged_for_a_minute = true},
         true},
        {"a mutex alone, just made", {.block = false}, false},
        {"a mutex alone, unchanged for a minute", {.block = false, .unchanged_for_a_minute = true}, true},
        {"a crashed client's block that others may open", {.mode = 0644}, false},
        {"a FIFO by the block's name", {.planted = "fifo"}, false},
        {"a link by the block's name", {.planted = "link"}, false},
    };
    for (const TakeBackCase& c : cases) expect_take_back(c, alive_pid, ended_pid);
}

// Left by a crashed client of another user, whose objects only root may give away here: the
// library never touches them, not even as root, who could.
TEST(ClientNames, AnotherUsersObjectsAreNeverTouched) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make an object of another user's";
    const uint32_t ended_pid = ended_process_id();
    ASSERT_NE(ended_pid, 0u);
    expect_take_back({"another user's block and mutex", {.other_user = true}, false}, 0, ended_pid);
    expect_take_back(
        {"another user's mutex", {.block = false, .unchanged_for_a_minute = true, .other_user = true}, false},
        0, ended_pid);
}

// Copies of a game that start at once after a crash all find the names left over: one of them
// gets the names, the others are told they are in use, and none removes the winner's objects.
TEST(ClientNames, CopiesTakingBackTheSameNamesAtOnceLeaveThemToOne) {
    const uint32_t ended_pid = ended_process_id();
    ASSERT_NE(ended_pid, 0u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        MadeFixture made;
        ASSERT_TRUE(make_fixture({}, made, 0, ended_pid));
        std::vector<Helper> copies;
        for (int i = 0; i < 6; ++i)
            copies.emplace_back(std::vector<std::string>{"create-session", made.block, made.mutex, "4000"});
        // While the winner holds its session, its names lead to its block.
        ASSERT_TRUE(wait_until(
            [&] {
                Session viewer;
                return tv_session_open(made.block.c_str(), made.mutex.c_str(), &viewer.session) == TV_OK &&
                       tv_session_block(viewer)->owner_pid != ended_pid;
            },
            TV_TEST_WAIT_MS));
        int created = 0;
        for (Helper& copy : copies) {
            const int code = copy.wait();
            EXPECT_TRUE(code == TV_OK || code == TV_ERROR_NAME_IN_USE) << code;
            created += code == TV_OK ? 1 : 0;
        }
        EXPECT_EQ(created, 1);
    }
}

#endif

}  // namespace
