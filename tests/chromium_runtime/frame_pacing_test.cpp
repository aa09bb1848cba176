// The frame-rate ceiling on its own clock: Chromium's frames as they reach the runtime (a page's
// changes, captured on the display's refresh and encoded with some jitter) and the host's loop,
// which reads them only when it runs, up to one loop period late.
#include "frame_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace {

// Deterministic on every standard library, unlike the <random> distributions.
struct Lcg {
    std::uint64_t state;
    long long below(long long bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return bound <= 0 ? 0 : static_cast<long long>((state >> 33) % static_cast<std::uint64_t>(bound));
    }
};

struct Offer {
    long long at_us;
    int content;  // the page's picture number
};

struct Stream {
    int content_fps;
    int capture_hz;  // the screencast captures on this refresh; 0: at the page's own times
    long long encode_jitter_us;
};

std::vector<Offer> offers(const Stream& stream, long long seconds, Lcg& random) {
    std::vector<Offer> out;
    const long long refresh_us = stream.capture_hz > 0 ? 1000000 / stream.capture_hz : 1;
    for (int n = 0; n < stream.content_fps * seconds; ++n) {
        const long long shown = static_cast<long long>(n) * 1000000 / stream.content_fps;
        const long long captured = (shown + refresh_us - 1) / refresh_us * refresh_us;
        out.push_back({captured + random.below(stream.encode_jitter_us), n});
    }
    std::sort(out.begin(), out.end(), [](const Offer& a, const Offer& b) { return a.at_us < b.at_us; });
    return out;
}

struct Paint {
    long long at_us;
    int content;
};

// The runtime's frame path: each frame read replaces the one that waits, and one that is due is
// painted at once; every loop iteration tries the waiting one again.
std::vector<Paint> run_host(FramePacing& pacing, const std::vector<Offer>& frames, long long loop_us,
                            long long lateness_us, Lcg& random) {
    std::vector<Paint> painted;
    int waiting = -1;
    size_t next = 0;
    const long long end = frames.empty() ? 0 : frames.back().at_us + 2 * loop_us + lateness_us;
    for (long long now = 0; now <= end; now += loop_us + random.below(lateness_us + 1)) {
        auto try_paint = [&] {
            if (waiting < 0 || !frame_pacing_due(pacing, now)) return;
            frame_pacing_painted(pacing, now);
            painted.push_back({now, waiting});
            waiting = -1;
        };
        for (; next < frames.size() && frames[next].at_us <= now; ++next) {
            waiting = frames[next].content;
            try_paint();
        }
        try_paint();
    }
    return painted;
}

size_t distinct(const std::vector<Paint>& painted) {
    std::set<int> seen;
    for (const Paint& p : painted) seen.insert(p.content);
    return seen.size();
}

struct DeliveryCase {
    const char* name;
    Stream stream;
    int frame_rate;
    long long loop_us;
    long long lateness_us;  // how much later than its period a loop iteration may come
};

void PrintTo(const DeliveryCase& c, std::ostream* out) {
    *out << c.name;
}

class EveryPageChange : public testing::TestWithParam<DeliveryCase> {};

// A page that changes no faster than the ceiling loses none of its pictures, however the loop's
// lateness falls against the capture's cadence.
TEST_P(EveryPageChange, ReachesThePaint) {
    const DeliveryCase& c = GetParam();
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        Lcg random{seed};
        const std::vector<Offer> frames = offers(c.stream, 20, random);
        FramePacing pacing;
        frame_pacing_set_rate(pacing, c.frame_rate);
        const std::vector<Paint> painted = run_host(pacing, frames, c.loop_us, c.lateness_us, random);
        EXPECT_EQ(distinct(painted), frames.size()) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(FramePacing, EveryPageChange,
                         testing::Values(
                             // A 24 fps clip captured on a 60 Hz refresh comes 33 and 50 ms apart.
                             DeliveryCase{"clip24_refresh60_loop5", {24, 60, 3000}, 24, 5000, 0},
                             DeliveryCase{"clip24_refresh60_loop5_late5", {24, 60, 3000}, 24, 5000, 5000},
                             DeliveryCase{"clip24_refresh60_loop10_late10", {24, 60, 3000}, 24, 10000, 10000},
                             DeliveryCase{"clip24_exact_times_late5", {24, 0, 0}, 24, 5000, 5000},
                             DeliveryCase{"clip30_refresh60_late5", {30, 60, 2000}, 30, 5000, 5000},
                             DeliveryCase{"page12_under_ceiling24", {12, 60, 3000}, 24, 5000, 5000}),
                         [](const testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

// A page that changes faster than the ceiling gets no more than the ceiling, in the long run and
// in every second, and no two paints closer than half a period, even after a loop that stalled.
TEST(FramePacing, IsACeilingForAFasterPage) {
    Lcg random{7};
    std::vector<Offer> frames = offers({60, 60, 2000}, 20, random);
    // The loop stalls for a third of a second now and then.
    FramePacing pacing;
    frame_pacing_set_rate(pacing, 24);
    std::vector<Paint> painted;
    int waiting = -1;
    size_t next = 0;
    for (long long now = 0; now <= 20000000;
         now += 5000 + random.below(5001) + (random.below(200) == 0 ? 300000 : 0)) {
        for (; next < frames.size() && frames[next].at_us <= now; ++next) waiting = frames[next].content;
        if (waiting >= 0 && frame_pacing_due(pacing, now)) {
            frame_pacing_painted(pacing, now);
            painted.push_back({now, waiting});
            waiting = -1;
        }
    }
    ASSERT_GT(painted.size(), 20u * 20u);
    EXPECT_LE(painted.size(), 20u * 24u + 1);
    for (size_t i = 1; i < painted.size(); ++i) {
        EXPECT_GE(painted[i].at_us - painted[i - 1].at_us, 1000000 / 24 / 2) << "paint " << i;
        size_t in_second = 0;
        for (size_t j = i; j < painted.size() && painted[j].at_us < painted[i].at_us + 1000000; ++j)
            ++in_second;
        EXPECT_LE(in_second, 25u) << "the second from paint " << i;
    }
}

TEST(FramePacing, FirstFrameAndPausesAndRateChanges) {
    FramePacing pacing;
    frame_pacing_set_rate(pacing, 25);  // a period of 40 ms
    EXPECT_TRUE(frame_pacing_due(pacing, 123456789)) << "the first frame waits for nothing";
    frame_pacing_painted(pacing, 1000000);
    EXPECT_FALSE(frame_pacing_due(pacing, 1039999));
    EXPECT_TRUE(frame_pacing_due(pacing, 1040000));
    // Painted 4 ms late: the next stays on the grid.
    frame_pacing_painted(pacing, 1044000);
    EXPECT_FALSE(frame_pacing_due(pacing, 1079999));
    EXPECT_TRUE(frame_pacing_due(pacing, 1080000));
    // After a second without frames the next is due at once, the one after it half a period on.
    EXPECT_TRUE(frame_pacing_due(pacing, 2000000));
    frame_pacing_painted(pacing, 2000000);
    EXPECT_FALSE(frame_pacing_due(pacing, 2019999));
    EXPECT_TRUE(frame_pacing_due(pacing, 2020000));
    // A new rate applies from the next paint on; below 1 it is 30.
    frame_pacing_set_rate(pacing, 50);
    frame_pacing_painted(pacing, 2020000);
    EXPECT_TRUE(frame_pacing_due(pacing, 2040000));
    frame_pacing_set_rate(pacing, 0);
    EXPECT_EQ(pacing.period_us, 1000000 / 30);
}

}  // namespace
