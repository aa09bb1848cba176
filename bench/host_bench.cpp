// tv-bench-host: the client's end of the whole-host benchmarks. It does what a game does (a
// real named block and mutex, the real host executable started beside a stand-in runtime)
// and reports, as JSON lines on stdout, what only the client can see:
//
//   startup  the time from starting the host to the first frame in the block, then stops it;
//   hold     waits until the host is up (the first frame, or with --no-paints the first load),
//            says so ({"event":"ready",...}) and keeps it running for --seconds while
//            scripts/bench.sh samples the host's CPU from outside; reports the frames that
//            reached the block. With --content-code it also reads every new frame under the
//            mutex and decodes the time stamp the benchmark page draws into it (bench/pages);
//   latency  with the scripted runtime journalling in microseconds: --navigations requests at
//            random phases of the host's loop, each matched to the runtime's load_url.
//
// Usage: tv-bench-host MODE --host=PATH --folder=DIR [--seconds=N] [--navigations=N]
//                      [--video=ID] [--no-paints] [--content-code | --clip-code] [--names=PREFIX]
//
// --clip-code (test clips' frame numbers) first waits for the state playing and reports when it
// came; it counts distinct clip frames, which carry no time stamp.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "tv_client.h"
#if defined(TV_BENCH_CLIP_CODE)
#include "clip_code.h"
#endif

namespace {

constexpr uint32_t TV_BENCH_UP_TIMEOUT_MS = 120000;
constexpr uint32_t TV_BENCH_STOP_TIMEOUT_MS = 30000;
const char* const TV_BENCH_VIDEO = "benchVideo1";

// The benchmark page's time stamp: 30 bits of Date.now() modulo 10^9, one bit per 16 x 16
// square along the top row (white = 1), most significant first.
constexpr int TV_CODE_BITS = 30;
constexpr int TV_CODE_SQUARE = 16;
constexpr int64_t TV_CODE_MODULO = 1000000000;
constexpr int64_t TV_CODE_PLAUSIBLE_MS = 10000;

// What the client decodes from every new frame: nothing, the benchmark page's time stamp, or
// the test clips' frame number (tools/clip_code.h).
enum class Code { none, time, clip };

struct Options {
    std::string mode;
    std::string host;
    std::string folder;
    double seconds = 5;
    int navigations = 300;
    std::string video;
    bool paints = true;
    Code code = Code::none;
    std::string names;  // prefix of the block's and mutex's names, unique on this machine
};

uint64_t steady_us() {
    return bench_now_ns() / 1000;
}

int64_t wall_ms() {
    using namespace std::chrono;
    return static_cast<int64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

int usage() {
    std::fprintf(
        stderr,
        "usage: tv-bench-host startup|hold|latency --host=PATH --folder=DIR [--seconds=N]\n"
        "                     [--navigations=N] [--video=ID] [--no-paints] [--content-code | --clip-code]\n"
        "                     [--names=PREFIX]\n");
    return 2;
}

void emit(const std::string& json) {
    std::fprintf(stdout, "%s\n", json.c_str());
    std::fflush(stdout);
}

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string list(const std::vector<double>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + number(values[i]);
    return out + "]";
}

// -1 when the top row carries no code (a frame painted before the page drew).
int64_t clip_number(const std::vector<uint8_t>& pixels) {
#if defined(TV_BENCH_CLIP_CODE)
    return tv_clip_frame_number(pixels.data(), TV_WIDTH, TV_HEIGHT);
#else
    (void)pixels;
    return -1;
#endif
}

int64_t decode_content_code(const std::vector<uint8_t>& pixels) {
    int64_t code = 0;
    for (int bit = 0; bit < TV_CODE_BITS; ++bit) {
        const size_t x = static_cast<size_t>(bit * TV_CODE_SQUARE + TV_CODE_SQUARE / 2);
        const size_t y = TV_CODE_SQUARE / 2;
        const uint8_t* p = &pixels[(y * TV_WIDTH + x) * 4];
        const bool white = p[0] > 192 && p[1] > 192 && p[2] > 192;
        const bool black = p[0] < 64 && p[1] < 64 && p[2] < 64;
        if (!white && !black) return -1;
        code = code * 2 + (white ? 1 : 0);
    }
    return code < TV_CODE_MODULO ? code : -1;
}

// The runtime's journal lines "<us>\t<pid>\tload_url\t<frame>\t<url>".
std::vector<std::pair<uint64_t, std::string>> journal_load_urls(const std::string& folder) {
    std::vector<std::pair<uint64_t, std::string>> out;
    std::ifstream in(folder + "/journal.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        if (fields.size() >= 5 && fields[2] == "load_url")
            out.push_back({std::strtoull(fields[0].c_str(), nullptr, 10), fields[4]});
    }
    return out;
}

bool wait_until_up(TvClient& client, bool paints, uint64_t started_us) {
    while (true) {
        const bool up = paints ? tv_client_frames(client) > 0 : tv_client_state(client) == TV_STATE_LOADED;
        if (up) return true;
        if (steady_us() - started_us > uint64_t{TV_BENCH_UP_TIMEOUT_MS} * 1000) return false;
        if (tv_client_wait_host(client, 0, nullptr)) return false;
        platform_sleep_ms(1);
    }
}

void hold(TvClient& client, const Options& options) {
    const uint64_t until = steady_us() + static_cast<uint64_t>(options.seconds * 1e6);
    const int32_t frames_before = tv_client_frames(client);
    const uint64_t from = steady_us();
    std::vector<double> latencies_ms;
    std::set<int64_t> codes;
    std::string clip_seen;  // [frame number, wall-clock ms] of each clip frame's first sighting
    int no_code = 0;
    std::vector<uint8_t> pixels(TV_FRAME_BYTES);
    int32_t seen = frames_before;
    // Frames and distinct pictures of every whole second, for a spread rather than one mean.
    std::vector<double> fps_per_second, distinct_per_second;
    uint64_t second_end = from + 1000000;
    int32_t frames_at_second = frames_before;
    size_t codes_at_second = 0;
    while (steady_us() < until) {
        if (steady_us() >= second_end) {
            const int32_t now_frames = tv_client_frames(client);
            fps_per_second.push_back(now_frames - frames_at_second);
            distinct_per_second.push_back(static_cast<double>(codes.size() - codes_at_second));
            frames_at_second = now_frames;
            codes_at_second = codes.size();
            second_end += 1000000;
        }
        if (options.code == Code::none) {
            platform_sleep_ms(20);
            continue;
        }
        if (tv_client_frames(client) == seen) {
            platform_sleep_ms(1);
            continue;
        }
        int32_t frames = 0;
        if (!tv_client_read_frame(client, 10, &frames, pixels)) continue;
        const int64_t now = wall_ms();
        seen = frames;
        const int64_t code = options.code == Code::time ? decode_content_code(pixels) : clip_number(pixels);
        if (code < 0) {
            ++no_code;
            continue;
        }
        if (!codes.insert(code).second) continue;  // the same content painted again
        if (options.code == Code::clip) {
            // A clip frame carries no time stamp: when each was first seen goes out, for
            // matching with the page's report of when it showed which media time.
            if (!clip_seen.empty()) clip_seen += ", ";
            clip_seen += "[" + std::to_string(code) + ", " + std::to_string(now) + "]";
            continue;
        }
        const int64_t age = ((now % TV_CODE_MODULO) - code + TV_CODE_MODULO) % TV_CODE_MODULO;
        // A stamp from the future or from long ago is a misread picture, not a latency.
        if (age > TV_CODE_PLAUSIBLE_MS) {
            ++no_code;
            continue;
        }
        latencies_ms.push_back(static_cast<double>(age));
    }
    const double held = static_cast<double>(steady_us() - from) / 1e6;
    const int32_t frames = tv_client_frames(client) - frames_before;
    std::string json = "{\"event\": \"held\", \"seconds\": " + number(held) +
                       ", \"block_frames\": " + std::to_string(frames) +
                       ", \"block_fps\": " + number(frames / held) +
                       ", \"block_fps_per_second\": " + list(fps_per_second);
    if (options.code != Code::none) {
        json += ", \"distinct_content_frames\": " + std::to_string(codes.size()) +
                ", \"distinct_fps\": " + number(static_cast<double>(codes.size()) / held) +
                ", \"distinct_per_second\": " + list(distinct_per_second) +
                ", \"frames_without_code\": " + std::to_string(no_code) +
                ", \"content_to_block_ms\": " + list(latencies_ms) + ", \"clip_seen_ms\": [" + clip_seen +
                "]";
    }
    emit(json + "}");
}

void latency(TvClient& client, const Options& options) {
    // Random waits between requests put each one at another phase of the host's 5 ms loop.
    uint32_t random = 12345u + platform_process_id();
    std::vector<uint64_t> requested;
    for (int i = 1; i <= options.navigations; ++i) {
        random = random * 1103515245u + 12345u;
        platform_sleep_ms(10 + (random >> 16) % 11);
        requested.push_back(steady_us());
        tv_client_request_video(client, TV_BENCH_VIDEO, static_cast<uint32_t>(i), 0);
    }
    platform_sleep_ms(200);
    std::vector<double> samples;
    int missing = 0;
    const auto loads = journal_load_urls(options.folder);
    for (int i = 1; i <= options.navigations; ++i) {
        const std::string key = "&start=" + std::to_string(i) + "&";
        auto found = std::find_if(loads.begin(), loads.end(), [&](const auto& load) {
            return load.second.find(key) != std::string::npos;
        });
        if (found == loads.end()) {
            ++missing;
            continue;
        }
        samples.push_back(static_cast<double>(found->first - requested[static_cast<size_t>(i - 1)]) / 1000.0);
    }
    emit("{\"event\": \"latency\", \"requests\": " + std::to_string(options.navigations) +
         ", \"missing\": " + std::to_string(missing) + ", \"nav_to_load_url_ms\": " + list(samples) + "}");
}

std::u16string name_for(const Options& options, const char* what) {
    const std::string prefix =
        options.names.empty() ? "tv-bench-" + std::to_string(platform_process_id()) : options.names;
    return utf8_to_utf16(prefix + "-" + what);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    Options options;
    options.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string value;
        if (bench_option(argv[i], "--host=", options.host) ||
            bench_option(argv[i], "--folder=", options.folder) ||
            bench_option(argv[i], "--video=", options.video) ||
            bench_option(argv[i], "--names=", options.names)) {
        } else if (bench_option(argv[i], "--seconds=", value)) {
            options.seconds = std::atof(value.c_str());
        } else if (bench_option(argv[i], "--navigations=", value)) {
            options.navigations = std::max(1, std::atoi(value.c_str()));
        } else if (std::strcmp(argv[i], "--no-paints") == 0) {
            options.paints = false;
        } else if (std::strcmp(argv[i], "--content-code") == 0) {
            options.code = Code::time;
        } else if (std::strcmp(argv[i], "--clip-code") == 0) {
#if defined(TV_BENCH_CLIP_CODE)
            options.code = Code::clip;
#else
            std::fprintf(stderr, "tv-bench-host: built without the clip code (tools/clip_code.h)\n");
            return 2;
#endif
        } else {
            return usage();
        }
    }
    if (options.host.empty() || options.folder.empty()) return usage();
    if (options.mode != "startup" && options.mode != "hold" && options.mode != "latency") return usage();

    TvClient client;
    const std::u16string mapping = name_for(options, "block");
    if (!tv_client_create(client, mapping, name_for(options, "mutex"))) {
        std::fprintf(stderr, "tv-bench-host: could not create the block\n");
        return 1;
    }
    if (!options.video.empty()) tv_client_request_video(client, options.video.c_str(), 0, 0);
    const uint64_t started = steady_us();
    if (!tv_client_start_host(client, utf8_to_utf16(options.host), {}, utf8_to_utf16(options.folder))) {
        std::fprintf(stderr, "tv-bench-host: could not start the host\n");
        tv_client_close(client);
        return 1;
    }
    const bool up = wait_until_up(client, options.paints, started);
    const double startup_ms = static_cast<double>(steady_us() - started) / 1000.0;
    int status = 0;
    if (!up) {
        std::fprintf(stderr, "tv-bench-host: the host did not come up (state %d, frames %d)\n",
                     tv_client_state(client), tv_client_frames(client));
        status = 1;
    } else {
        emit("{\"event\": \"ready\", \"mapping\": \"" + utf16_to_utf8(mapping) +
             "\", \"up_ms\": " + number(startup_ms) + ", \"up_on\": \"" +
             (options.paints ? "first frame" : "first load") + "\"}");
        if (options.mode == "hold" && options.code == Code::clip) {
            while (tv_client_state(client) != TV_STATE_PLAYING &&
                   tv_client_state(client) != TV_STATE_FAILED &&
                   steady_us() - started < uint64_t{TV_BENCH_UP_TIMEOUT_MS} * 1000)
                platform_sleep_ms(1);
            emit("{\"event\": \"playing\", \"state\": " + std::to_string(tv_client_state(client)) +
                 ", \"playing_ms\": " + number(static_cast<double>(steady_us() - started) / 1000.0) + "}");
        }
        if (options.mode == "hold") hold(client, options);
        if (options.mode == "latency") latency(client, options);
    }
    tv_client_request_stop(client);
    int exit_code = -1;
    const bool ended = tv_client_wait_host(client, TV_BENCH_STOP_TIMEOUT_MS, &exit_code);
    if (up)
        emit("{\"event\": \"stopped\", \"ended\": " + std::string(ended ? "true" : "false") +
             ", \"exit_code\": " + std::to_string(exit_code) + "}");
    tv_client_close(client);
    return status;
}
