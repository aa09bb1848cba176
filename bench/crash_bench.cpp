// The time from a crash of a game to nothing of it left. A game (this program, started as one)
// with TVS TVs, each with names of tv_make_names, a host folder of its own laid out from SHIPPED
// in PARENT and a host started from it beside the scripted runtime, is killed once every TV shows
// frames (SIGKILL; on Windows TerminateProcess, as a crash ends a process). Then, looked at every
// millisecond or so:
//
//   crash_hosts_ended         nothing else started: from the kill to the end of its last host
//   crash_names_gone          the same run: to the moment no block or mutex name of the game is left
//                             (Linux: its hosts take them back after their end; Windows: they end
//                             with the hosts' last handles); its folders wait for the next copy
//   crash_all_gone_next_copy  the next copy started at once (one TV to its first frame, then its
//                             end, as a game does): from the kill to the moment nothing of the
//                             killed copy is left: names, host folders, folders set aside, cache
//                             folders, lock files, its owner marker, one-off folders (once the next
//                             copy has ended, nothing of either may be left)
//   next_copy_run             that next copy's own run, from its start to its end
//
//   tv-bench-crash SHIPPED PARENT [TVS [REPETITIONS]]
//   tv-bench-crash --game SHIPPED PARENT TVS READY   (the game that is killed)
//   tv-bench-crash --next SHIPPED PARENT             (the next copy)
//
// The environment must give the run places of its own (HOME, TMPDIR; on Windows TMP and TEMP):
// every cache folder there counts as the game's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench_timing.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* TV_BENCH_TAG = "tv-bench-crash";
constexpr const char* TV_BENCH_VIDEO = "benchVideo1";
constexpr uint32_t TV_READY_WAIT_MS = 90000;
constexpr uint32_t TV_GONE_WAIT_MS = 60000;
constexpr uint32_t TV_STOP_WAIT_MS = 10000;

#ifdef _WIN32
constexpr const char* TV_HOST_NAME = "mirq-tv-host.exe";
#else
constexpr const char* TV_HOST_NAME = "mirq-tv-host";
#endif

[[noreturn]] void die(const char* what, TvError error) {
    std::fprintf(stderr, "tv-bench-crash: %s: %s (OS error %d)\n", what, tv_error_text(error),
                 tv_last_os_error());
    std::exit(1);
}

double ms_since(uint64_t begin) {
    return static_cast<double>(bench_now_ns() - begin) / 1e6;
}

struct Tv {
    TvSession* session = nullptr;
    char folder[4096] = {};
};

// One TV as a game makes it: names nobody can guess, a host folder of its own, its host.
void start_tv(Tv& tv, const char* shipped, const char* parent) {
    char block[TV_NAME_BYTES], lock[TV_NAME_BYTES];
    TvError e = tv_make_names(TV_BENCH_TAG, block, lock, sizeof block);
    if (e == TV_OK) e = tv_session_create(block, lock, &tv.session);
    if (e == TV_OK) e = tv_session_fill_header(tv.session);
    if (e == TV_OK) e = tv_session_request_video(tv.session, TV_BENCH_VIDEO, 0, TV_LANG_EN);
    if (e == TV_OK) e = tv_prepare_host_folder(shipped, parent, tv.folder, sizeof tv.folder, nullptr);
    const std::string host = (fs::path(tv.folder) / TV_HOST_NAME).string();
    if (e == TV_OK) e = tv_session_start_host(tv.session, host.c_str(), nullptr, 0, nullptr, nullptr);
    if (e != TV_OK) die("a TV", e);
}

void wait_for_frames(const std::vector<Tv>& tvs) {
    for (uint32_t waited = 0;; waited += 2) {
        bool all = true;
        for (const Tv& tv : tvs) all = all && tv_session_frames(tv.session) > 0;
        if (all) return;
        if (waited > TV_READY_WAIT_MS) die("frames", TV_ERROR_TIMEOUT);
        platform_sleep_ms(2);
    }
}

// The game that crashes: its TVs play, it says so and what it holds in READY, and waits to be
// killed (at most a minute).
int game(const char* shipped, const char* parent, int count, const std::string& ready) {
    std::vector<Tv> tvs(static_cast<size_t>(count));
    for (Tv& tv : tvs) start_tv(tv, shipped, parent);
    wait_for_frames(tvs);
    const std::string partial = ready + ".partial";
    {
        std::ofstream out(partial);
        for (const Tv& tv : tvs) {
            char block[TV_NAME_BYTES], lock[TV_NAME_BYTES];
            if (tv_session_names(tv.session, block, lock, sizeof block) != TV_OK) return 1;
            out << tv_session_host_pid(tv.session) << ' ' << block << ' ' << lock << '\n';
        }
    }
    std::error_code failed;
    fs::rename(partial, ready, failed);
    if (failed) return 1;
    platform_sleep_ms(60000);
    return 0;
}

// The next copy, started at once: its clean-ups at the start, one TV to its first frame, its end.
int next_copy(const char* shipped, const char* parent) {
    int removed = 0;
    TvError e = tv_remove_stale_names(TV_BENCH_TAG, &removed);
    if (e == TV_OK) e = tv_remove_stale_host_folders(parent, &removed);
    if (e == TV_OK) e = tv_remove_stale_cache_folders(&removed);
    if (e != TV_OK) die("the next copy's clean-ups", e);
    std::vector<Tv> tvs(1);
    start_tv(tvs[0], shipped, parent);
    wait_for_frames(tvs);
    int code = -1;
    e = tv_session_stop_host(tvs[0].session, TV_STOP_WAIT_MS, &code);
    if (e != TV_OK) die("the next copy's stop", e);
    tv_session_close(tvs[0].session);
    e = tv_remove_host_folder(tvs[0].folder);
    if (e != TV_OK) die("the next copy's host folder", e);
    return 0;
}

struct Killed {
    std::vector<uint32_t> hosts;
    std::vector<std::string> blocks, locks;
    uint32_t pid = 0;
};

bool name_left(const std::string& name, bool mutex, const std::vector<std::u16string>& listed) {
#ifdef _WIN32
    (void)listed;
    NameClaim* claim = nullptr;
    const ClaimResult result = platform_name_claim(utf8_to_utf16(name), mutex, claim);
    platform_name_claim_release(claim);
    return result != ClaimResult::absent;
#else
    const std::u16string spelled = utf8_to_utf16(mutex ? "tvmutex." + name : name);
    for (const std::u16string& each : listed)
        if (each == spelled) return true;
    return false;
#endif
}

bool names_left(const Killed& killed) {
    std::vector<std::u16string> listed;
    platform_list_named_objects(listed);
    for (size_t i = 0; i < killed.blocks.size(); ++i)
        if (name_left(killed.blocks[i], false, listed) || name_left(killed.locks[i], true, listed))
            return true;
    return false;
}

bool starts_with(const std::u16string& text, const std::string& prefix) {
    return text.rfind(utf8_to_utf16(prefix), 0) == 0;
}

// `name` is `prefix` followed by `owner`'s id, then its end, a '-' or a '.'.
bool of_owner(const std::u16string& name, const std::string& prefix, uint32_t owner) {
    const std::u16string stem = utf8_to_utf16(prefix + std::to_string(owner));
    return name.rfind(stem, 0) == 0 &&
           (name.size() == stem.size() || name[stem.size()] == u'-' || name[stem.size()] == u'.');
}

// What is left besides names, of the copy `owner` (0: of any copy): its host folders and every
// folder set aside in the parent, and in the cache places its cache folders, their lock files,
// its owner marker and its hosts' one-off folders.
std::vector<std::string> folders_left(const std::string& parent, uint32_t owner) {
    std::vector<std::string> left;
    std::vector<std::u16string> names;
    const std::string aside = std::string(TV_HOST_FOLDER_PREFIX) + "aside-";
    if (platform_list_folder(utf8_to_utf16(parent), names)) {
        for (const std::u16string& name : names)
            if (owner == 0 || of_owner(name, TV_HOST_FOLDER_PREFIX, owner) || starts_with(name, aside))
                left.push_back(parent + "/" + utf16_to_utf8(name));
    }
    std::vector<std::u16string> places = platform_one_off_parents();
    std::u16string cache;
    if (platform_cache_parent(cache)) places.push_back(cache);
    for (const std::u16string& place : places) {
        if (!platform_list_folder(place, names)) continue;
        for (const std::u16string& name : names) {
            const bool ours = owner == 0 ? starts_with(name, TV_CACHE_FOLDER_PREFIX) ||
                                               starts_with(name, TV_ONE_OFF_FOLDER_PREFIX)
                                         : of_owner(name, TV_CACHE_FOLDER_PREFIX, owner) ||
                                               of_owner(name, TV_ONE_OFF_FOLDER_PREFIX, owner);
            if (ours) left.push_back(utf16_to_utf8(place) + "/" + utf16_to_utf8(name));
        }
    }
    return left;
}

ChildProcess* start_self(const std::u16string& self, const std::vector<std::string>& args) {
    std::vector<std::u16string> wide;
    for (const std::string& arg : args) wide.push_back(utf8_to_utf16(arg));
    ChildProcess* child = platform_spawn(self, wide, platform_current_folder(), nullptr);
    if (child == nullptr) die("starting a copy", TV_ERROR_SPAWN);
    return child;
}

Killed start_and_kill(const std::u16string& self, const std::string& shipped, const std::string& parent,
                      int tvs, const std::string& ready, uint64_t& killed_at) {
    std::error_code ignored;
    fs::remove(ready, ignored);
    ChildProcess* game = start_self(self, {"--game", shipped, parent, std::to_string(tvs), ready});
    Killed killed;
    killed.pid = platform_child_pid(game);
    for (uint32_t waited = 0; !fs::exists(ready, ignored); waited += 5) {
        if (waited > TV_READY_WAIT_MS || platform_child_wait(game, 0, nullptr)) {
            platform_child_kill(game);
            platform_child_close(game);
            die("the game never had its TVs playing", TV_ERROR_TIMEOUT);
        }
        platform_sleep_ms(5);
    }
    std::ifstream in(ready);
    uint32_t host = 0;
    std::string block, lock;
    while (in >> host >> block >> lock) {
        killed.hosts.push_back(host);
        killed.blocks.push_back(block);
        killed.locks.push_back(lock);
    }
    killed_at = bench_now_ns();
    platform_child_kill(game);
    platform_child_wait(game, TV_STOP_WAIT_MS, nullptr);
    platform_child_close(game);
    return killed;
}

bool hosts_running(std::vector<ProcessWatch*>& watches) {
    bool running = false;
    for (ProcessWatch*& watch : watches) {
        if (watch != nullptr && platform_process_ended(watch)) {
            platform_process_watch_close(watch);
            watch = nullptr;
        }
        running = running || watch != nullptr;
    }
    return running;
}

[[noreturn]] void left_over(const char* when, const std::vector<std::string>& left) {
    std::fprintf(stderr, "tv-bench-crash: %s, still left:\n", when);
    for (const std::string& each : left) std::fprintf(stderr, "  %s\n", each.c_str());
    std::exit(1);
}

// Nothing else started: the hosts' end and the names' end. What waits for the next copy is then
// taken by the clean-ups, so that the next run starts from nothing.
void alone(const std::u16string& self, const std::string& shipped, const std::string& parent, int tvs,
           const std::string& ready, BenchFigure& ended, BenchFigure& names) {
    uint64_t begin = 0;
    const Killed killed = start_and_kill(self, shipped, parent, tvs, ready, begin);
    std::vector<ProcessWatch*> watches;
    for (uint32_t host : killed.hosts) watches.push_back(platform_process_watch(host));
    double ended_ms = -1, names_ms = -1;
    while (ended_ms < 0 || names_ms < 0) {
        if (ended_ms < 0 && !hosts_running(watches)) ended_ms = ms_since(begin);
        if (names_ms < 0 && !names_left(killed)) names_ms = ms_since(begin);
        if (ms_since(begin) > TV_GONE_WAIT_MS)
            left_over(ended_ms < 0 ? "the killed game's hosts run on" : "names stay", {});
        platform_sleep_ms(1);
    }
    ended.samples.push_back(ended_ms);
    names.samples.push_back(names_ms);
    int removed = 0;
    tv_remove_stale_host_folders(parent.c_str(), &removed);
    tv_remove_stale_cache_folders(&removed);
    const std::vector<std::string> left = folders_left(parent, 0);
    if (!left.empty()) left_over("after the clean-ups", left);
}

// The next copy started at once: until nothing of the killed copy is left; once the next copy
// has ended, nothing of either may be left.
void with_next_copy(const std::u16string& self, const std::string& shipped, const std::string& parent,
                    int tvs, const std::string& ready, BenchFigure& gone, BenchFigure& run) {
    uint64_t begin = 0;
    const Killed killed = start_and_kill(self, shipped, parent, tvs, ready, begin);
    const uint64_t next_started = bench_now_ns();
    ChildProcess* next = start_self(self, {"--next", shipped, parent});
    double gone_ms = -1, run_ms = -1;
    while (gone_ms < 0 || run_ms < 0) {
        int code = -1;
        if (run_ms < 0 && platform_child_wait(next, 0, &code)) {
            run_ms = static_cast<double>(bench_now_ns() - next_started) / 1e6;
            if (code != 0) {
                platform_child_close(next);
                left_over("the next copy failed", {});
            }
        }
        if (gone_ms < 0 && !names_left(killed) && folders_left(parent, killed.pid).empty())
            gone_ms = ms_since(begin);
        if (ms_since(begin) > TV_GONE_WAIT_MS) {
            platform_child_kill(next);
            platform_child_close(next);
            left_over("the killed copy's things stay", folders_left(parent, killed.pid));
        }
        platform_sleep_ms(1);
    }
    platform_child_close(next);
    const std::vector<std::string> left = folders_left(parent, 0);
    if (!left.empty() || names_left(killed)) left_over("once the next copy had ended", left);
    gone.samples.push_back(gone_ms);
    run.samples.push_back(run_ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--game") == 0)
        return game(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    if (argc == 4 && std::strcmp(argv[1], "--next") == 0) return next_copy(argv[2], argv[3]);
    if (argc < 3 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: tv-bench-crash SHIPPED PARENT [TVS [REPETITIONS]]\n");
        return 2;
    }
    const std::string shipped = argv[1], parent = argv[2];
    const int tvs = argc > 3 ? std::atoi(argv[3]) : 4;
    const int repetitions = argc > 4 ? std::atoi(argv[4]) : 5;
    if (tvs < 1 || tvs > TV_CACHE_FOLDER_LIMIT || repetitions < 1) {
        std::fprintf(stderr, "tv-bench-crash: 1 to %d TVs and at least one repetition\n",
                     TV_CACHE_FOLDER_LIMIT);
        return 2;
    }
    const std::u16string self = platform_module_path();
    const std::string ready = (fs::path(parent).parent_path() / "tv-bench-crash-ready.txt").string();
    const std::string of = std::to_string(tvs) + " TVs";
    BenchFigure ended{"crash_hosts_ended",
                      "a game with " + of +
                          " (the scripted runtime, whose browser closes in one step) killed, nothing "
                          "else started: from the kill to the end of its last host",
                      "ms",
                      {}};
    BenchFigure names{"crash_names_gone",
                      "the same: from the kill to no block or mutex name of it left (Linux: its hosts take "
                      "them back; Windows: their last handles); its folders wait for the next copy",
                      "ms",
                      {}};
    BenchFigure gone{"crash_all_gone_next_copy",
                     "a game with " + of +
                         " killed and the next copy started at once (one TV to its first frame, then its "
                         "end): from the kill to nothing of the killed copy left (names, host folders, cache "
                         "folders, lock files, its marker), by the next copy's clean-ups and last close",
                     "ms",
                     {}};
    BenchFigure run{"next_copy_run", "that next copy's own run, from its start to its end", "ms", {}};
    for (int i = 0; i < repetitions; ++i) {
        alone(self, shipped, parent, tvs, ready, ended, names);
        with_next_copy(self, shipped, parent, tvs, ready, gone, run);
    }
    bench_print_json(stdout, "crash", {ended, names, gone, run});
    return 0;
}
