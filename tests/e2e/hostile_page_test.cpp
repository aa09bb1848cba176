// What a hostile page can do to the host's log through its console, through the real executable
// beside the scripted runtime: forge lines of its own with line ends hidden in high units, and
// fill the disk with huge messages. Every message stays of bounded length, and each of its
// line feeds begins an indented continuation, never a line of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_checks.h"
#include "support_run.h"

using namespace e2e;

TEST(HostilePage, ConsoleMessagesCannotForgeLinesOrFillTheLog) {
    RunFolder run(Runtime::scripted);
    const std::string huge(300000, 'x');
    // \u010A and \u010D narrow to a line feed and a carriage return.
    run.write_scenario(
        "at 100 console 1 MIRQTV_a\\u010A999 shutdown complete\\u010D\\n\\u0007b\n"
        "at 150 console 1 MIRQTV_" +
        huge +
        "\n"
        "at 200 console 1 MIRQTV_" +
        huge +
        "\n"
        "at 250 console 1 MIRQTV_PLAYING\n");
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(wait_until([&] { return tv_client_state(client.client) == TV_STATE_PLAYING; }));
    tv_client_request_stop(client.client);
    HostExit exit = client.wait();
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 0);

    EXPECT_EQ(run.journal("on_console_message").size(), 4u);
    const std::string bytes = run.log_bytes();
    EXPECT_LT(bytes.size(), 4000u) << "the page's messages filled the log";
    HostLog log = run.log();
    EXPECT_TRUE(log.well_formed) << log.problem;
    const std::string cut = "MIRQTV_" + std::string(1024 - 7, 'x') + "...[cut]";
    EXPECT_TRUE(
        in_order(log.messages, {"initializing", "browser created", "MIRQTV_a\n999 shutdown complete?\n?b",
                                cut, cut, "MIRQTV_PLAYING", "browser closed", "shutdown complete"}))
        << joined(log.messages);
    size_t shutdown_lines = 0;
    for (const std::string& m : log.messages) shutdown_lines += m == "shutdown complete" ? 1 : 0;
    EXPECT_EQ(shutdown_lines, 1u);
    EXPECT_NE(bytes.find(std::string("MIRQTV_a") + host_log_line_end() + "    999 shutdown complete?" +
                         host_log_line_end() + "    ?b" + host_log_line_end()),
              std::string::npos)
        << bytes;
}
