// tv-bench-tvs: the client's end of the several-TVs benchmark. One process, as one game, makes
// --tvs blocks and mutexes and starts one real host per block, all in one folder beside the
// Chromium runtime, asks every TV for --video at the same moment, and reports as JSON lines on
// stdout:
//
//   {"event":"playing","names":[...],"playing_ms":[...]}   every TV plays; from each host's start
//                                                          to its state 4 (bench/several_tvs.py
//                                                          then samples the processes)
//   {"event":"held","seconds":S,"distinct_per_second":[...],"block_fps":[...],"reads_per_second":[...]}
//
// while for --seconds it reads each TV's frame as a game does, only when the TV's frame counter
// has changed (it looks at the counters every 5 ms, the host's own pace), and decodes the test
// clips' frame numbers (tools/clip_code.h); each TV's distinct frames per second count until its
// clip is in its last second or the time is up. Then it stops every host. Exit 1 when a host did not start,
// play or stop. With --stats=DIR each host's runtime writes its account to DIR/stats-<n>.json
// (TV_CHROMIUM_STATS, the Chromium runtime's), so that the host's own share can be told apart.
//
// Usage: tv-bench-tvs --host=PATH --folder=DIR --names=PREFIX [--tvs=N] [--video=ID] [--seconds=S]
//                     [--stats=DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "clip_code.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "tv_client.h"

namespace {

constexpr uint32_t TV_BENCH_PLAYING_TIMEOUT_MS = 180000;
constexpr uint32_t TV_BENCH_STOP_TIMEOUT_MS = 30000;
// The test clip runs 10 s: a TV stops counting once its clip is in its last second, so that a
// TV that began playing early and reaches the clip's end during the hold is not taken for one
// that stalls.
constexpr int TV_BENCH_CLIP_LAST_SECOND = 9 * 24;

using Clock = std::chrono::steady_clock;

struct Tv {
    TvClient client;
    Clock::time_point started;
    double playing_ms = -1;
    int last_number = -1;
    long distinct = 0;
    long reads = 0;
    int32_t first_frames = 0;
    int32_t last_read = 0;
    double counted_ms = -1;  // how long it counted, once its clip reached its last second
    std::vector<uint8_t> pixels;
    ~Tv() { tv_client_close(client); }
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string host, folder, names, stats, video = "mirqclipvp9", text;
    int tvs = 1;
    double seconds = 5;
    for (int i = 1; i < argc; ++i) {
        if (bench_option(argv[i], "--host=", host) || bench_option(argv[i], "--folder=", folder) ||
            bench_option(argv[i], "--names=", names) || bench_option(argv[i], "--video=", video) ||
            bench_option(argv[i], "--stats=", stats)) {
            continue;
        }
        if (bench_option(argv[i], "--tvs=", text)) {
            tvs = std::atoi(text.c_str());
        } else if (bench_option(argv[i], "--seconds=", text)) {
            seconds = std::atof(text.c_str());
        } else {
            std::fprintf(stderr, "tv-bench-tvs: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (host.empty() || folder.empty() || names.empty() || tvs < 1 || tvs > 16 || seconds <= 0) {
        std::fprintf(stderr,
                     "usage: tv-bench-tvs --host=PATH --folder=DIR --names=PREFIX [--tvs=1..16] [--video=ID] "
                     "[--seconds=S] [--stats=DIR]\n");
        return 2;
    }

    std::vector<std::unique_ptr<Tv>> all;
    for (int i = 0; i < tvs; ++i) {
        all.push_back(std::make_unique<Tv>());
        Tv& tv = *all.back();
        const std::string name = names + "-" + std::to_string(i + 1);
        if (!tv_client_create(tv.client, utf8_to_utf16(name + "-block"), utf8_to_utf16(name + "-mutex"))) {
            std::fprintf(stderr, "tv-bench-tvs: block %d could not be made\n", i + 1);
            return 1;
        }
        tv_client_set_volume(tv.client, 30, false);
        tv_client_request_video(tv.client, video.c_str(), 0, 0);
    }
    // All at once, as a game with several screens does.
    const std::vector<std::u16string> inherited = platform_environment();
    for (size_t i = 0; i < all.size(); ++i) {
        Tv& tv = *all[i];
        std::vector<std::u16string> environment = inherited;
        if (!stats.empty())
            environment.push_back(
                utf8_to_utf16("TV_CHROMIUM_STATS=" + stats + "/stats-" + std::to_string(i + 1) + ".json"));
        tv.started = Clock::now();
        if (!tv_client_start_host(tv.client, utf8_to_utf16(host), {}, utf8_to_utf16(folder), &environment)) {
            std::fprintf(stderr, "tv-bench-tvs: a host could not be started\n");
            return 1;
        }
    }
    const Clock::time_point begin = Clock::now();
    for (;;) {
        bool every = true;
        for (auto& tv : all) {
            if (tv->playing_ms < 0 && tv_client_state(tv->client) == TV_STATE_PLAYING)
                tv->playing_ms = ms_since(tv->started);
            every = every && tv->playing_ms >= 0;
        }
        if (every) break;
        if (ms_since(begin) > TV_BENCH_PLAYING_TIMEOUT_MS) {
            std::fprintf(stderr, "tv-bench-tvs: not every TV reached the state playing\n");
            return 1;
        }
        platform_sleep_ms(5);
    }
    std::vector<double> playing;
    std::string quoted = "[";
    for (size_t i = 0; i < all.size(); ++i) {
        playing.push_back(all[i]->playing_ms);
        quoted += std::string(i == 0 ? "" : ",") + "\"" + names + "-" + std::to_string(i + 1) + "-block\"";
    }
    std::printf("{\"event\":\"playing\",\"names\":%s],\"playing_ms\":%s}\n", quoted.c_str(),
                bench_json_list(playing).c_str());
    std::fflush(stdout);

    for (auto& tv : all) tv->first_frames = tv->last_read = tv_client_frames(tv->client);
    const Clock::time_point window = Clock::now();
    while (ms_since(window) < seconds * 1000) {
        for (auto& tv : all) {
            // The counter first: an unchanged frame costs neither a copy nor the TV's mutex.
            if (tv->counted_ms >= 0 || tv_client_frames(tv->client) == tv->last_read) continue;
            int32_t frames = 0;
            if (!tv_client_read_frame(tv->client, 5, &frames, tv->pixels)) continue;
            ++tv->reads;
            tv->last_read = frames;
            const int number = tv_clip_frame_number(tv->pixels.data(), TV_WIDTH, TV_HEIGHT);
            if (number >= 0 && number != tv->last_number) {
                ++tv->distinct;
                tv->last_number = number;
            }
            if (number >= TV_BENCH_CLIP_LAST_SECOND) tv->counted_ms = ms_since(window);
        }
        platform_sleep_ms(5);
    }
    const double held = ms_since(window) / 1000.0;
    std::vector<double> distinct, block, reads;
    for (auto& tv : all) {
        const double counted = tv->counted_ms >= 0 ? tv->counted_ms / 1000.0 : held;
        distinct.push_back(counted > 0 ? static_cast<double>(tv->distinct) / counted : 0.0);
        block.push_back(static_cast<double>(tv_client_frames(tv->client) - tv->first_frames) / held);
        reads.push_back(static_cast<double>(tv->reads) / held);
    }
    std::printf(
        "{\"event\":\"held\",\"seconds\":%.3f,\"distinct_per_second\":%s,\"block_fps\":%s,\"reads_per_"
        "second\":%s}\n",
        held, bench_json_list(distinct).c_str(), bench_json_list(block).c_str(),
        bench_json_list(reads).c_str());
    std::fflush(stdout);

    int failed = 0;
    for (auto& tv : all) tv_client_request_stop(tv->client);
    for (auto& tv : all) {
        int code = -1;
        if (!tv_client_wait_host(tv->client, TV_BENCH_STOP_TIMEOUT_MS, &code) || code != 0) ++failed;
    }
    if (failed != 0) std::fprintf(stderr, "tv-bench-tvs: %d hosts did not end in order\n", failed);
    return failed == 0 ? 0 : 1;
}
