// The Linux host started the way real processes start it: by a game that blocks the termination
// signals (to read them through a signalfd), from a terminal that is closed, with its standard
// streams closed or on a pipe whose reader has gone, on a full disk, or by a person at a shell.
// The real executable beside the scripted runtime, started through tv-test-helper's `exec`,
// which sets up what such a parent leaves and then becomes the host (same process id).
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_checks.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "support_run.h"
#include "test_paths.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t TV_RUNNING_TIMEOUT_MS = 30000;

// A host in `run` (test mode, or with `host_args` only), started through the helper with
// `settings`. With `premade` the test makes the test-mode block and mutex first: under a file
// size limit the host could not size them itself.
struct ExecHost {
    std::u16string mapping;
    std::u16string mutex;
    NamedMapping* premade_mapping = nullptr;
    NamedMutex* premade_mutex = nullptr;
    std::unique_ptr<Child> child;

    ExecHost(RunFolder& run, const std::vector<std::string>& settings, bool test_mode = true,
             const std::vector<std::u16string>& host_args = {}, bool premade = false) {
        std::vector<std::u16string> args = {u"exec"};
        for (const std::string& setting : settings) args.push_back(u16(setting));
        args.push_back(u"--");
        args.push_back(run.host_path().u16string());
        if (test_mode) {
            mapping = run.unique_name("own");
            mutex = run.unique_name("m");
            args.insert(args.end(), {u"--test", u"--mapping=" + mapping, u"--mutex=" + mutex});
            if (premade) {
                premade_mapping = platform_mapping_create(mapping, TV_BLOCK_SIZE);
                premade_mutex = platform_mutex_create_or_open(mutex);
            }
        }
        args.insert(args.end(), host_args.begin(), host_args.end());
        child = std::make_unique<Child>(test_helper_path().u16string(), args, run.path().u16string(),
                                        &run.environment());
    }
    ~ExecHost() {
        child.reset();
        platform_mutex_close(premade_mutex);
        platform_mapping_close(premade_mapping);
    }
    ExecHost(const ExecHost&) = delete;
    ExecHost& operator=(const ExecHost&) = delete;
};

std::string summary_of(const std::vector<JournalEntry>& journal, int32_t state) {
    return "{\"frames\":" + std::to_string(full_view_paints(journal).size()) +
           ",\"state\":" + std::to_string(state) + ",\"width\":960,\"height\":540}";
}

}  // namespace

// SIGTERM, SIGINT and SIGHUP stop the host in order, also when it was started with them
// blocked; test mode then removes its two names from /dev/shm as on every other end.
TEST(CarelessParent, TerminationSignalsStopTheHostWhateverItsMask) {
    struct Row {
        int signal;
        bool blocked;
    };
    const std::vector<Row> rows = {{SIGHUP, false}, {SIGTERM, true}, {SIGINT, true}, {SIGHUP, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.signal) + (row.blocked ? ", started blocked" : ""));
        RunFolder run(Runtime::scripted);
        ExecHost host(run, row.blocked ? std::vector<std::string>{"block-stop"} : std::vector<std::string>{});
        ASSERT_NE(host.child->pid(), 0u);
        ASSERT_TRUE(wait_until([&] { return run.journal("on_paint").size() >= 3; }, TV_RUNNING_TIMEOUT_MS));
        ASSERT_EQ(kill(static_cast<pid_t>(host.child->pid()), row.signal), 0);
        // Well before test mode's own ten seconds are up.
        ASSERT_TRUE(host.child->wait(8000)) << "the signal did not stop the host";
        EXPECT_EQ(host.child->code, 0);
        expect_balanced_shutdown(run.journal());
        const HostLog log = run.log();
        EXPECT_TRUE(
            in_order(log.messages, {"signal " + std::to_string(row.signal) + " received, shutting down",
                                    "browser closed", "shutdown complete"}))
            << joined(log.messages);
        EXPECT_FALSE(shm_exists(block_path(host.mapping)));
        EXPECT_FALSE(shm_exists(mutex_path(host.mutex)));
        EXPECT_EQ(run.read_file("tv-test.json").substr(0, 10), "{\"frames\":");
    }
}

// What the standard streams and the disk leave a test-mode run. The rows go on at the same
// time: one run's ten seconds.
TEST(CarelessParent, ClosedStreamsABrokenPipeAndAFullDiskLeaveNoFalseResult) {
    enum class Results { whole, no_frame, none };
    struct Row {
        const char* label;
        std::vector<std::string> settings;
        const char* scenario;
        const char* write_result;  // the journal's result of the runtime's writes
        Results results;
    };
    const std::vector<Row> rows = {
        // Longer than a header: written over the block, it would leave no magic, size or counter.
        {"closed standard streams",
         {"close-std"},
         "at 300 write stdout "
         "JJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJ"
         "JJJJJJJJ\nat 300 write stderr runtime text\\n\n",
         "ok",
         Results::whole},
        {"stderr on a pipe without reader",
         {"stderr-broken"},
         "at 300 write stderr runtime text\\n\n",
         "failed",
         Results::whole},
        // Room for the log and the summary, not for the frame.
        {"a disk that fills up", {"fsize=24576"}, "", nullptr, Results::no_frame},
        {"a disk without any room", {"fsize=0"}, "", nullptr, Results::none},
    };
    struct Run {
        const Row& row;
        std::unique_ptr<RunFolder> folder;
        std::unique_ptr<ExecHost> host;
    };
    std::vector<Run> runs;
    for (const Row& row : rows) {
        auto folder = std::make_unique<RunFolder>(Runtime::scripted);
        folder->write_scenario(row.scenario);
        // An earlier run's results, which must not survive as this run's.
        folder->write_file("tv-test.json", "{\"frames\":99,\"state\":4,\"width\":960,\"height\":540}");
        folder->write_file("tv-test.bgra", std::string(TV_FRAME_BYTES, '\x11'));
        const bool limited = row.settings[0].rfind("fsize=", 0) == 0;
        auto host =
            std::make_unique<ExecHost>(*folder, row.settings, true, std::vector<std::u16string>{}, limited);
        if (limited) {
            ASSERT_NE(host->premade_mutex, nullptr);
        }
        ASSERT_NE(host->child->pid(), 0u);
        runs.push_back({row, std::move(folder), std::move(host)});
    }
    for (Run& r : runs) r.host->child->wait(TV_E2E_HOST_TIMEOUT_MS);
    for (Run& r : runs) {
        SCOPED_TRACE(r.row.label);
        const RunFolder& run = *r.folder;
        ASSERT_TRUE(r.host->child->ended) << "the host hung";
        EXPECT_EQ(r.host->child->code, 0);
        const std::vector<JournalEntry> journal = run.journal();
        if (r.row.write_result != nullptr) {
            expect_balanced_shutdown(journal);
            const std::vector<JournalEntry> writes = only(journal, "write");
            ASSERT_FALSE(writes.empty());
            for (const JournalEntry& w : writes) EXPECT_EQ(w.field(1), r.row.write_result) << w.field(0);
        }
        const HostLog log = run.log();
        if (r.row.results != Results::none) {
            EXPECT_TRUE(log.well_formed) << log.problem;
            EXPECT_EQ(run.log_bytes().find("runtime text"), std::string::npos)
                << "the runtime's stderr is in the log";
            ASSERT_FALSE(log.messages.empty());
            EXPECT_EQ(log.messages.back(), "shutdown complete");
        }
        switch (r.row.results) {
            case Results::whole:
                EXPECT_EQ(run.read_file("tv-test.json"), summary_of(journal, TV_STATE_LOADED));
                EXPECT_EQ(fs::file_size(run.path() / "tv-test.bgra"), TV_FRAME_BYTES);
                break;
            case Results::no_frame:
                EXPECT_EQ(run.read_file("tv-test.json").substr(0, 10), "{\"frames\":");
                EXPECT_FALSE(run.has_file("tv-test.bgra")) << "a frame file that is not whole was left";
                EXPECT_TRUE(in_order(
                    log.messages,
                    {"test results: tv-test.bgra could not be written whole, removed", "shutdown complete"}))
                    << joined(log.messages);
                break;
            case Results::none:
                EXPECT_FALSE(run.has_file("tv-test.json"));
                EXPECT_FALSE(run.has_file("tv-test.bgra"));
                break;
        }
    }
}

// A person who starts the Linux host by hand learns why it ended, in one line on stderr, and
// gets the usage from --help: every start-up failure has its line.
TEST(CarelessParent, APersonAtAShellIsToldWhatToDo) {
    enum class Block { none, header_only, wide, owner_ended };
    struct Row {
        const char* label;
        Runtime runtime;
        const char* scenario;  // null: none
        Block block;           // a client's block the host is given, or none
        bool test_mode;
        std::vector<std::u16string> args;
        int code;
        const char* stream;  // where the text goes: "stdout" or "stderr"
        const char* says;
    };
    const std::vector<Row> rows = {
        {"no runtime library",
         Runtime::none,
         nullptr,
         Block::none,
         false,
         {u"--mapping=a", u"--mutex=b"},
         TV_EXIT_NO_LIBRARY,
         "stderr",
         "put libcef.so beside "},
        {"a runtime without an entry point",
         Runtime::scripted_no_request_create,
         nullptr,
         Block::none,
         false,
         {u"--mapping=a", u"--mutex=b"},
         TV_EXIT_NO_ENTRY_POINT,
         "stderr",
         "lacks one of the runtime's entry points"},
        {"no names",
         Runtime::scripted,
         nullptr,
         Block::none,
         false,
         {},
         TV_EXIT_NO_NAMES,
         "stderr",
         "Usage: mirq-tv-host --mapping="},
        {"no such block",
         Runtime::scripted,
         nullptr,
         Block::none,
         false,
         {u"--mapping=tv-no-such-block", u"--mutex=b"},
         TV_EXIT_NO_MAPPING,
         "stderr",
         "the block \"tv-no-such-block\" could not be opened"},
        {"a block too small",
         Runtime::scripted,
         nullptr,
         Block::header_only,
         false,
         {},
         TV_EXIT_NO_VIEW,
         "stderr",
         "could not be mapped whole: it must have 2073680 bytes"},
        {"a header of another size",
         Runtime::scripted,
         nullptr,
         Block::wide,
         false,
         {},
         TV_EXIT_BAD_HEADER,
         "stderr",
         "lacks the magic MQTV, width 960 or height 540"},
        {"an owner that has ended",
         Runtime::scripted,
         nullptr,
         Block::owner_ended,
         false,
         {},
         TV_EXIT_NO_MUTEX_OR_OWNER,
         "stderr",
         "the owner process named in the block could not be opened"},
        {"a runtime that fails to initialise",
         Runtime::scripted,
         "initialize fail\n",
         Block::none,
         true,
         {},
         TV_EXIT_INITIALIZE_FAILED,
         "stderr",
         "the runtime failed to initialise"},
        {"a browser that cannot be created",
         Runtime::scripted,
         "create_browser fail\n",
         Block::none,
         true,
         {},
         TV_EXIT_CREATE_FAILED,
         "stderr",
         "the runtime could not create the browser"},
        {"help without a runtime",
         Runtime::none,
         nullptr,
         Block::none,
         false,
         {u"--help"},
         TV_EXIT_OK,
         "stdout",
         "Usage: mirq-tv-host --mapping="},
        {"the version without a runtime",
         Runtime::none,
         nullptr,
         Block::none,
         false,
         {u"--version"},
         TV_EXIT_OK,
         "stdout",
         "mirq-tv-host " TV_TEST_VERSION "\n"},
        // Among other arguments they are arguments like any the host does not list.
        {"help beside the names",
         Runtime::scripted,
         nullptr,
         Block::none,
         false,
         {u"--help", u"--mapping=tv-no-such-block", u"--mutex=b"},
         TV_EXIT_NO_MAPPING,
         "stderr",
         "the block \"tv-no-such-block\" could not be opened"},
    };
    const uint32_t dead_pid = ended_process_id();
    ASSERT_NE(dead_pid, 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunFolder run(row.runtime);
        if (row.scenario != nullptr) run.write_scenario(row.scenario);
        std::vector<std::u16string> args = row.args;
        std::unique_ptr<ClientRun> client;
        if (row.block != Block::none) {
            client = std::make_unique<ClientRun>(run, row.block == Block::header_only ? 4096 : TV_BLOCK_SIZE);
            ASSERT_TRUE(client->created());
            if (row.block == Block::wide) client->block().width = 1920;
            if (row.block == Block::owner_ended) client->block().owner_pid = dead_pid;
            args = {u"--mapping=" + client->client.mapping_name, u"--mutex=" + client->client.mutex_name};
        }
        const std::string out = (run.path() / "out.txt").string();
        ExecHost host(run, {std::string(row.stream) + "=" + out}, row.test_mode, args);
        ASSERT_TRUE(host.child->wait(TV_E2E_HOST_TIMEOUT_MS));
        EXPECT_EQ(host.child->code, row.code);
        const std::string text = run.read_file("out.txt");
        EXPECT_NE(text.find(row.says), std::string::npos) << text;
        EXPECT_TRUE(!text.empty() && text.back() == '\n');
        if (row.code != TV_EXIT_OK) {
            EXPECT_EQ(text.rfind("mirq-tv-host: ", 0), 0u) << text;
            // One line that ends with the code (the usage may follow it).
            EXPECT_EQ(text.find('\n'), text.find("(exit " + std::to_string(row.code) + ")\n") +
                                           std::string("(exit 20)").size())
                << text;
        }
    }
}

#endif  // !_WIN32
