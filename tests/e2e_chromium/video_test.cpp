// The host plays real video: the example player page and the test clips over local HTTPS, the
// unchanged native host beside the Chromium runtime, and a client that reads every frame from
// the block and the video frame number drawn into it.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chromium_run.h"
#include "clip_code.h"
#include "platform/platform.h"
#include "player_site.h"
#include "test_paths.h"
#include "tv_client.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t TV_STATE_MS = 60000;  // a host start with a fresh Chromium profile, under load
constexpr uint32_t TV_END_MS = 60000;
constexpr int TV_CLIP_FRAMES = 240;
constexpr int TV_SECOND_HALF = TV_CLIP_FRAMES / 2;

#define TV_SKIP_WITHOUT_PLAYER_SITE()                                                             \
    TV_SKIP_WITHOUT_CHROMIUM();                                                                   \
    do {                                                                                          \
        const std::string tv_site_missing = PlayerSite::missing();                                \
        if (!tv_site_missing.empty()) GTEST_SKIP() << "video tests skipped: " << tv_site_missing; \
    } while (0)

// One frame the client read: the block's counter, the state at the time and the clip's frame
// number in the picture (-1: no video frame).
struct Sample {
    int32_t frames;
    int32_t state;
    int number;
};

// A client that plays clips through a host in `run`'s folder and watches what arrives.
struct VideoClient {
    ChromiumRun& run;
    TvClient client;
    std::vector<int32_t> states;        // every state seen, repeats left out
    std::vector<size_t> state_samples;  // for each of them: how many samples there were when it was seen
    std::vector<Sample> samples;
    std::vector<uint8_t> pixels;

    explicit VideoClient(ChromiumRun& r) : run(r) {}
    ~VideoClient() { tv_client_close(client); }

    bool start(const char* video, uint32_t start_at, int32_t lang, int32_t volume, bool muted = false) {
        if (!tv_client_create(client, run.unique_name("block"), run.unique_name("mutex"))) return false;
        tv_client_set_volume(client, volume, muted);
        tv_client_request_video(client, video, start_at, lang);
        return tv_client_start_host(client, run.host_path(), {}, run.folder_u16());
    }

    // Watches the state closely and reads every new frame until `done` holds (asked every
    // 100 ms) or `timeout_ms` has passed.
    template <class Done>
    bool watch_until(Done done, uint32_t timeout_ms) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        Clock::time_point next_check;
        int32_t last_frames = -1;
        while (true) {
            const int32_t state = tv_client_state(client);
            if (states.empty() || states.back() != state) {
                states.push_back(state);
                state_samples.push_back(samples.size());
            }
            if (tv_client_frames(client) != last_frames) {
                int32_t frames = 0;
                if (tv_client_read_frame(client, 100, &frames, pixels)) {
                    last_frames = frames;
                    samples.push_back(
                        {frames, state, tv_clip_frame_number(pixels.data(), TV_WIDTH, TV_HEIGHT)});
                }
            }
            const Clock::time_point now = Clock::now();
            if (now >= next_check) {
                if (done()) return true;
                next_check = now + std::chrono::milliseconds(100);
            }
            if (now >= end) return false;
            platform_sleep_ms(1);
        }
    }

    bool watch_until_log(const std::string& message, uint32_t timeout_ms) {
        return watch_until([&] { return run.log_has(message); }, timeout_ms);
    }

    // Until `state` is seen (however briefly it lasts) after the states seen so far.
    bool watch_until_state(int32_t state, uint32_t timeout_ms) {
        const size_t from = states.size();
        return watch_until(
            [&] {
                return std::find(states.begin() + static_cast<long>(from), states.end(), state) !=
                       states.end();
            },
            timeout_ms);
    }

    // The clip's frame numbers in the order they arrived, from sample `from` on, repeats of
    // the same picture left out.
    std::vector<int> numbers(size_t from = 0) const {
        std::vector<int> out;
        for (size_t i = from; i < samples.size(); ++i) {
            if (samples[i].number >= 0 && (out.empty() || out.back() != samples[i].number))
                out.push_back(samples[i].number);
        }
        return out;
    }

    void stop_and_expect_clean_end() {
        tv_client_request_stop(client);
        int code = -1;
        ASSERT_TRUE(tv_client_wait_host(client, TV_END_MS, &code))
            << "the host did not end after the stop request";
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(run.log_has("shutdown complete"));
    }
};

// True when `wanted` appears in `seen` in that order, other values between them allowed.
bool in_order(const std::vector<int32_t>& seen, const std::vector<int32_t>& wanted) {
    size_t next = 0;
    for (int32_t value : seen) {
        if (next < wanted.size() && value == wanted[next]) ++next;
    }
    return next == wanted.size();
}

// True when every number is above the one before.
bool rises(const std::vector<int>& numbers) {
    return std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<int>()) == numbers.end();
}

std::string show(const std::vector<int>& values) {
    std::string text;
    for (int value : values) {
        if (!text.empty()) text += ' ';
        text += std::to_string(value);
    }
    return text;
}

// The log's messages that begin with `prefix`, in order.
std::vector<std::string> log_lines_with(const ChromiumRun& run, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : run.log_messages()) {
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

struct ClipCase {
    const char* name;
    const char* video;
};

void PrintTo(const ClipCase& c, std::ostream* out) {
    *out << c.name;
}

class ChromiumVideo : public ::testing::TestWithParam<ClipCase> {};

}  // namespace

TEST_P(ChromiumVideo, PlaysTheClipFromStartToEnd) {
    TV_SKIP_WITHOUT_PLAYER_SITE();
    ChromiumRun run;
    PlayerSite site;
    ASSERT_TRUE(site.start(run.folder()));
    run.configure_runtime(site.runtime_args());

    VideoClient video(run);
    ASSERT_TRUE(video.start(GetParam().video, 0, 0, 30));
    ASSERT_TRUE(video.watch_until_log("MIRQTV_ENDED", TV_STATE_MS + 30000))
        << "the clip did not end; states " << show(video.states);

    // Navigating, loaded, then playing on the media element's own event, which came after the
    // page had loaded.
    EXPECT_TRUE(in_order(video.states, {TV_STATE_NAVIGATING, TV_STATE_LOADED, TV_STATE_PLAYING}))
        << "states " << show(video.states);
    EXPECT_EQ(video.states.back(), TV_STATE_PLAYING) << "the end of the clip changed the state";
    const std::vector<std::string> log = run.log_messages();
    const auto loaded = std::find(log.begin(), log.end(), "main frame loaded");
    const auto playing = std::find(log.begin(), log.end(), "MIRQTV_PLAYING");
    EXPECT_TRUE(loaded < playing && playing != log.end());
    EXPECT_TRUE(run.log_has("MIRQTV_CAPTIONS:en"));

    // Frame numbers rise over the whole run, from the clip's first second to its last.
    const std::vector<int> numbers = video.numbers();
    ASSERT_FALSE(numbers.empty()) << "no frame carried a frame number";
    EXPECT_TRUE(rises(numbers)) << "frame numbers went back: " << show(numbers);
    EXPECT_LT(numbers.front(), 24) << show(numbers);
    EXPECT_GE(numbers.back(), TV_CLIP_FRAMES - 12) << show(numbers);
    EXPECT_GT(numbers.size(), 24u) << "hardly any video frames arrived: " << show(numbers);
    // The state said "playing" before the clip was a second in.
    for (const Sample& sample : video.samples) {
        if (sample.number >= 24) {
            EXPECT_EQ(sample.state, TV_STATE_PLAYING) << "frame " << sample.number;
        }
    }
    // The picture that stays after the end is the clip's, not the page's background.
    ASSERT_FALSE(video.samples.empty());
    EXPECT_GE(video.samples.back().number, TV_CLIP_FRAMES - 12);
    video.stop_and_expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Clips, ChromiumVideo,
                         ::testing::Values(ClipCase{"Vp9Opus", "mirqclipvp9"},
                                           ClipCase{"H264Aac", "mirqcliph64"}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return info.param.name; });

TEST(ChromiumVideoPage, StartAndLanguageReachThePage) {
    TV_SKIP_WITHOUT_PLAYER_SITE();
    ChromiumRun run;
    PlayerSite site;
    ASSERT_TRUE(site.start(run.folder()));
    run.configure_runtime(site.runtime_args());

    VideoClient video(run);
    ASSERT_TRUE(video.start("mirqclipvp9", 5, 1, 30));
    ASSERT_TRUE(video.watch_until([&] { return video.numbers().size() >= 5; }, TV_STATE_MS))
        << "state " << tv_client_state(video.client);
    // A seek to 5 s lands on the picture shown at 5 s, which by the rounding of the
    // container's time stamps may be the one before frame 120.
    const std::vector<int> numbers = video.numbers();
    EXPECT_GE(numbers.front(), TV_SECOND_HALF - 1)
        << "the first video frame is not from 5 s on: " << show(numbers);
    EXPECT_TRUE(rises(numbers)) << show(numbers);
    EXPECT_TRUE(video.watch_until_log("MIRQTV_CAPTIONS:ro", TV_STATE_MS));
    EXPECT_FALSE(run.log_has("MIRQTV_CAPTIONS:en"));
    video.stop_and_expect_clean_end();
}

TEST(ChromiumVideoPage, VolumeChangesReachThePageOnceEachInOrder) {
    TV_SKIP_WITHOUT_PLAYER_SITE();
    ChromiumRun run;
    PlayerSite site;
    ASSERT_TRUE(site.start(run.folder()));
    run.configure_runtime(site.runtime_args());

    VideoClient video(run);
    ASSERT_TRUE(video.start("mirqclipvp9", 0, 0, 40));
    ASSERT_TRUE(video.watch_until_log("MIRQTV_VOLUME:40", TV_STATE_MS));
    tv_client_set_volume(video.client, 40, true);
    ASSERT_TRUE(video.watch_until_log("MIRQTV_VOLUME:0", TV_STATE_MS)) << "mute did not arrive";
    tv_client_set_volume(video.client, 100, false);
    ASSERT_TRUE(video.watch_until_log("MIRQTV_VOLUME:100", TV_STATE_MS));
    // Several pushes of each value went out (every 750 ms); the page reported each change once.
    video.watch_until([] { return false; }, 1600);
    EXPECT_EQ(log_lines_with(run, "MIRQTV_VOLUME:"),
              (std::vector<std::string>{"MIRQTV_VOLUME:40", "MIRQTV_VOLUME:0", "MIRQTV_VOLUME:100"}));
    video.stop_and_expect_clean_end();
}

struct FailingClipCase {
    const char* name;
    const char* video;
    const char* reason;  // the start of the error message in the log
};

void PrintTo(const FailingClipCase& c, std::ostream* out) {
    *out << c.name;
}

class ChromiumVideoFailure : public ::testing::TestWithParam<FailingClipCase> {};

TEST_P(ChromiumVideoFailure, EndsInTheFailedStateWithTheReasonLogged) {
    TV_SKIP_WITHOUT_PLAYER_SITE();
    const FailingClipCase& c = GetParam();
    ChromiumRun run;
    PlayerSite site;
    ASSERT_TRUE(site.start(run.folder()));
    run.configure_runtime(site.runtime_args());

    VideoClient video(run);
    ASSERT_TRUE(video.start(c.video, 0, 0, 30));
    ASSERT_TRUE(video.watch_until_state(TV_STATE_FAILED, TV_STATE_MS))
        << "state " << tv_client_state(video.client);
    const std::vector<std::string> errors = log_lines_with(run, "MIRQTV_ERROR:");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().rfind(c.reason, 0), 0u) << errors.front();
    EXPECT_FALSE(run.log_has("MIRQTV_PLAYING"));
    EXPECT_TRUE(video.numbers().empty()) << show(video.numbers());
    video.stop_and_expect_clean_end();
    // The game learns the page's words through the library, not only from the log, once the
    // host has ended.
    char reason[512] = {};
    ASSERT_EQ(tv_session_last_reason(video.client.session, reason, sizeof reason), TV_OK);
    EXPECT_EQ(("MIRQTV_ERROR:" + std::string(reason)).rfind(c.reason, 0), 0u) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ChromiumVideoFailure,
    ::testing::Values(FailingClipCase{"CorruptClip", "mirqclipbad", "MIRQTV_ERROR:media "},
                      FailingClipCase{"UnknownId", "mirqnothere", "MIRQTV_ERROR:unknown video mirqnothere"}),
    [](const ::testing::TestParamInfo<FailingClipCase>& info) { return info.param.name; });

TEST(ChromiumVideoPage, NavigationWhilePlayingSwitchesClips) {
    TV_SKIP_WITHOUT_PLAYER_SITE();
    ChromiumRun run;
    PlayerSite site;
    ASSERT_TRUE(site.start(run.folder()));
    run.configure_runtime(site.runtime_args());

    VideoClient video(run);
    ASSERT_TRUE(video.start("mirqclipvp9", 0, 0, 30));
    ASSERT_TRUE(video.watch_until([&] { return !video.numbers().empty() && video.numbers().back() >= 12; },
                                  TV_STATE_MS))
        << "the first clip did not play";
    const std::vector<int> first = video.numbers();
    ASSERT_LT(first.back(), TV_SECOND_HALF / 2) << "too late to tell the clips apart: " << show(first);

    // The other clip, from its second half and in the other language: its frame numbers jump
    // ahead of anything the first clip could have reached by then.
    const size_t states_before = video.states.size();
    tv_client_request_video(video.client, "mirqcliph64", 5, 1);
    ASSERT_TRUE(video.watch_until_state(TV_STATE_NAVIGATING, TV_STATE_MS)) << "the request was not taken up";
    const size_t navigating =
        static_cast<size_t>(std::find(video.states.begin() + static_cast<long>(states_before),
                                      video.states.end(), TV_STATE_NAVIGATING) -
                            video.states.begin());
    const size_t switched_at = video.state_samples[navigating];
    const auto new_clip_numbers = [&] {
        std::vector<int> numbers;
        for (size_t i = switched_at; i < video.samples.size(); ++i) {
            const Sample& sample = video.samples[i];
            if (sample.state == TV_STATE_PLAYING && sample.number >= 0 &&
                (numbers.empty() || numbers.back() != sample.number))
                numbers.push_back(sample.number);
        }
        return numbers;
    };
    ASSERT_TRUE(video.watch_until([&] { return new_clip_numbers().size() >= 3; }, TV_STATE_MS))
        << "the second clip did not play; states " << show(video.states);
    const std::vector<int> second = new_clip_numbers();
    EXPECT_GE(second.front(), TV_SECOND_HALF - 1) << show(second);
    EXPECT_TRUE(rises(second)) << show(second);
    EXPECT_EQ(tv_client_state(video.client), TV_STATE_PLAYING);
    EXPECT_TRUE(video.watch_until_log("MIRQTV_CAPTIONS:ro", TV_STATE_MS));
    EXPECT_EQ(run.log_count("navigate requested"), 2);
    video.stop_and_expect_clean_end();
}

// The demo's client (tools/video_client.cpp), as scripts/demo.sh and bench/video_fps.sh run it:
// it plays the clip through the host and leaves its figures and a contact sheet.
TEST(ChromiumVideoClient, LeavesTheFiguresAndAContactSheet) {
    TV_SKIP_WITHOUT_PLAYER_SITE();
    ChromiumRun run;
    PlayerSite site;
    ASSERT_TRUE(site.start(run.folder()));
    run.configure_runtime(site.runtime_args());

    const fs::path json = run.folder() / "video.json";
    const fs::path sheet = run.folder() / "sheet.png";
    ChildProcess* client =
        platform_spawn((test_bin_folder() / "tv-video-client").u16string(),
                       {run.host_path(), u"--video=mirqclipvp9", u"--seconds=3", u"--target=e2e",
                        u"--json=" + json.u16string(), u"--contact-sheet=" + sheet.u16string()},
                       run.folder_u16());
    ASSERT_NE(client, nullptr);
    int code = -1;
    ASSERT_TRUE(platform_child_wait(client, TV_STATE_MS + TV_END_MS, &code));
    platform_child_close(client);
    EXPECT_EQ(code, 0);

    const nlohmann::json figures = nlohmann::json::parse(run.read_file("video.json"), nullptr, false);
    ASSERT_TRUE(figures.is_object()) << run.read_file("video.json");
    EXPECT_EQ(figures["target"], "e2e");
    EXPECT_EQ(figures["clip"], "mirqclipvp9");
    EXPECT_EQ(figures["clip_fps"], 24);
    EXPECT_GE(figures["seconds"].get<double>(), 3.0);
    EXPECT_GT(figures["distinct_clip_frames"].get<int>(), 0);
    EXPECT_GE(figures["block_frames"].get<int>(), figures["distinct_clip_frames"].get<int>());
    EXPECT_GT(figures["first_playing_ms"].get<int>(), 0);
    EXPECT_TRUE(figures.contains("presentation_to_block_ms_median")) << figures.dump();

    // A PNG of four columns of 320 x 180 frames with a line of text under each. The client takes
    // at most twelve, one per twelfth of the run and only when a new frame has arrived, so a loaded
    // machine may give fewer rows: the shape is checked, not how many frames the machine managed.
    const std::string png = run.read_file("sheet.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(
            static_cast<uint8_t>(png[at]) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
            static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 4u * (320 + 8) + 8);
    const uint32_t height = be32(20);
    EXPECT_EQ((height - 8) % (180 + 24 + 8), 0u) << height;
    EXPECT_GE(height, 1u * (180 + 24 + 8) + 8);
    EXPECT_LE(height, 3u * (180 + 24 + 8) + 8);
}
