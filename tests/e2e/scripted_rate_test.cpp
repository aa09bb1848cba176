// The scripted runtime's settings that the benchmarks rely on, through the real host: a paint
// rate other than the one the host asks for, and journal times in microseconds of the same
// steady clock; bad values are reported rather than taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support_run.h"

namespace {

TEST(ScriptedRuntimeRate, PaintsAtTheScenarioRateAndJournalsMicroseconds) {
    RunFolder run(Runtime::scripted);
    run.write_scenario("paint_rate 5\njournal_clock us\n");
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(wait_until([&] { return tv_client_frames(client.client) >= 8; }))
        << "frames " << tv_client_frames(client.client);
    tv_client_request_stop(client.client);
    ASSERT_TRUE(client.wait().ended);

    const std::vector<JournalEntry> paints = run.journal("on_paint");
    ASSERT_GE(paints.size(), 8u);
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < paints.size(); ++i) gaps.push_back(paints[i].ms - paints[i - 1].ms);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const uint64_t median = gaps[gaps.size() / 2];
    // 200 ms apart, in microseconds. A rate below the host's 24 per second keeps this apart from
    // the host's own rate (41667 apart) and from a millisecond journal (about 200) however loaded
    // the machine is: a late paint only moves the next one closer, so the median stays near.
    EXPECT_GE(median, 150000u);
    EXPECT_LE(median, 2000000u);
}

TEST(ScriptedRuntimeRate, RefusesRatesAndClockUnitsItDoesNotKnow) {
    RunFolder run(Runtime::scripted);
    const std::vector<std::string> bad = {"paint_rate 0", "paint_rate 1001", "paint_rate fast",
                                          "journal_clock s"};
    std::string scenario;
    for (const std::string& line : bad) scenario += line + "\n";
    run.write_scenario(scenario);
    // Without arguments the host stops early, after the runtime has read its scenario.
    run.run_host({});

    const std::vector<JournalEntry> errors = run.journal("scenario_error");
    ASSERT_EQ(errors.size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_NE(errors[i].field(0).find(bad[i]), std::string::npos) << errors[i].field(0);
}

}  // namespace
