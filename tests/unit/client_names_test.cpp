// Names across copies of a game: names unique to the process, and names that a crashed client
// left taken back while those of a live session or host never are. On Linux the fixtures are
// the objects themselves, as every kind of holder (or none) leaves them in /dev/shm.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

#if !defined(_WIN32)
bool shm_exists(const std::string& path) {
    struct stat st {};
    return lstat(("/dev/shm" + path).c_str(), &st) == 0;
}
#endif

// "<tag>.<32 hex digits>" before ".block" and ".lock": what the names of tv_make_names look like.
bool made_form(const std::string& name, const std::string& tag, const char* suffix) {
    const std::string end = suffix;
    if (name.size() != tag.size() + 1 + 32 + end.size() || name.rfind(tag + ".", 0) != 0 ||
        name.compare(name.size() - end.size(), end.size(), end) != 0)
        return false;
    for (size_t i = tag.size() + 1; i < tag.size() + 33; ++i) {
        if (std::strchr("0123456789abcdef", name[i]) == nullptr) return false;
    }
    return true;
}

TEST(ClientNames, MadeNamesCannotBeGuessedKeepTheRuleAndSayWhenTheyCannotBeMade) {
    const std::string pid = std::to_string(platform_process_id());
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        char block[TV_NAME_BYTES];
        char lock[TV_NAME_BYTES];
        ASSERT_EQ(tv_make_names("game", block, lock, sizeof block), TV_OK);
        const std::string b = block;
        const std::string l = lock;
        EXPECT_TRUE(made_form(b, "game", ".block")) << b;
        EXPECT_EQ(b.find("." + pid + "."), std::string::npos) << "nothing of the process id: " << b;
        EXPECT_EQ(b.substr(0, b.size() - 6) + ".lock", l) << "one stem, two suffixes";
        EXPECT_TRUE(seen.insert(b).second && seen.insert(l).second) << "made twice: " << b;
        Session s;
        EXPECT_EQ(tv_session_create(block, lock, &s.session), TV_OK);
    }
    char block[TV_NAME_BYTES];
    char lock[TV_NAME_BYTES];
    ASSERT_EQ(tv_make_names(nullptr, block, lock, sizeof block), TV_OK);
    EXPECT_TRUE(made_form(block, "mirq-tv", ".block")) << block;
    ASSERT_EQ(tv_make_names("Local\\game", block, lock, sizeof block), TV_OK);
    EXPECT_EQ(tv_check_names(block, lock), TV_OK);
    // The longest tag that fits: the block's name is then exactly TV_NAME_MAX_BYTES.
    ASSERT_EQ(tv_make_names(std::string(208, 'g').c_str(), block, lock, sizeof block), TV_OK);
    EXPECT_EQ(std::strlen(block), static_cast<size_t>(TV_NAME_MAX_BYTES));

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
        {std::string(209, 'g'), TV_NAME_BYTES, TV_ERROR_NAME},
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

// Someone else has one of the names that tv_make_names gave this process, before the create
// (another process that holds a mutex by that name; on Linux another user's object, one open to
// others; on Windows an object of the other kind): the session takes fresh names of the same
// tag, tells them, its host is started with them, and what the squatter has stays untouched.
// Names that the game chose itself are refused as before.
TEST(ClientNames, ACreateOnMadeNamesThatSomeoneElseHasTakesFreshOnes) {
    enum class Squat { held_mutex, other_kind, open_to_others, other_users };
    struct Row {
        const char* what;
        Squat squat;
        bool made;
    };
    std::vector<Row> rows = {
        {"another process holds a mutex by the mutex's name", Squat::held_mutex, true},
        {"the same, names that the game chose", Squat::held_mutex, false},
#if defined(_WIN32)
        {"a mutex by the block's name", Squat::other_kind, true},
#else
        {"a block open to others by the block's name", Squat::open_to_others, true},
        {"another user's mutex object by the mutex's name", Squat::other_users, true},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
#if !defined(_WIN32)
        if (row.squat == Squat::other_users && geteuid() != 0) {
            std::printf("skipped \"%s\": only root can make an object of another user's\n", row.what);
            continue;
        }
#endif
        const std::string tag = "tvtest-fresh-" + std::to_string(platform_process_id());
        char block[TV_NAME_BYTES];
        char lock[TV_NAME_BYTES];
        if (row.made) {
            ASSERT_EQ(tv_make_names(tag.c_str(), block, lock, sizeof block), TV_OK);
        } else {
            std::strcpy(block, name_of("block").c_str());
            std::strcpy(lock, name_of("lock").c_str());
        }
        TempFolder temp;
        std::unique_ptr<Helper> holder;
        NamedMutex* other_kind = nullptr;
        std::string squatted;  // the Linux object, removed at the end
        switch (row.squat) {
            case Squat::held_mutex:
                holder = std::make_unique<Helper>(
                    std::vector<std::string>{"hold-mutex", lock, "600000", (temp.path / "held").string()});
                ASSERT_TRUE(wait_for_file(temp.path / "held"));
                break;
            case Squat::other_kind:
                other_kind = platform_mutex_create_or_open(utf8_to_utf16(block));
                ASSERT_NE(other_kind, nullptr);
                break;
            case Squat::open_to_others:
            case Squat::other_users: {
#if !defined(_WIN32)
                squatted = row.squat == Squat::open_to_others ? "/" + std::string(block)
                                                              : "/tvmutex." + std::string(lock);
                const int fd = shm_open(squatted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(row.squat == Squat::open_to_others ? fchmod(fd, 0666) : fchown(fd, 4242, 4242), 0);
                close(fd);
#endif
                break;
            }
        }
        Session s;
        const TvError created = tv_session_create(block, lock, &s.session);
        char got_block[TV_NAME_BYTES] = "x";
        char got_lock[TV_NAME_BYTES] = "x";
        if (!row.made) {
            EXPECT_EQ(created, TV_ERROR_NAME_IN_USE);
            EXPECT_EQ(s.session, nullptr);
        } else {
            ASSERT_EQ(created, TV_OK) << tv_error_text(created);
            ASSERT_EQ(tv_session_names(s, got_block, got_lock, sizeof got_block), TV_OK);
            EXPECT_NE(std::string(got_block), block);
            EXPECT_TRUE(made_form(got_block, tag, ".block")) << got_block;
            EXPECT_EQ(std::string(got_lock), std::string(got_block, std::strlen(got_block) - 6) + ".lock");
            // The host gets the session's names: the stand-in host stores frames into this block.
            ASSERT_EQ(tv_session_fill_header(s), TV_OK);
            const std::string helper = test_helper_path().string();
            ASSERT_EQ(tv_session_start_host(s, helper.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
            EXPECT_TRUE(wait_until([&] { return tv_session_frames(s) > 0; }, TV_TEST_WAIT_MS));
            int code = -1;
            EXPECT_EQ(tv_session_stop_host(s, TV_TEST_WAIT_MS, &code), TV_ERROR_NO_OWN_LOG);
            EXPECT_EQ(code, 0);
        }
        if (holder) {
            EXPECT_FALSE(platform_child_wait(holder->child, 0, nullptr)) << "the squatter was disturbed";
        }
        platform_mutex_close(other_kind);
#if !defined(_WIN32)
        if (!squatted.empty()) {
            EXPECT_TRUE(shm_exists(squatted)) << "the squatter's object was removed";
            shm_unlink(squatted.c_str());
        }
#endif
    }
    Session none;
    char small[8];
    char room[TV_NAME_BYTES];
    EXPECT_EQ(tv_session_names(nullptr, room, room, sizeof room), TV_ERROR_ARGUMENT);
    ASSERT_EQ(tv_session_create(name_of("block").c_str(), name_of("lock").c_str(), &none.session), TV_OK);
    EXPECT_EQ(tv_session_names(none, small, room, sizeof small), TV_ERROR_ARGUMENT);
    EXPECT_EQ(small[0], '\0');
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
    bool made_names = false;        // names of tv_make_names's form, as a crashed copy left them
};

struct MadeFixture {
    std::string block;
    std::string mutex;
    std::string block_path;
    std::string mutex_path;
    std::vector<int> holders;
    explicit MadeFixture(bool made_names = false) {
        if (made_names) {
            // In another process: names that this one made are its own to replace.
            TempFolder temp;
            Helper maker({"made-session", "tvtest-fixture-" + std::to_string(platform_process_id()),
                          (temp.path / "names").string(), "0"});
            const std::vector<std::string> names = wait_for_lines(temp.path / "names", 2);
            maker.wait();
            block = names.size() == 2 ? names[0] : name_of("block");
            mutex = names.size() == 2 ? names[1] : name_of("lock");
        } else {
            block = name_of("block");
            mutex = name_of("lock");
        }
        block_path = "/" + block;
        mutex_path = "/tvmutex." + mutex;
    }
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
        MadeFixture made(c.f.made_names);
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
// ending holds its lock after its owner ended. Names of tv_make_names are held by whoever uses
// them: nobody holding them is what says they are left over, whatever runs under the owner's
// process id (another process-id namespace, an id used again).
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
        {"made names that nobody holds, their owner's id in use again",
         {.owner = Owner::alive, .made_names = true},
         true},
        {"made names that a session holds, its owner's id unknown here",
         {.hold_block = true, .hold_mutex = true, .made_names = true},
         false},
        {"made names just made, no header yet", {.owner = Owner::none, .made_names = true}, false},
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

// What a crashed copy of 3.0 left under the names of its tv_make_names, "<tag>.<pid>.<n>": found
// by the tag as before, and taken back by 3.0's rule (nobody holds them and their owner ended).
TEST(ClientNames, NamesOf30sFormAreStillFoundAndTakenBackAsIn30) {
    Helper alive({"sleep", "600000"});
    ASSERT_TRUE(alive.started());
    const uint32_t ended_pid = ended_process_id();
    ASSERT_NE(ended_pid, 0u);
    const std::string tag = "tvtest-old-" + std::to_string(platform_process_id());
    const struct {
        const char* what;
        uint32_t owner;
        bool taken_back;
    } rows[] = {
        {"its owner ended", ended_pid, true},
        {"its owner's id runs", platform_child_pid(alive.child), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MadeFixture made;
        made.block = tag + "." + std::to_string(row.owner) + ".1.block";
        made.mutex = tag + "." + std::to_string(row.owner) + ".1.lock";
        made.block_path = "/" + made.block;
        made.mutex_path = "/tvmutex." + made.mutex;
        ASSERT_TRUE(make_fixture({.owner = Owner::none}, made, 0, 0));
        // The header as 3.0's client wrote it.
        const int fd = shm_open(made.block_path.c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        const uint32_t header[2] = {TV_BLOCK_MAGIC, row.owner};
        ASSERT_EQ(pwrite(fd, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
        close(fd);
        int removed = -1;
        EXPECT_EQ(tv_remove_stale_names(tag.c_str(), &removed), TV_OK);
        EXPECT_EQ(removed, row.taken_back ? 1 : 0);
        EXPECT_EQ(shm_exists(made.block_path), !row.taken_back);
        EXPECT_EQ(shm_exists(made.mutex_path), !row.taken_back);
    }
}

// A copy of the game was killed; this copy never calls a clean-up. The close of its last
// session (a viewer's, here) takes back what the killed copy left of the tags this process made
// names with, and never the names of a copy that runs.
TEST(ClientNames, TheCloseOfTheLastSessionTakesBackWhatKilledCopiesLeft) {
    TempFolder temp;
    const std::string tag = "tvtest-last-" + std::to_string(platform_process_id());
    Helper killed({"made-session", tag, (temp.path / "killed").string(), "600000"});
    Helper live({"made-session", tag, (temp.path / "live").string(), "600000"});
    const std::vector<std::string> left = wait_for_lines(temp.path / "killed", 2);
    const std::vector<std::string> running = wait_for_lines(temp.path / "live", 2);
    ASSERT_EQ(left.size(), 2u);
    ASSERT_EQ(running.size(), 2u);
    killed.close();
    ASSERT_TRUE(shm_exists("/" + left[0]));

    char block[TV_NAME_BYTES];
    char lock[TV_NAME_BYTES];
    ASSERT_EQ(tv_make_names(tag.c_str(), block, lock, sizeof block), TV_OK);
    TvSession* own = nullptr;
    ASSERT_EQ(tv_session_create(block, lock, &own), TV_OK);
    ASSERT_EQ(tv_session_fill_header(own), TV_OK);
    TvSession* viewer = nullptr;
    ASSERT_EQ(tv_session_open(running[0].c_str(), running[1].c_str(), &viewer), TV_OK);
    tv_session_close(own);
    EXPECT_TRUE(shm_exists("/" + left[0])) << "taken back while a session was still open";
    EXPECT_FALSE(shm_exists("/" + std::string(block))) << "the session's own names stay";
    tv_session_close(viewer);
    EXPECT_FALSE(shm_exists("/" + left[0]));
    EXPECT_FALSE(shm_exists("/tvmutex." + left[1]));
    EXPECT_TRUE(shm_exists("/" + running[0])) << "a live copy's names were taken";
    EXPECT_TRUE(shm_exists("/tvmutex." + running[1]));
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
