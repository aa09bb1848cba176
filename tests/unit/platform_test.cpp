// The OS layer on the target it was built for. Whatever needs a second process (a mutex holder,
// a holder that dies, a child to watch or to hand arguments to) uses tv-test-helper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/utf.h"
#include "platform_test_support.h"
#include "support_environment.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line endings as stored, which the log and result file tests compare byte for
// byte. A file that cannot be opened gives an empty string, so it shows up as a mismatch in the
// caller.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- UTF-8 / UTF-16 -------------------------------------------------------------------------

struct UtfCase {
    // Printed when a row fails, since the loops run many rows through the same expectation.
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

// Rows run in both directions, so they must be text with one form in each encoding. For the
// surrogate pair, F0 9F 98 80 is U+1F600: less 0x10000 that is 0xF600, whose top ten bits give
// 0xD83D and low ten bits 0xDE00.
TEST(Utf, WellFormedTextRoundTrips) {
    const UtfCase cases[] = {
        {"ASCII", "plain text", u"plain text"},
        {"U+00E9", "caf\xC3\xA9", u"caf\u00E9"},
        {"U+0100", "\xC4\x80", u"\u0100"},
        {"surrogate pair", "\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"},
        {"empty", "", u""},
    };
    for (const UtfCase& c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.what;
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.what;
    }
}

// Checked one way only: the replacement character EF BF BD does not tell which surrogate it stood
// for. With two high surrogates only the first is replaced, because the second still pairs with
// the low one after it.
TEST(Utf, UnpairedSurrogatesBecomeReplacementCharacters) {
    // Literals are split before "b" because b is a hex digit and would otherwise be read as part
    // of the escape.
    const UtfCase cases[] = {
        {"lone high surrogate",
         "a\xEF\xBF\xBD"
         "b",
         u"a\xD83D"
         u"b"},
        {"lone high surrogate at the end", "a\xEF\xBF\xBD", u"a\xD83D"},
        {"lone low surrogate",
         "\xEF\xBF\xBD"
         "b",
         u"\xDE00"
         u"b"},
        {"two high surrogates", "\xEF\xBF\xBD\xF0\x9F\x98\x80", u"\xD83D\xD83D\xDE00"},
    };
    for (const UtfCase& c : cases) EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.what;
}

// A malformed sequence counts as one error however many bytes it has: E2 82 gives one U+FFFD, and
// so do the four bytes F4 90 80 80, which would decode to 0x110000. The ASCII byte that cuts a
// sequence short is not swallowed, so the "x" after E2 82 survives.
TEST(Utf, MalformedBytesBecomeReplacementCharacters) {
    const UtfCase cases[] = {
        {"invalid byte",
         "a\xFF"
         "b",
         u"a\uFFFD"
         u"b"},
        {"stray continuation byte",
         "a\x80"
         "b",
         u"a\uFFFD"
         u"b"},
        {"sequence cut short by ASCII",
         "\xE2\x82"
         "x",
         u"\uFFFD"
         u"x"},
        {"sequence cut short by the end", "x\xE2\x82", u"x\uFFFD"},
        {"overlong form of '/'", "\xC0\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
    };
    for (const UtfCase& c : cases) EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.what;
}

// ---- Named shared memory --------------------------------------------------------------------

TEST(Mapping, TwoHandlesShareTheBytes) {
    const std::u16string name = unique_name("map");
    // A failed ASSERT returns from the test at once and skips the calls at the bottom; a local
    // guard still goes out of scope on that path.
    RemoveNamesAtEnd cleanup{name};
    NamedMapping* created = platform_mapping_create(name, 8192);
    ASSERT_NE(created, nullptr);
    auto* mine = static_cast<uint8_t*>(platform_mapping_map(created, 8192));
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine[0], 0) << "a new block starts zeroed";

    // Opened while the first handle and view are live, so the writes below must show through two
    // separate views, in both directions.
    NamedMapping* opened = platform_mapping_open(name);
    ASSERT_NE(opened, nullptr);
    // A lower bound, not equality, because a system may round a block up to whole pages.
    EXPECT_GE(platform_mapping_size(opened), 8192u);
    auto* theirs = static_cast<uint8_t*>(platform_mapping_map(opened, 8192));
    ASSERT_NE(theirs, nullptr);
    mine[0] = 0x5A;
    // The last byte of the 8192, so the view has to reach the end of the block and not just its
    // first page.
    mine[8191] = 0xA5;
    EXPECT_EQ(theirs[0], 0x5A);
    EXPECT_EQ(theirs[8191], 0xA5);
    theirs[100] = 7;
    EXPECT_EQ(mine[100], 7);

    // Creating again opens the existing block, keeping both its bytes and its larger size.
    NamedMapping* again = platform_mapping_create(name, 4096);
    ASSERT_NE(again, nullptr);
    EXPECT_GE(platform_mapping_size(again), 8192u);
    auto* third = static_cast<uint8_t*>(platform_mapping_map(again, 8192));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third[0], 0x5A);

    // Views go before the handles they came from, each unmapped with the size it was mapped with.
    platform_mapping_unmap(third, 8192);
    platform_mapping_unmap(theirs, 8192);
    platform_mapping_unmap(mine, 8192);
    platform_mapping_close(again);
    platform_mapping_close(opened);
    platform_mapping_close(created);
    // A POSIX shared memory name outlasts its closed handles until it is unlinked, while a Windows
    // one goes with its last handle. Without this call the open below could still succeed on
    // POSIX.
    platform_mapping_remove_name(name);
    // With every handle closed and the name removed nothing is left to open.
    EXPECT_EQ(platform_mapping_open(name), nullptr);
}

TEST(Mapping, OpenOfAMissingNameFails) {
    EXPECT_EQ(platform_mapping_open(unique_name("missing")), nullptr);
    // An empty name is refused by open and create alike, with null as the answer.
    EXPECT_EQ(platform_mapping_open(u""), nullptr);
    EXPECT_EQ(platform_mapping_create(u"", 4096), nullptr);
#ifndef _WIN32
    // A shared memory name is one path component.
    EXPECT_EQ(platform_mapping_create(u"tvtest/sub", 4096), nullptr);
#endif
}

TEST(Mapping, MappingMoreThanTheBlockHoldsFails) {
    struct Case {
        uint32_t block;
        uint32_t asked;
    };
    // The first two rows ask for whole pages more than the block has. In the last, 2073600 bytes
    // fill 506.25 pages of 4096, so rounding up to 507 pages (2076672 bytes) would let the 2073680
    // asked for slip through.
    const Case cases[] = {
        {4096, 8192},
        {100000, 1u << 21},
#ifndef _WIN32
        // Short by less than a page. Wine rounds a block up to whole pages and maps this; the
        // POSIX file checks the exact size.
        {2073600, 2073680},
#endif
    };
    for (const Case& c : cases) {
        const std::u16string name = unique_name("small");
        RemoveNamesAtEnd cleanup{name};
        NamedMapping* mapping = platform_mapping_create(name, c.block);
        ASSERT_NE(mapping, nullptr);
        EXPECT_EQ(platform_mapping_map(mapping, c.asked), nullptr) << c.block << " < " << c.asked;
        // The refused request must leave the handle usable: the same mapping still gives a view of
        // its full size.
        void* fits = platform_mapping_map(mapping, c.block);
        EXPECT_NE(fits, nullptr) << c.block;
        platform_mapping_unmap(fits, c.block);
        platform_mapping_close(mapping);
    }
}

// ---- Named mutex ----------------------------------------------------------------------------

TEST(Mutex, TimesOutWhileAnotherProcessHoldsItAndIsAcquiredAfterItLetsGo) {
    TempFolder temp;
    const std::u16string name = unique_name("mutex");
    RemoveNamesAtEnd cleanup{name};
    NamedMutex* mutex = platform_mutex_create_or_open(name);
    ASSERT_NE(mutex, nullptr);
    // Two files carry the signals between the processes: the helper makes "held" once it has the
    // mutex, and this test makes "release" to have it let go.
    const fs::path held = temp.path / "held";
    const fs::path release = temp.path / "release";
    Helper helper({"hold-mutex", utf16_to_utf8(name), "120000", held.string(), release.string()});
    ASSERT_TRUE(helper.started());
    // Without this wait the test could lock the mutex before the helper does, and the timeouts
    // below would not happen.
    ASSERT_TRUE(wait_for_file(held));

    EXPECT_EQ(platform_mutex_lock(mutex, 50), LockResult::timed_out);
    // A zero timeout is a plain try: it reports timed_out at once instead of waiting.
    EXPECT_EQ(platform_mutex_lock(mutex, 0), LockResult::timed_out);

    // The temporary stream is closed at the end of this statement, so the file is there before the
    // lock starts to wait for the helper.
    std::ofstream(release).put('x');
    EXPECT_EQ(platform_mutex_lock(mutex, TV_TEST_WAIT_MS), LockResult::acquired);
    platform_mutex_unlock(mutex);
    EXPECT_EQ(helper.wait(), 0);

    platform_mutex_close(mutex);
}

TEST(Mutex, AbandonedByAnEndedHolderIsReportedOnceAndThenWorksForEveryone) {
    const std::u16string name = unique_name("abandon");
    RemoveNamesAtEnd cleanup{name};
    // Opened before the holder runs and kept open throughout. A Windows mutex vanishes with its
    // last handle, so if the holder had the only one, its abandoned state would vanish with it.
    NamedMutex* mutex = platform_mutex_create_or_open(name);
    ASSERT_NE(mutex, nullptr);
    Helper holder({"abandon-mutex", utf16_to_utf8(name)});
    ASSERT_EQ(holder.wait(), 0);

    // An abandoned result still means this caller now owns the mutex, so it has to be unlocked
    // like an acquired one.
    EXPECT_EQ(platform_mutex_lock(mutex, TV_TEST_WAIT_MS), LockResult::abandoned);
    platform_mutex_unlock(mutex);
    // The first lock used up the abandoned state, so a second one gives plain acquired.
    EXPECT_EQ(platform_mutex_lock(mutex, 0), LockResult::acquired);
    platform_mutex_unlock(mutex);

    // A separate process must not see the old abandonment either; it would end with 3 if it did.
    Helper other({"lock-mutex", utf16_to_utf8(name), "30000"});
    EXPECT_EQ(other.wait(), 0) << "0 acquired, 3 abandoned, 4 timed out, 5 failed";
    EXPECT_EQ(platform_mutex_lock(mutex, 0), LockResult::acquired);
    platform_mutex_unlock(mutex);

    platform_mutex_close(mutex);
}

TEST(Mutex, ProcessesRacingToCreateOneNameShareOneMutex) {
    const std::u16string name = unique_name("race");
    RemoveNamesAtEnd cleanup{name};
    // The vector may move its elements as it grows, so Helper has to be movable.
    std::vector<Helper> helpers;
    for (int i = 0; i < 6; ++i)
        helpers.emplace_back(std::vector<std::string>{"lock-mutex", utf16_to_utf8(name), "30000"});
    // Waiting starts only after all six have been launched, so their create calls can overlap. An
    // exit code of 0 means that the helper got the lock itself, not timed out and not abandoned.
    for (Helper& helper : helpers) EXPECT_EQ(helper.wait(), 0);
    NamedMutex* mutex = platform_mutex_create_or_open(name);
    ASSERT_NE(mutex, nullptr);
    // With the helpers gone a zero timeout is enough, which shows that none of them left the mutex
    // held.
    EXPECT_EQ(platform_mutex_lock(mutex, 0), LockResult::acquired);
    platform_mutex_unlock(mutex);
    platform_mutex_close(mutex);
}

TEST(Mutex, RefusesNamesThatCannotBeNames) {
    EXPECT_EQ(platform_mutex_create_or_open(u""), nullptr);
#ifndef _WIN32
    EXPECT_EQ(platform_mutex_create_or_open(u"tvtest/sub"), nullptr);
#endif
    // A null mutex is answered with failed, distinct from timed_out, so a caller does not take it
    // for a busy one.
    EXPECT_EQ(platform_mutex_lock(nullptr, 0), LockResult::failed);
}

// ---- Processes ------------------------------------------------------------------------------

// Polled alone, or by the host's look into its message queue, which answers for the next poll.
TEST(ProcessWatch, SeesAChildRunThenEndWhenKilled) {
    for (const bool through_the_pump : {false, true}) {
        SCOPED_TRACE(through_the_pump ? "through the message pump" : "alone");
        Helper helper({"sleep", "120000"});
        ASSERT_TRUE(helper.started());
        ProcessWatch* watch = platform_process_watch(platform_child_pid(helper.child));
        ASSERT_NE(watch, nullptr);
        // Pumping first lets the look into the queue supply the answer that the following call
        // returns. The plain variant has to find it out by itself.
        auto ended_now = [&] {
            if (through_the_pump) platform_pump_messages(watch);
            return platform_process_ended(watch);
        };
        EXPECT_FALSE(ended_now());
#ifdef _WIN32
        // A message in the queue is still taken and dispatched, and the answer stays right.
        EXPECT_TRUE(platform_post_quit_to_process(platform_process_id()));
        EXPECT_FALSE(ended_now());
#endif

        platform_child_kill(helper.child);
        bool ended = false;
        // A steady clock, so a change of the system time can neither cut the wait short nor
        // stretch it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TV_TEST_WAIT_MS);
        // A kill need not take effect at once, hence the polling. The poll comes before the
        // deadline check, so the state is read at least once and the last reading is the one that
        // counts.
        while (!(ended = ended_now()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ended);
        // The pump's answer serves a single poll, so this one has to look at the process again and
        // must still say ended.
        EXPECT_TRUE(platform_process_ended(watch)) << "a poll of its own afterwards";
        platform_process_watch_close(watch);
#ifdef _WIN32
        EXPECT_EQ(helper.wait(), 1);
#else
        // 128 plus the signal number is the shell convention for a child ended by a signal, here
        // 137.
        EXPECT_EQ(helper.wait(), 128 + 9) << "killed by SIGKILL";
#endif
    }
}

TEST(ProcessWatch, NoWatchForAProcessThatDoesNotExist) {
    EXPECT_EQ(platform_process_watch(0), nullptr);
#ifndef _WIN32
    // The largest signed 32-bit value, far above the ids that Linux hands out.
    EXPECT_EQ(platform_process_watch(0x7FFFFFFF), nullptr);
    // A child that has ended and been reaped is gone; pids are not reused this soon.
    Helper helper({"exit", "0"});
    // The id is read before the wait and the close, while the child handle still stands for a
    // process.
    const uint32_t pid = platform_child_pid(helper.child);
    ASSERT_EQ(helper.wait(), 0);
    helper.close();
    EXPECT_EQ(platform_process_watch(pid), nullptr);
#else
    EXPECT_EQ(platform_process_watch(0xFFFFFFF8u), nullptr);
#endif
}

TEST(ProcessWatch, OwnProcessRuns) {
    ProcessWatch* watch = platform_process_watch(platform_process_id());
    ASSERT_NE(watch, nullptr);
    // Guards against a watch that reports ended for a live process, which would make the kill test
    // pass for the wrong reason.
    EXPECT_FALSE(platform_process_ended(watch));
    platform_process_watch_close(watch);
}

TEST(ChildProcess, ReportsExitCodeAndTimesOutOnARunningChild) {
    Helper exits({"exit", "7"});
    EXPECT_EQ(exits.wait(), 7);
    // Starts at a value the child does not return, so the 7 below must have been written by the
    // second wait.
    int code = -1;
    EXPECT_TRUE(platform_child_wait(exits.child, 0, &code)) << "a second wait gives the same answer";
    EXPECT_EQ(code, 7);

    Helper sleeper({"sleep", "120000"});
    ASSERT_TRUE(sleeper.started());
    // False means the child was still running after 100 ms, not that the wait went wrong.
    EXPECT_FALSE(platform_child_wait(sleeper.child, 100, &code));

    // The helper itself starts here and ends with 2 for a command it does not know. A program that
    // cannot be found, as below, already fails in the spawn.
    Helper bad({"no-such-command"});
    EXPECT_EQ(bad.wait(), 2);

    EXPECT_EQ(platform_spawn(u"no-such-program-anywhere", {}, u""), nullptr);
}

TEST(ChildProcess, ArgumentsReachTheChildUnchangedInItsWorkingFolder) {
    TempFolder temp;
    // Windows passes one command line string, so these rows aim at its quoting rules. The argument
    // ending in a space and a backslash needs quotes for its spaces, and then its final backslash
    // must be doubled or it would escape the closing quote.
    const std::vector<std::string> args = {
        "plain",
        "two words",
        "",
        "quote\"inside",
        "\"",
        "trailing\\",
        "trailing space \\",
        "\\\\server\\share\\",
        "back\\\\\"quote",
        "tab\there",
        "--mapping=Local\\tv block",
        "caf\xC3\xA9 \xF0\x9F\x98\x80",
    };
    std::vector<std::string> command = {"echo-args", "args.bin"};
    command.insert(command.end(), args.begin(), args.end());
    // The output name is relative, so finding args.bin in the temp folder also proves that the
    // child ran there.
    Helper helper(command, temp.path);
    ASSERT_EQ(helper.wait(), 0);

    const std::string bytes = read_bytes(temp.path / "args.bin");
    std::vector<std::string> received;
    // Each argument ends in a NUL, which keeps empty ones visible. In "plain", "two words", "" the
    // NULs lie at 5, 15 and 16: the third round begins at 16, finds its NUL there and stores an
    // empty string.
    for (size_t begin = 0; begin < bytes.size();) {
        const size_t end = bytes.find('\0', begin);
        ASSERT_NE(end, std::string::npos);
        received.push_back(bytes.substr(begin, end - begin));
        begin = end + 1;
    }
    EXPECT_EQ(received, args);
}

// A given environment is the child's whole environment; without one the child inherits ours.
TEST(ChildProcess, GetsTheEnvironmentItIsGiven) {
    TempFolder temp;
    ScopedVariables variables;
    variables.set("TV_ENV_INHERITED", "from the parent");
    // Starts as a copy of our own environment, with TV_ENV_INHERITED already in it. Unsetting it
    // in the copy alone shows whether the child gets the list or our variables.
    Environment given = platform_environment();
    environment_unset(given, "TV_ENV_INHERITED");
    environment_set(given, "TV_ENV_GIVEN", "two words = caf\xC3\xA9");
    // Set but empty is not the same as unset: it must come back as "" and not as nullopt.
    environment_set(given, "TV_ENV_EMPTY", "");

    auto child_environment = [&](const Environment* environment) {
        Helper helper({"echo-env", "env.bin"}, temp.path, environment);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns an
        // Environment.
        EXPECT_EQ(helper.wait(), 0);
        const std::string bytes = read_bytes(temp.path / "env.bin");
        Environment received;
        for (size_t begin = 0; begin < bytes.size();) {
            size_t end = bytes.find('\0', begin);
            if (end == std::string::npos) end = bytes.size();
            received.push_back(utf8_to_utf16(bytes.substr(begin, end - begin)));
            begin = end + 1;
        }
        return received;
    };
    const Environment with_given = child_environment(&given);
    EXPECT_EQ(environment_get(with_given, "TV_ENV_GIVEN"), "two words = caf\xC3\xA9");
    EXPECT_EQ(environment_get(with_given, "TV_ENV_EMPTY"), "");
    EXPECT_EQ(environment_get(with_given, "TV_ENV_INHERITED"), std::nullopt);

    const Environment inherited = child_environment(nullptr);
    EXPECT_EQ(environment_get(inherited, "TV_ENV_INHERITED"), "from the parent");
    // Also shows that editing the copy did not change the parent's own variables.
    EXPECT_EQ(environment_get(inherited, "TV_ENV_GIVEN"), std::nullopt);
}

TEST(ChildProcess, QuitMessagesAndTheDesktop) {
#ifdef _WIN32
    // Our own thread gets a queue by pumping; a WM_QUIT on it is dispatched and ends nothing.
    platform_pump_messages();
    EXPECT_TRUE(platform_post_quit_to_process(platform_process_id()));
    // Takes the quit message off the queue, so it is not left for a later pump in this process.
    platform_pump_messages();
    EXPECT_FALSE(platform_post_quit_to_process(0xFFFFFFF8u));
    EXPECT_NE(platform_desktop_window(), 0u);
#else
    // Off Windows there are no message queues: posting reports failure, the pump can still be
    // called, and the desktop handle is 0.
    EXPECT_FALSE(platform_post_quit_to_process(platform_process_id()));
    platform_pump_messages();
    EXPECT_EQ(platform_desktop_window(), 0u);
#endif
}

// ---- Time, stack --------------------------------------------------------------------------------

uint32_t fake_now = 0;
uint32_t fake_tick() {
    return fake_now;
}
// Moves the fake time on without waiting. The unsigned addition wraps as a real 32-bit millisecond
// tick does.
void fake_sleep(uint32_t ms) {
    fake_now += ms;
}

TEST(Clock, InjectedTickAndSleepReplaceTheOsOnesUntilRestored) {
    // Close enough to the top that the sleep wraps: 0xFFFFFF00 + 0x200 is 0x100000100, of which 32
    // bits keep 0x100.
    fake_now = 0xFFFFFF00u;
    platform_set_clock(fake_tick, fake_sleep);
    EXPECT_EQ(platform_tick_ms(), 0xFFFFFF00u);
    platform_sleep_ms(0x200);
    EXPECT_EQ(platform_tick_ms(), 0x100u);
    // Null pointers bring the OS functions back. Left out, the fake clock would stay in force for
    // later tests in the process.
    platform_set_clock(nullptr, nullptr);

    const uint32_t before = platform_tick_ms();
    platform_sleep_ms(60);
    // Unsigned subtraction stays right across a wrap: from 0xFFFFFFF0 to 0x2C is 0x3C, or 60 ms.
    const uint32_t elapsed = platform_tick_ms() - before;
    EXPECT_EQ(fake_now, 0x100u) << "the restored sleep must not be the fake one";
    // Below the 60 ms slept because the tick may advance in coarse steps. The upper bound is wide
    // so that a loaded machine does not fail it.
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 60000u);
}

// Uses about `depth` x 64 KiB of stack.
int deep(int depth) {
    // Volatile, so the writes at both ends of the array have to be carried out and its stack is
    // really touched.
    volatile char chunk[64 * 1024];
    chunk[0] = static_cast<char>(depth);
    chunk[sizeof(chunk) - 1] = 1;
    // The deepest frame gives 0 + 1, and each frame above it adds 1, so deep(n) returns n + 1.
    if (depth == 0) return chunk[0] + chunk[sizeof(chunk) - 1];
    // The addition after the call keeps this frame alive during the recursion; a tail call could
    // reuse one frame and use hardly any stack.
    return deep(depth - 1) + chunk[sizeof(chunk) - 1];
}

// Depth 48 means 49 frames of 64 KiB, a little over 3 MiB, and a result of 49 plus the caller's
// number. The stack therefore has to be larger than the name says.
int three_mib(void* arg) {
    return deep(48) + *static_cast<int*>(arg);
}

// Asks for its own 8 MiB from inside a call that already runs on another stack. The extra 1 shows
// that control came back here before returning to the outer caller.
int nested(void* arg) {
    return platform_run_on_large_stack(three_mib, arg, 8u << 20) + 1;
}

TEST(Stack, RunsOnALargeStackAndReturnsTheResult) {
    int arg = 1000;
    // More than the 2 MiB default of a Windows main thread.
    EXPECT_EQ(platform_run_on_large_stack(three_mib, &arg, 8u << 20), 1000 + 49);
    // Twice more: once again from a plain thread, once from inside a call already on a fiber.
    EXPECT_EQ(platform_run_on_large_stack(three_mib, &arg, 8u << 20), 1000 + 49);
    // The outer stack is only 1 MiB, too small for three_mib, so the inner call must really switch
    // to its own.
    EXPECT_EQ(platform_run_on_large_stack(nested, &arg, 1u << 20), 1000 + 49 + 1);
}

// ---- Files, folders, libraries ------------------------------------------------------------------

TEST(ExclusiveLog, OneHolderAtATimeAppendingText) {
    TempFolder temp;
    const std::string name = (temp.path / "host.log").string();
    // Written in binary and closed at the end of the statement, so the earlier line is on disk
    // unchanged and no stream holds the file when the exclusive open comes.
    std::ofstream(name, std::ios::binary) << "old\n";

    std::FILE* first = platform_open_exclusive_log(name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform_open_exclusive_log(name.c_str()), nullptr) << "held by the first";
#ifdef _WIN32
    // No sharing: while it is held nobody opens it, a reader no more than a writer.
    EXPECT_FALSE(std::ifstream(name, std::ios::binary).is_open());
    EXPECT_FALSE(std::ofstream(name, std::ios::binary | std::ios::app).is_open());
#endif
    std::fputs("one\n", first);
    std::fclose(first);

    std::FILE* second = platform_open_exclusive_log(name.c_str());
    ASSERT_NE(second, nullptr) << "free again once closed";
    std::fputs("two\n", second);
    std::fclose(second);
#ifdef _WIN32
    // The log is written in text mode, so its own lines end in CR LF on Windows. The earlier line
    // keeps its bare LF, which shows that it was appended to and not rewritten.
    EXPECT_EQ(read_bytes(name), "old\none\r\ntwo\r\n");
#else
    EXPECT_EQ(read_bytes(name), "old\none\ntwo\n");
#endif
    // The folder is not created on the way; a missing one gives null.
    EXPECT_EQ(platform_open_exclusive_log((temp.path / "missing" / "host.log").string().c_str()), nullptr);
}

TEST(ResultFile, CreatedOrEmptiedInItsModeAndOnlyAsAPlainFile) {
    TempFolder temp;
    const std::string text = (temp.path / "summary.json").string();
    const std::string raw = (temp.path / "frame.bgra").string();
    // Longer than the new content, so a file that was overwritten but not emptied would show a
    // leftover tail. The raw file does not exist yet and covers creation.
    std::ofstream(text, std::ios::binary) << "an earlier and much longer result";
    for (const auto& [name, binary] : {std::pair{text, false}, std::pair{raw, true}}) {
        std::FILE* file = platform_open_result_file(name.c_str(), binary);
        ASSERT_NE(file, nullptr) << name;
        std::fputs("a\nb", file);
        std::fclose(file);
    }
#ifdef _WIN32
    // Only the text file gets its newline translated on Windows; the raw one must hold the same
    // three bytes on both systems.
    EXPECT_EQ(read_bytes(text), "a\r\nb");
#else
    EXPECT_EQ(read_bytes(text), "a\nb");
#endif
    EXPECT_EQ(read_bytes(raw), "a\nb");
    // A folder in the file's place, or no folder to put it in.
    fs::create_directory(temp.path / "taken");
    EXPECT_EQ(platform_open_result_file((temp.path / "taken").string().c_str(), true), nullptr);
    EXPECT_EQ(platform_open_exclusive_log((temp.path / "taken").string().c_str()), nullptr);
    EXPECT_EQ(platform_open_result_file((temp.path / "missing" / "x").string().c_str(), true), nullptr);
}

#ifdef _WIN32
// Wine makes no reparse points, so the decision is checked by its tags: links, junctions and
// mount points are refused; placeholders of synced folders, deduplicated and other files that a
// filter serves are files like any other.
TEST(ResultFile, OnlyReparsePointsThatStandForAnotherNameAreRefused) {
    struct Row {
        const char* tag_name;
        uint32_t tag;
        bool refused;
    };
    // The refused tags are the ones with bit 0x20000000 set, which Windows uses for name
    // surrogates. 0xA000000C has it, while 0x9000001A, 0x80000013 and 0xC0000004 do not.
    const Row rows[] = {
        {"IO_REPARSE_TAG_SYMLINK", 0xA000000Cu, true},
        {"IO_REPARSE_TAG_MOUNT_POINT (junction, mount point)", 0xA0000003u, true},
        {"IO_REPARSE_TAG_LX_SYMLINK", 0xA000001Du, true},
        {"IO_REPARSE_TAG_WCI_LINK", 0xA0000027u, true},
        {"IO_REPARSE_TAG_CLOUD (files on demand)", 0x9000001Au, false},
        {"IO_REPARSE_TAG_CLOUD_6", 0x9000601Au, false},
        {"IO_REPARSE_TAG_ONEDRIVE", 0x80000021u, false},
        {"IO_REPARSE_TAG_DEDUP", 0x80000013u, false},
        {"IO_REPARSE_TAG_HSM", 0xC0000004u, false},
        {"IO_REPARSE_TAG_WOF (compressed system file)", 0x80000017u, false},
        {"IO_REPARSE_TAG_AF_UNIX", 0x80000023u, false},
        {"IO_REPARSE_TAG_PROJFS", 0x9000001Cu, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform_reparse_tag_redirects(row.tag), row.refused) << row.tag_name;
}
#endif

TEST(Folders, ModulePathAndWorkingFolder) {
    const fs::path module = platform_module_path();
    EXPECT_TRUE(module.is_absolute());
    EXPECT_TRUE(fs::is_regular_file(module));
    // The stem leaves out the extension, so the same name fits with and without ".exe".
    EXPECT_EQ(module.stem().string(), "tv_unit_tests");

    TempFolder temp;
    // The working folder belongs to the whole process, so it is remembered here and put back at
    // the end; later tests would otherwise run inside a temp folder.
    const fs::path before = fs::current_path();
    ASSERT_TRUE(platform_set_working_folder(temp.path.u16string()));
    // Compares the folders themselves and not their spelling, so a temp path that leads through a
    // link still matches.
    EXPECT_TRUE(fs::equivalent(fs::current_path(), temp.path));
    EXPECT_FALSE(platform_set_working_folder((temp.path / "missing").u16string()));
    ASSERT_TRUE(platform_set_working_folder(before.u16string()));
}

TEST(Library, LoadsALibraryAndFindsItsSymbols) {
#ifdef _WIN32
    Library* library = platform_load_library(u"kernel32.dll");
    const char* symbol = "GetTickCount";
#else
    Library* library = platform_load_library(u"libc.so.6");
    const char* symbol = "strlen";
#endif
    ASSERT_NE(library, nullptr);
    EXPECT_NE(platform_library_symbol(library, symbol), nullptr);
    // An unknown symbol in a loaded library gives null, as does a library file that does not
    // exist.
    EXPECT_EQ(platform_library_symbol(library, "tv_no_such_symbol"), nullptr);
    TempFolder temp;
    EXPECT_EQ(platform_load_library((temp.path / "missing.lib").u16string()), nullptr);
}

#ifdef _WIN32
TEST(PrivateCacheFolder, LiesInTheUsersTempFolder) {
    TempFolder temp;
    ScopedVariables variables;
    // Windows looks at TMP before TEMP when it picks the temp folder. Setting both makes the
    // result independent of what the user has in either.
    variables.set("TMP", temp.path.string());
    variables.set("TEMP", temp.path.string());
    std::u16string path;
    ASSERT_TRUE(platform_private_cache_folder(u"MIRQ-TV-Cache-5", path));
    EXPECT_EQ(path, (temp.path / "MIRQ-TV-Cache-5").u16string());
}
#endif

}  // namespace
