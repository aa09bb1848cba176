// A termination signal at any moment of the Linux host's start, from the first instruction of
// its entry point on: while the runtime loads, during the sub-process hand-off, while the
// runtime initialises. The run ends in order (its log line, test results, test mode's names
// removed, exit 0); a process that the runtime takes as its sub-process keeps the usual action.
// The real executable beside the scripted runtime, whose `pause` lines hold it inside an entry
// point for as long as the test needs.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_checks.h"
#include "support_run.h"

using namespace e2e;

namespace {

constexpr int TV_STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
// Generous for a loaded machine; the log tells whether the signal or the time limit ended a run.
constexpr uint32_t TV_SIGNAL_END_MS = 30000;

// A test-mode host in its own run folder, on names of its own.
struct SignalledHost {
    std::unique_ptr<RunFolder> run = std::make_unique<RunFolder>(Runtime::scripted);
    std::u16string mapping = run->unique_name("own");
    std::u16string mutex = run->unique_name("m");
    std::unique_ptr<Child> child;

    explicit SignalledHost(const std::string& scenario, const std::vector<std::u16string>& extra = {}) {
        run->write_scenario(scenario);
        std::vector<std::u16string> args = {u"--test", u"--mapping=" + mapping, u"--mutex=" + mutex};
        args.insert(args.end(), extra.begin(), extra.end());
        child = std::make_unique<Child>(run->host_path().u16string(), args, run->path().u16string(),
                                        &run->environment());
    }

    bool send(int signal) const { return kill(static_cast<pid_t>(child->pid()), signal) == 0; }

    // Whether the runtime heard from this process at all: its first call writes to the journal.
    bool runtime_called() const {
        for (const JournalEntry& e : run->journal())
            if (e.pid == child->pid()) return true;
        return false;
    }

    bool paused() const { return !run->journal("pause").empty(); }
};

// What a run that `signal` stopped leaves: exit 0, the log from "initializing" to "shutdown
// complete" with the signal between, test results, and none of test mode's names.
void expect_ended_in_order(SignalledHost& host, int signal) {
    ASSERT_TRUE(host.child->wait(TV_SIGNAL_END_MS)) << "the signal did not end the run";
    ASSERT_EQ(host.child->code, 0) << (host.child->code > 128 ? "ended by the signal" : "");
    const HostLog log = host.run->log();
    EXPECT_TRUE(log.well_formed) << log.problem;
    EXPECT_TRUE(in_order(log.messages,
                         {"initializing", "signal " + std::to_string(signal) + " received, shutting down",
                          "shutdown complete"}))
        << joined(log.messages);
    EXPECT_FALSE(shm_exists(block_path(host.mapping))) << "test mode's block was left behind";
    EXPECT_FALSE(shm_exists(mutex_path(host.mutex))) << "test mode's mutex was left behind";
    EXPECT_EQ(host.run->read_file("tv-test.json").substr(0, 10), "{\"frames\":");
}

}  // namespace

// A signal while the start is held inside the hand-off (the host's own names not yet read) or
// inside the runtime's initialisation. A signal during the hand-off starts no runtime at all.
TEST(StartSignal, DuringTheHandOffOrTheInitialisationEndsTheRunInOrder) {
    struct Row {
        const char* phase;
        int signal;
    };
    const std::vector<Row> rows = {{"execute_process", SIGTERM},
                                   {"execute_process", SIGINT},
                                   {"execute_process", SIGHUP},
                                   {"initialize", SIGTERM},
                                   {"initialize", SIGHUP}};
    std::vector<std::unique_ptr<SignalledHost>> hosts;
    for (const Row& row : rows)
        hosts.push_back(std::make_unique<SignalledHost>(std::string("pause ") + row.phase + " 5000\n"));
    // Each is signalled while it pauses; the pause itself goes on (the runtime is not the
    // host's to cut short), and the run ends at the first point after it.
    for (size_t i = 0; i < rows.size(); ++i) {
        SignalledHost& host = *hosts[i];
        ASSERT_NE(host.child->pid(), 0u);
        ASSERT_TRUE(wait_until([&] { return host.paused(); }, TV_E2E_HOST_TIMEOUT_MS)) << "no pause began";
        ASSERT_TRUE(host.send(rows[i].signal));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string(rows[i].phase) + ", signal " + std::to_string(rows[i].signal));
        SignalledHost& host = *hosts[i];
        expect_ended_in_order(host, rows[i].signal);
        const bool during_hand_off = std::string(rows[i].phase) == "execute_process";
        EXPECT_EQ(host.run->journal("initialize").size(), during_hand_off ? 0u : 1u);
        EXPECT_EQ(host.run->journal("shutdown").size(), during_hand_off ? 0u : 1u);
    }
}

// Signals 0, 1, 2, ... ms after the start: each run either ends in order or, when the signal
// came before the entry point (the runtime never heard from it), by the signal's default action.
TEST(StartSignal, EveryMomentOfAStartEndsInOrder) {
    constexpr int TV_LAST_MS = 40;
    int reached = 0;
    for (int ms = 0; ms <= TV_LAST_MS; ++ms) {
        const int signal = TV_STOP_SIGNALS[ms % 3];
        SCOPED_TRACE(std::to_string(ms) + " ms, signal " + std::to_string(signal));
        SignalledHost host("");
        ASSERT_NE(host.child->pid(), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ASSERT_TRUE(host.send(signal));
        ASSERT_TRUE(host.child->wait(TV_SIGNAL_END_MS)) << "the signal did not end the run";
        if (host.child->code == 128 + signal) {
            EXPECT_FALSE(host.runtime_called()) << "killed by the signal after the entry point";
            continue;
        }
        ++reached;
        expect_ended_in_order(host, signal);
    }
    // Most of the starts must have got as far as the entry point, or the sweep said little.
    EXPECT_GT(reached, TV_LAST_MS / 2);
}

// A process that the runtime takes as its sub-process ("--type=") does the runtime's work with
// the usual action of the stop signals: a signal during that work ends it at once, by the signal.
TEST(StartSignal, ASubProcessKeepsTheUsualAction) {
    for (int signal : TV_STOP_SIGNALS) {
        SCOPED_TRACE(signal);
        SignalledHost host("pause execute_process 20000\nsubprocess_exit 7\n", {u"--type=renderer"});
        ASSERT_NE(host.child->pid(), 0u);
        ASSERT_TRUE(wait_until([&] { return host.paused(); }, TV_E2E_HOST_TIMEOUT_MS)) << "no pause began";
        ASSERT_TRUE(host.send(signal));
        ASSERT_TRUE(host.child->wait(TV_SIGNAL_END_MS)) << "the signal did not end the sub-process";
        EXPECT_EQ(host.child->code, 128 + signal);
        EXPECT_FALSE(host.run->has_file("mirq-tv-host.log"));
    }
}

#endif  // !_WIN32
