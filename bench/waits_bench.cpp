// tv-bench-waits: the game's end of the waits benchmark (bench/waits.py). One process, as one
// game, makes --tvs blocks and mutexes, starts one real host per block in --folder (beside the
// scripted runtime, whose scenario the caller wrote there) and serves every TV from this one
// thread with tv_wait_sessions, copying each new frame as a game uploads it. It reports as JSON
// lines on stdout:
//
//   play: {"event":"ready"} once every TV paints, then
//     {"event":"served","seconds":S,"stored":[...],"read":[...],"lost":[...],"returns":N}
//         per TV over --seconds: frames its host stored, frames the game read, frames lost (a
//         frame is lost when a later one was read first); N returns of the wait
//     {"event":"stopping","way":W,"lost":[...],"stop_ms":[...]}, W = "stop_host" (the loop
//         calls tv_session_stop_host for TV 1) or "request" (tv_session_request_stop, and the
//         loop goes on until TV 1's TV_EVENT_HOST_ENDED): per stop (--stops of them), the
//         frames the other TVs lost from the request until 500 ms after the end, and how long
//         the stop took; TV 1 is restarted after each
//     {"event":"stop_all","way":W,"ms":T}, W = "tv_stop_hosts" or "one_after_another"
//         (tv_session_stop_host for each in turn): the time until every host has ended
//   idle: {"event":"idle"} once every host has loaded its page (the scenario paints nothing),
//     then the thread waits for --seconds (with --poll-ms=N instead it looks at every block
//     every N ms and sleeps between, as the 2.0 library's wait did with 1) while bench/waits.py
//     samples this process's CPU; then {"event":"held","seconds":S,"returns":N}.
//
// Usage: tv-bench-waits play|idle --host=PATH --folder=DIR --names=PREFIX [--tvs=N] [--seconds=S]
//                       [--stops=N] [--poll-ms=N]
// Exit 1 when a host did not start, paint or stop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "mirq_tv/client.h"

namespace {

constexpr uint32_t TV_BENCH_UP_MS = 120000;
constexpr uint32_t TV_BENCH_STOP_MS = 60000;
constexpr double TV_BENCH_AFTER_STOP_MS = 500;
constexpr double TV_BENCH_BEFORE_STOP_MS = 1000;
const char* const TV_BENCH_VIDEO = "benchVideo1";

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The hosts all run from one folder, so that at most one of them keeps the log: an exit code 0
// of the others is an end that the library cannot confirm, and that is no failure here.
bool ended_with_0(TvError result) {
    return result == TV_OK || result == TV_ERROR_NO_OWN_LOG;
}

struct Options {
    std::string mode, host, folder, names;
    int tvs = 4;
    double seconds = 10;
    int stops = 3;
    int poll_ms = 0;
};

// What the game knows of one TV: the counter of the last frame it read, frames read and lost.
struct Tv {
    TvSession* session = nullptr;
    int32_t last = 0;
    long read = 0;
    long lost = 0;
    bool ended = false;
};

struct Game {
    Options options;
    std::vector<Tv> tvs;
    std::vector<TvSession*> sessions;
    std::vector<int> events;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(TV_FRAME_BYTES);
    long returns = 0;

    // One wait and what a game does with it: each new frame copied out (its texture upload).
    void serve(uint32_t timeout_ms) {
        if (tv_wait_sessions(sessions.data(), sessions.size(), timeout_ms, events.data()) != TV_OK) return;
        ++returns;
        for (size_t i = 0; i < tvs.size(); ++i) {
            Tv& tv = tvs[i];
            if (events[i] & TV_EVENT_HOST_ENDED) tv.ended = true;
            if (!(events[i] & TV_EVENT_FRAME)) continue;
            int32_t frames = 0;
            if (tv_session_read_frame(tv.session, TV_FRAME_WAIT_MS, pixels.data(), pixels.size(), &frames,
                                      nullptr) != TV_OK)
                continue;
            const int32_t gap = frames - tv.last;
            if (gap <= 0) continue;
            tv.lost += gap - 1;
            ++tv.read;
            tv.last = frames;
        }
    }

    void serve_for(double ms) {
        const auto begin = Clock::now();
        while (ms_since(begin) < ms) serve(10);
    }

    bool start(Tv& tv) {
        tv.ended = false;
        return tv_session_start_host(tv.session, options.host.c_str(), nullptr, 0, options.folder.c_str(),
                                     nullptr) == TV_OK;
    }

    // Serves until `tv` has painted since `since` (its counter then), or its host ended.
    bool painting(Tv& tv, int32_t since) {
        const auto begin = Clock::now();
        while (tv_session_frames(tv.session) == since) {
            if (ms_since(begin) > TV_BENCH_UP_MS || tv.ended) return false;
            serve(10);
        }
        return true;
    }

    // Frames the TVs other than the first have lost so far.
    long others_lost() const {
        long lost = 0;
        for (size_t i = 1; i < tvs.size(); ++i) lost += tvs[i].lost;
        return lost;
    }
};

void emit(const std::string& json) {
    std::printf("%s\n", json.c_str());
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: tv-bench-waits play|idle --host=PATH --folder=DIR --names=PREFIX [--tvs=N] "
                 "[--seconds=S] [--stops=N] [--poll-ms=N]\n");
    return 2;
}

// One TV stopped while the others play, `way` "stop_host" or "request"; false on a failure.
bool stop_one(Game& game, const char* way) {
    std::vector<double> lost, stop_ms;
    Tv& first = game.tvs[0];
    for (int round = 0; round < game.options.stops; ++round) {
        game.serve_for(TV_BENCH_BEFORE_STOP_MS);
        const long before = game.others_lost();
        const auto begin = Clock::now();
        if (std::strcmp(way, "stop_host") == 0) {
            if (!ended_with_0(tv_session_stop_host(first.session, TV_BENCH_STOP_MS, nullptr))) return false;
        } else {
            tv_session_request_stop(first.session);
            while (!first.ended) {
                if (ms_since(begin) > TV_BENCH_STOP_MS) return false;
                game.serve(1000);
            }
            if (!ended_with_0(tv_session_wait_host(first.session, 0, nullptr))) return false;
        }
        stop_ms.push_back(ms_since(begin));
        game.serve_for(TV_BENCH_AFTER_STOP_MS);
        lost.push_back(static_cast<double>(game.others_lost() - before));
        const int32_t frames = tv_session_frames(first.session);
        if (!game.start(first) || !game.painting(first, frames)) return false;
    }
    emit(std::string("{\"event\":\"stopping\",\"way\":\"") + way + "\",\"lost\":" + bench_json_list(lost) +
         ",\"stop_ms\":" + bench_json_list(stop_ms) + "}");
    return true;
}

bool restart_all(Game& game) {
    for (Tv& tv : game.tvs) {
        const int32_t frames = tv_session_frames(tv.session);
        if (!game.start(tv) || !game.painting(tv, frames)) return false;
    }
    return true;
}

bool play(Game& game) {
    std::vector<int32_t> first;
    for (Tv& tv : game.tvs) first.push_back(tv.last = tv_session_frames(tv.session));
    for (Tv& tv : game.tvs) tv.read = tv.lost = 0;
    game.returns = 0;
    const auto begin = Clock::now();
    game.serve_for(game.options.seconds * 1000);
    const double held = ms_since(begin) / 1000;
    std::vector<double> stored, read, lost;
    for (size_t i = 0; i < game.tvs.size(); ++i) {
        stored.push_back(tv_session_frames(game.tvs[i].session) - first[i]);
        read.push_back(static_cast<double>(game.tvs[i].read));
        lost.push_back(static_cast<double>(game.tvs[i].lost));
    }
    char head[96];
    std::snprintf(head, sizeof head, "{\"event\":\"served\",\"seconds\":%.3f,\"returns\":%ld", held,
                  game.returns);
    emit(std::string(head) + ",\"stored\":" + bench_json_list(stored) + ",\"read\":" + bench_json_list(read) +
         ",\"lost\":" + bench_json_list(lost) + "}");
    if (game.tvs.size() > 1 && (!stop_one(game, "stop_host") || !stop_one(game, "request"))) return false;

    auto begin_all = Clock::now();
    if (!ended_with_0(tv_stop_hosts(game.sessions.data(), game.sessions.size(), TV_BENCH_STOP_MS, nullptr)))
        return false;
    char line[96];
    std::snprintf(line, sizeof line, "{\"event\":\"stop_all\",\"way\":\"tv_stop_hosts\",\"ms\":%.3f}",
                  ms_since(begin_all));
    emit(line);
    if (!restart_all(game)) return false;
    begin_all = Clock::now();
    for (Tv& tv : game.tvs) {
        if (!ended_with_0(tv_session_stop_host(tv.session, TV_BENCH_STOP_MS, nullptr))) return false;
    }
    std::snprintf(line, sizeof line, "{\"event\":\"stop_all\",\"way\":\"one_after_another\",\"ms\":%.3f}",
                  ms_since(begin_all));
    emit(line);
    return true;
}

bool idle(Game& game) {
    const auto up = Clock::now();
    for (Tv& tv : game.tvs) {
        while (tv_session_state(tv.session) != TV_STATE_LOADED) {
            if (ms_since(up) > TV_BENCH_UP_MS) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    game.serve(0);  // the states seen so far
    emit("{\"event\":\"idle\"}");
    game.returns = 0;
    const auto begin = Clock::now();
    while (ms_since(begin) < game.options.seconds * 1000) {
        if (game.options.poll_ms <= 0) {
            game.serve(1000);
            continue;
        }
        game.serve(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(game.options.poll_ms));
    }
    char line[96];
    std::snprintf(line, sizeof line, "{\"event\":\"held\",\"seconds\":%.3f,\"returns\":%ld}",
                  ms_since(begin) / 1000, game.returns);
    emit(line);
    return ended_with_0(tv_stop_hosts(game.sessions.data(), game.sessions.size(), TV_BENCH_STOP_MS, nullptr));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    Game game;
    Options& o = game.options;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string value;
        if (bench_option(argv[i], "--host=", o.host) || bench_option(argv[i], "--folder=", o.folder) ||
            bench_option(argv[i], "--names=", o.names)) {
        } else if (bench_option(argv[i], "--tvs=", value)) {
            o.tvs = std::atoi(value.c_str());
        } else if (bench_option(argv[i], "--seconds=", value)) {
            o.seconds = std::atof(value.c_str());
        } else if (bench_option(argv[i], "--stops=", value)) {
            o.stops = std::atoi(value.c_str());
        } else if (bench_option(argv[i], "--poll-ms=", value)) {
            o.poll_ms = std::atoi(value.c_str());
        } else {
            return usage();
        }
    }
    if ((o.mode != "play" && o.mode != "idle") || o.host.empty() || o.folder.empty() || o.names.empty() ||
        o.tvs < 1 || o.tvs > TV_CACHE_FOLDER_LIMIT || o.seconds <= 0)
        return usage();

    game.tvs.resize(static_cast<size_t>(o.tvs));
    game.events.resize(game.tvs.size());
    bool ok = true;
    for (size_t i = 0; i < game.tvs.size() && ok; ++i) {
        Tv& tv = game.tvs[i];
        const std::string name = o.names + "-" + std::to_string(i + 1);
        ok = tv_session_create((name + "-block").c_str(), (name + "-mutex").c_str(), &tv.session) == TV_OK &&
             tv_session_fill_header(tv.session) == TV_OK &&
             tv_session_request_video(tv.session, TV_BENCH_VIDEO, 0, TV_LANG_EN) == TV_OK;
        game.sessions.push_back(tv.session);
    }
    for (Tv& tv : game.tvs) ok = ok && game.start(tv);
    if (!ok) std::fprintf(stderr, "tv-bench-waits: a TV could not be made or started\n");
    if (ok && o.mode == "play") {
        for (Tv& tv : game.tvs) ok = ok && game.painting(tv, 0);
        if (ok) emit("{\"event\":\"ready\"}");
        ok = ok && play(game);
    } else if (ok) {
        ok = idle(game);
    }
    if (!ok) std::fprintf(stderr, "tv-bench-waits: a host did not start, paint or stop in time\n");
    for (Tv& tv : game.tvs) tv_session_close(tv.session);
    tv_remove_own_cache_folder(nullptr);
    return ok ? 0 : 1;
}
