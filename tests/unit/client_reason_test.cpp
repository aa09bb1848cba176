// A host's reason and end as its own log tells them, against tv-test-helper as a stand-in host
// that keeps no log: the test writes the lines a host would, with ticks of the clock the host
// writes them with, while the stand-in runs in a folder of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "client_test_support.h"
#include "mirq_tv/client.h"
#include "platform_test_support.h"

namespace {

#ifdef _WIN32
constexpr const char* TV_LINE_END = "\r\n";  // the Windows host writes its log in text mode
#else
constexpr const char* TV_LINE_END = "\n";
#endif

constexpr const char* TV_LOAD_FAILED = "the page could not be loaded, or its server refused it";

// A session whose host is the stand-in, started from a folder of its own.
struct StandInRun {
    HelperHostFolder folder;
    std::string block = name_of("block");
    std::string mutex = name_of("lock");
    Session s;

    bool make() {
        return tv_session_create(block.c_str(), mutex.c_str(), &s.session) == TV_OK &&
               tv_session_fill_header(s) == TV_OK;
    }
    TvError start(uint32_t exit_code = 0) {
        const std::string host = folder.helper.string();
        const std::string code = "--stop-exit=" + std::to_string(exit_code);
        const char* args[] = {code.c_str()};
        return tv_session_start_host(s, host.c_str(), args, 1, nullptr, nullptr);
    }
    // Each line as the host writes it: "<tick> <message>" now; one beginning with '@' as it
    // stands after the '@'.
    void write(const std::vector<std::string>& lines) const {
        std::ofstream log(folder.log(), std::ios::binary | std::ios::app);
        for (const std::string& line : lines) {
            if (line.rfind('@', 0) == 0) {
                log << line.substr(1) << TV_LINE_END;
            } else {
                log << platform_tick_ms() << ' ' << line << TV_LINE_END;
            }
        }
    }
    std::string reason(TvError& result) const {
        char text[256] = "x";
        result = tv_session_last_reason(s, text, sizeof text);
        return text;
    }
};

struct ReasonCase {
    const char* name;
    std::vector<std::string> lines;  // what the log gains while the host runs
    uint32_t exit_code;
    int32_t state_left;  // the state the host leaves in the block
    TvError reason_result;
    const char* reason;
    TvError end_result;  // of the stop
};

void PrintTo(const ReasonCase& c, std::ostream* out) {
    *out << c.name;
}

class HostRunReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(HostRunReason, ComesFromTheHostsOwnLinesOnceItHasEnded) {
    const ReasonCase& c = GetParam();
    StandInRun run;
    ASSERT_TRUE(run.make());
    // An earlier run's lines are no reason of this one.
    run.write({"initializing", "MIRQTV_ERROR:from an earlier run", "shutdown complete"});
    ASSERT_EQ(run.start(c.exit_code), TV_OK);
    TvError result = TV_OK;
    EXPECT_EQ(run.reason(result), "");
    EXPECT_EQ(result, TV_ERROR_HOST_RUNNING) << "the log is read only once the host has ended";

    std::vector<std::string> lines = c.lines;
    // A tick from before this host's start.
    for (std::string& line : lines) {
        const size_t at = line.find("{before}");
        if (at != std::string::npos) line.replace(at, 8, std::to_string(platform_tick_ms() - 60000u));
    }
    run.write(lines);
    tv_session_block(run.s)->state = c.state_left;
    int code = -1;
    EXPECT_EQ(tv_session_stop_host(run.s, TV_TEST_WAIT_MS, &code), c.end_result)
        << tv_error_text(tv_session_wait_host(run.s, 0, nullptr));
    EXPECT_EQ(code, static_cast<int>(c.exit_code));
    EXPECT_EQ(run.reason(result), c.reason);
    EXPECT_EQ(result, c.reason_result) << tv_error_text(result);
    // The answer stays what it was, also once the log has gained more.
    run.write({"initializing", "MIRQTV_ERROR:a later host's"});
    EXPECT_EQ(run.reason(result), c.reason);
    EXPECT_EQ(tv_session_wait_host(run.s, 0, nullptr), c.end_result);
}

const std::vector<std::string> TV_ORDERLY_END = {"browser closed", "shutdown complete"};

std::vector<std::string> lines_of(std::vector<std::string> begin, const std::vector<std::string>& end) {
    begin.insert(begin.end(), end.begin(), end.end());
    return begin;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HostRunReason,
    testing::Values(
        ReasonCase{"ThePagesLastError",
                   lines_of({"initializing", "browser created", "navigate requested", "MIRQTV_PLAYING",
                             "MIRQTV_ERROR:first", "MIRQTV_ERROR:no such video"},
                            TV_ORDERLY_END),
                   0, TV_STATE_FAILED, TV_OK, "no such video", TV_OK},
        ReasonCase{
            "OnlyTheFirstLineOfAMessageThatGoesOn",
            lines_of({"initializing", "navigate requested", "MIRQTV_ERROR:TypeError: player is undefined",
                      "@        at start (https://player.example/p.html:40:7)"},
                     TV_ORDERLY_END),
            0, TV_STATE_FAILED, TV_OK, "TypeError: player is undefined", TV_OK},
        ReasonCase{"AnErrorWithoutWords",
                   lines_of({"initializing", "navigate requested", "MIRQTV_ERROR:"}, TV_ORDERLY_END), 0,
                   TV_STATE_FAILED, TV_OK, "the page reported an error without a reason", TV_OK},
        ReasonCase{"ANewerNavigationClearsIt",
                   lines_of({"initializing", "navigate requested", "MIRQTV_ERROR:old", "navigate requested",
                             "main frame loaded", "MIRQTV_PLAYING"},
                            TV_ORDERLY_END),
                   0, TV_STATE_PLAYING, TV_OK, "", TV_OK},
        ReasonCase{"AFailedLoad",
                   lines_of({"initializing", "navigate requested", "main frame loaded", "frame load failed"},
                            TV_ORDERLY_END),
                   0, TV_STATE_FAILED, TV_OK, TV_LOAD_FAILED, TV_OK},
        // An error status leaves no line of its own: the state alone says it, and the reason
        // is the same text, which claims no status.
        ReasonCase{"APageItsServerRefused",
                   lines_of({"initializing", "navigate requested", "main frame loaded"}, TV_ORDERLY_END), 0,
                   TV_STATE_FAILED, TV_OK, TV_LOAD_FAILED, TV_OK},
        ReasonCase{"APageThatLoaded",
                   lines_of({"initializing", "navigate requested", "main frame loaded"}, TV_ORDERLY_END), 0,
                   TV_STATE_LOADED, TV_OK, "", TV_OK},
        ReasonCase{"ARenderProcessThatDied",
                   lines_of({"initializing", "navigate requested", "render process terminated: crashed (2)"},
                            TV_ORDERLY_END),
                   0, TV_STATE_FAILED, TV_OK, "render process terminated: crashed (2)", TV_OK},
        ReasonCase{
            "EveryCacheFolderHeld",
            {"initializing", "no free cache folder: all 16 folders of owner 77 are in use by other hosts"},
            TV_EXIT_INITIALIZE_FAILED,
            TV_STATE_IDLE,
            TV_OK,
            "no free cache folder: all 16 folders of owner 77 are in use by other hosts",
            TV_ERROR_HOST_EXIT},
        ReasonCase{"ARuntimeThatFailedToInitialise",
                   {"initializing", "CEF initialize failed"},
                   TV_EXIT_INITIALIZE_FAILED,
                   TV_STATE_IDLE,
                   TV_OK,
                   "CEF initialize failed",
                   TV_ERROR_HOST_EXIT},
        ReasonCase{"ABrowserThatCouldNotBeCreated",
                   {"initializing"},
                   TV_EXIT_CREATE_FAILED,
                   TV_STATE_IDLE,
                   TV_OK,
                   "",
                   TV_ERROR_HOST_EXIT},
        // Before the log: the exit code is the whole reason, whoever writes to the log.
        ReasonCase{"ARefusedBlock",
                   {"initializing", "MIRQTV_ERROR:another host's"},
                   TV_EXIT_NO_MAPPING,
                   TV_STATE_IDLE,
                   TV_OK,
                   "",
                   TV_ERROR_HOST_EXIT},
        // Wine reports 0 for a host that a signal killed: its log has no orderly end.
        ReasonCase{"AnEndWithoutTheShutdown",
                   {"initializing", "browser created", "navigate requested", "MIRQTV_ERROR:stalled"},
                   0,
                   TV_STATE_FAILED,
                   TV_OK,
                   "stalled",
                   TV_ERROR_HOST_KILLED},
        // A page that filled the log: the host's bound cut the lines, its end still follows.
        ReasonCase{"ALogThatReachedItsBound",
                   lines_of({"initializing", "navigate requested", "MIRQTV_PLAYING",
                             "log limit of 8388608 bytes reached: nothing more is logged until the shutdown"},
                            {"shutdown complete"}),
                   0, TV_STATE_FAILED, TV_OK,
                   "the host's log reached its limit before the reason was written", TV_OK},
        ReasonCase{"AReasonBeforeTheBound",
                   lines_of({"initializing", "navigate requested", "MIRQTV_ERROR:said in time",
                             "log limit of 8388608 bytes reached: nothing more is logged until the shutdown"},
                            {"shutdown complete"}),
                   0, TV_STATE_FAILED, TV_OK, "said in time", TV_OK},
        ReasonCase{"NoLineAtAll", {}, 0, TV_STATE_IDLE, TV_ERROR_NO_OWN_LOG, "", TV_ERROR_NO_OWN_LOG},
        // Lines that are not a run of this host's, or not a host's at all.
        ReasonCase{"ARunThatBeganBeforeTheStart",
                   lines_of({"navigate requested", "MIRQTV_ERROR:not mine"}, TV_ORDERLY_END), 0,
                   TV_STATE_FAILED, TV_ERROR_NO_OWN_LOG, "", TV_ERROR_NO_OWN_LOG},
        ReasonCase{"ATickFromBeforeTheStart",
                   lines_of({"@{before} initializing", "MIRQTV_ERROR:not mine"}, TV_ORDERLY_END), 0,
                   TV_STATE_FAILED, TV_ERROR_NO_OWN_LOG, "", TV_ERROR_NO_OWN_LOG},
        ReasonCase{"ALineNoHostWrites", lines_of({"initializing", "@not a line of a host"}, TV_ORDERLY_END),
                   0, TV_STATE_IDLE, TV_ERROR_NO_OWN_LOG, "", TV_ERROR_NO_OWN_LOG},
        // A second run after this one's end is the next host's.
        ReasonCase{"OnlyTheFirstRunSinceTheStart",
                   lines_of(lines_of({"initializing", "MIRQTV_ERROR:mine"}, TV_ORDERLY_END),
                            {"initializing", "MIRQTV_ERROR:the next host's"}),
                   0, TV_STATE_FAILED, TV_OK, "mine", TV_OK}),
    [](const testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

TEST(HostReason, IsCutToTheCallersBufferAndNeedsAHostAndABuffer) {
    StandInRun run;
    ASSERT_TRUE(run.make());
    char text[8] = "x";
    EXPECT_EQ(tv_session_last_reason(run.s, text, sizeof text), TV_ERROR_NO_HOST);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(tv_session_last_reason(nullptr, text, sizeof text), TV_ERROR_ARGUMENT);
    ASSERT_EQ(run.start(), TV_OK);
    run.write({"initializing", "MIRQTV_ERROR:a long reason", "shutdown complete"});
    ASSERT_EQ(tv_session_stop_host(run.s, TV_TEST_WAIT_MS, nullptr), TV_OK);
    char small[5];
    EXPECT_EQ(tv_session_last_reason(run.s, small, sizeof small), TV_OK);
    EXPECT_STREQ(small, "a lo");
    EXPECT_EQ(tv_session_last_reason(run.s, small, 0), TV_ERROR_ARGUMENT);
}

// Another host held the log when this one started: this one ran without a log, and whatever
// the log gained is the other's.
TEST(HostReason, ALogHeldAtTheStartIsAnotherHostsAndNeverGivesItsText) {
    StandInRun run;
    ASSERT_TRUE(run.make());
    const std::string log_path = run.folder.log().string();
    std::FILE* other = platform_open_exclusive_log(log_path.c_str());  // as another host holds it
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(run.start(), TV_OK);
    std::fprintf(other, "%lu MIRQTV_ERROR:the other host's\n",
                 static_cast<unsigned long>(platform_tick_ms()));
    std::fclose(other);
    run.write({"initializing", "MIRQTV_ERROR:a third host's", "shutdown complete"});
    int code = -1;
    EXPECT_EQ(tv_session_stop_host(run.s, TV_TEST_WAIT_MS, &code), TV_ERROR_NO_OWN_LOG);
    EXPECT_EQ(code, 0) << "the exit code is there all the same";
    TvError result = TV_OK;
    EXPECT_EQ(run.reason(result), "");
    EXPECT_EQ(result, TV_ERROR_NO_OWN_LOG);
}

// Several TVs of one game started from one folder: at most one of their hosts gets the log, and
// none can tell whose lines it holds. Hosts one after another each have their own.
TEST(HostReason, HostsOfThisProcessSharingAFolderAtOnceHaveNoneOneAfterAnotherEachItsOwn) {
    StandInRun first;
    ASSERT_TRUE(first.make());
    Session second;
    const std::string block = name_of("block"), mutex = name_of("lock");
    ASSERT_EQ(tv_session_create(block.c_str(), mutex.c_str(), &second.session), TV_OK);
    ASSERT_EQ(tv_session_fill_header(second), TV_OK);
    const std::string host = first.folder.helper.string();

    ASSERT_EQ(first.start(), TV_OK);
    ASSERT_EQ(tv_session_start_host(second, host.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    first.write({"initializing", "MIRQTV_ERROR:one of them", "shutdown complete"});
    EXPECT_EQ(tv_session_stop_host(first.s, TV_TEST_WAIT_MS, nullptr), TV_ERROR_NO_OWN_LOG);
    EXPECT_EQ(tv_session_stop_host(second, TV_TEST_WAIT_MS, nullptr), TV_ERROR_NO_OWN_LOG);
    char text[64] = "x";
    EXPECT_EQ(tv_session_last_reason(first.s, text, sizeof text), TV_ERROR_NO_OWN_LOG);
    EXPECT_EQ(tv_session_last_reason(second, text, sizeof text), TV_ERROR_NO_OWN_LOG);
    EXPECT_STREQ(text, "");

    // Now one after another from the same folder, each session's host with its own run.
    ASSERT_EQ(first.start(), TV_OK);
    first.write({"initializing", "MIRQTV_ERROR:the first's", "shutdown complete"});
    EXPECT_EQ(tv_session_stop_host(first.s, TV_TEST_WAIT_MS, nullptr), TV_OK);
    ASSERT_EQ(tv_session_start_host(second, host.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    first.write({"initializing", "MIRQTV_ERROR:the second's", "shutdown complete"});
    EXPECT_EQ(tv_session_stop_host(second, TV_TEST_WAIT_MS, nullptr), TV_OK);
    EXPECT_EQ(tv_session_last_reason(first.s, text, sizeof text), TV_OK);
    EXPECT_STREQ(text, "the first's");
    EXPECT_EQ(tv_session_last_reason(second, text, sizeof text), TV_OK);
    EXPECT_STREQ(text, "the second's");
}

}  // namespace
