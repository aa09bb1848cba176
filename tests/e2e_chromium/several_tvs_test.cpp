// Several TVs of one game at once: one client process (this one) starts several hosts in one
// run folder beside the Chromium runtime, each on a block of its own, all playing the test
// clips; natively the Linux host, in the win32 build the Windows executable under Wine. Each
// host needs a browser profile of its own, which the real runtime (and this one) insists on.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chromium_run.h"
#include "clip_code.h"
#include "mirq_tv/protocol.h"
#include "platform/platform.h"
#include "support_example_game.h"
#include "test_paths.h"
#include "tv_client.h"
#ifndef _WIN32
#include "player_site.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr uint32_t TV_STATE_MS = 120000;  // several fresh Chromium profiles at once, under load
constexpr uint32_t TV_END_MS = 60000;
constexpr uint32_t TV_WATCH_MS = 4000;
// Distinct clip frames each TV must show in the watch window: far below the 24 a second of the
// clip, so that a loaded machine passes, and far above what a stuck or black TV shows.
constexpr size_t TV_LEAST_DISTINCT = 12;

// The clips served as the player server has them, and the runtime pointed at that server.
struct ClipSite {
#ifdef _WIN32
    PageServer server;
#else
    PlayerSite site;
#endif
    static std::string missing() {
#ifdef _WIN32
        if (!PageServer::missing().empty()) return PageServer::missing();
        const std::string clips = TV_E2E_CLIPS_DIR;
        if (!fs::exists(linux_path_here(clips + "/mirqclipvp9.webm")))
            return "no test clips in " + clips + " (scripts/make-clips.sh " + clips + ")";
        return {};
#else
        return PlayerSite::missing();
#endif
    }
    bool start(ChromiumRun& run) {
#ifdef _WIN32
        const std::string www = run.unix_folder() + "/www";
        start_linux_program(
            "/bin/sh", {"-c",
                        "mkdir -p \"$0/patcher/mirq-compact-v1\" && cp \"$1\"/*.html \"$1\"/*.vtt "
                        "\"$0/patcher/mirq-compact-v1/\" && ln -s \"$2\" \"$0/media\" && touch \"$0.ready\"",
                        www, TV_EXAMPLE_PLAYER_DIR, TV_E2E_CLIPS_DIR});
        if (!eventually([&] { return fs::exists(run.folder() / "www.ready"); }, 30000)) return false;
        if (!server.start(run.folder() / "www", run.folder())) return false;
        run.configure_runtime({"--host-resolver-rules=MAP " + player_host_name() +
                                   " 127.0.0.1:" + std::to_string(server.port()),
                               "--ignore-certificate-errors"});
#else
        if (!site.start(run.folder())) return false;
        run.configure_runtime(site.runtime_args());
#endif
        return true;
    }
};

// Where the run's hosts keep their cache folders (the run's private folder, see ChromiumRun).
fs::path cache_parent(const ChromiumRun& run) {
    return run.folder() / "xdg";
}

fs::path cache_folder(const ChromiumRun& run, uint32_t n) {
    std::string name = TV_CACHE_FOLDER_PREFIX + std::to_string(platform_process_id());
    if (n > 1) name += "-" + std::to_string(n);
    return cache_parent(run) / name;
}

// Whether a live host holds folder `n`: its lock cannot be had (taken here, it is let go at once).
bool folder_held(const ChromiumRun& run, uint32_t n) {
    FolderLock* lock = nullptr;
    const FolderLockResult result = platform_folder_lock(cache_folder(run, n).u16string(), lock);
    platform_folder_lock_release(lock, false);
    return result == FolderLockResult::held;
}

struct Tv {
    TvClient client;
    const char* video = "";
    std::vector<int> numbers;  // distinct clip frame numbers in the order they arrived
    std::vector<uint8_t> pixels;

    ~Tv() { tv_client_close(client); }

    // Starts the host; the clip is asked for later, by play_all.
    bool start(ChromiumRun& run, const char* clip) {
        video = clip;
        if (!tv_client_create(client, run.unique_name("block"), run.unique_name("mutex"))) return false;
        tv_client_set_volume(client, 30, false);
        return tv_client_start_host(client, run.host_path(), {}, run.folder_u16());
    }

    void read_new_frame() {
        int32_t frames = 0;
        if (!tv_client_read_frame(client, 20, &frames, pixels)) return;
        const int number = tv_clip_frame_number(pixels.data(), TV_WIDTH, TV_HEIGHT);
        if (number >= 0 && (numbers.empty() || numbers.back() != number)) numbers.push_back(number);
    }

    void stop_and_expect_clean_end() {
        tv_client_request_stop(client);
        int code = -1;
        ASSERT_TRUE(tv_client_wait_host(client, TV_END_MS, &code))
            << video << ": no end after the stop request";
        EXPECT_EQ(code, 0) << video;
    }
};

bool all_in_state(const std::vector<std::unique_ptr<Tv>>& tvs, bool playing) {
    return std::all_of(tvs.begin(), tvs.end(), [playing](const std::unique_ptr<Tv>& tv) {
        return (tv_client_state(tv->client) == TV_STATE_PLAYING) == playing;
    });
}

// Asks every TV for its clip from the start at the same moment, so that none has reached the
// clip's end (10 s) while the slowest host still starts, and waits until all of them play.
bool play_all(std::vector<std::unique_ptr<Tv>>& tvs) {
    for (auto& tv : tvs) tv_client_request_video(tv->client, tv->video, 0, 0);
    // A TV that played before leaves "playing" once its host has seen the request.
    if (!eventually([&] { return all_in_state(tvs, false); }, 10000)) return false;
    return eventually([&] { return all_in_state(tvs, true); }, TV_STATE_MS);
}

// Every TV plays at once: reads every TV's new frames for a while, then each must have shown
// rising clip frames, enough of them.
void expect_all_play(std::vector<std::unique_ptr<Tv>>& tvs) {
    for (auto& tv : tvs) tv->numbers.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TV_WATCH_MS);
    while (std::chrono::steady_clock::now() < end) {
        for (auto& tv : tvs) tv->read_new_frame();
        platform_sleep_ms(2);
    }
    for (size_t i = 0; i < tvs.size(); ++i) {
        const Tv& tv = *tvs[i];
        SCOPED_TRACE("TV " + std::to_string(i + 1) + " (" + tv.video + ")");
        EXPECT_EQ(tv_client_state(tv.client), TV_STATE_PLAYING);
        EXPECT_GE(tv.numbers.size(), TV_LEAST_DISTINCT) << "its clip hardly moved";
        // The clip may end and start again in the page's loop: only a rise within a run counts.
        size_t falls = 0;
        for (size_t k = 1; k < tv.numbers.size(); ++k) falls += tv.numbers[k] < tv.numbers[k - 1] ? 1 : 0;
        EXPECT_LE(falls, 1u) << "its clip frame numbers went back";
    }
}

#ifndef _WIN32
TEST(ChromiumSeveralTvs, FourAtOnceEachPlayTheirClipInAFolderOfTheirOwn) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!ClipSite::missing().empty()) GTEST_SKIP() << ClipSite::missing();
    ChromiumRun run;
    ClipSite site;
    ASSERT_TRUE(site.start(run));
    std::vector<std::unique_ptr<Tv>> tvs;
    for (const char* clip : {"mirqclipvp9", "mirqcliph64", "mirqclipvp9", "mirqcliph64"}) {
        tvs.push_back(std::make_unique<Tv>());
        ASSERT_TRUE(tvs.back()->start(run, clip));
    }
    ASSERT_TRUE(play_all(tvs)) << "not every TV reached playing";
    expect_all_play(tvs);
    for (uint32_t n = 1; n <= 4; ++n) EXPECT_TRUE(folder_held(run, n)) << cache_folder(run, n);
    EXPECT_FALSE(fs::exists(cache_folder(run, 5)));
    for (auto& tv : tvs) tv->stop_and_expect_clean_end();
    EXPECT_TRUE(eventually([&] { return run.processes_left().empty(); }, 20000));
}
#endif

// Two TVs at once; then one stops in order and the next host gets its folder back; one is
// killed and the next host gets its folder back. Every host plays its clip.
TEST(ChromiumSeveralTvs, TwoAtOnceAndAFolderGoesToTheNextHostWhenItsHostEnds) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!ClipSite::missing().empty()) GTEST_SKIP() << ClipSite::missing();
    ChromiumRun run;
    ClipSite site;
    ASSERT_TRUE(site.start(run));
    std::vector<std::unique_ptr<Tv>> tvs;
    for (int i = 0; i < 2; ++i) {
        tvs.push_back(std::make_unique<Tv>());
        ASSERT_TRUE(tvs.back()->start(run, "mirqclipvp9"));
    }
    ASSERT_TRUE(play_all(tvs)) << "not both TVs reached playing";
    expect_all_play(tvs);
    EXPECT_TRUE(folder_held(run, 1));
    EXPECT_TRUE(folder_held(run, 2));

    // Which host holds which folder: the first one's ends, and only that folder is free then.
    tvs[0]->stop_and_expect_clean_end();
    const uint32_t freed = folder_held(run, 1) ? 2 : 1;
    EXPECT_FALSE(folder_held(run, freed)) << "after an orderly end";
    tvs[0] = std::make_unique<Tv>();
    ASSERT_TRUE(tvs[0]->start(run, "mirqclipvp9"));
    ASSERT_TRUE(play_all(tvs)) << "the new host did not play";
    EXPECT_TRUE(folder_held(run, freed)) << "the new host took another folder";
    EXPECT_FALSE(fs::exists(cache_folder(run, 3)));

    // The second host is killed: its folder is free at once, and the next host plays in it.
    tvs[1].reset();  // closing the session kills the host
    const uint32_t killed = folder_held(run, 1) ? 2 : 1;
    EXPECT_FALSE(folder_held(run, killed)) << "after a kill";
    tvs[1] = std::make_unique<Tv>();
    ASSERT_TRUE(tvs[1]->start(run, "mirqclipvp9"));
    ASSERT_TRUE(play_all(tvs)) << "the host after the kill did not play";
    expect_all_play(tvs);
    EXPECT_TRUE(folder_held(run, 1));
    EXPECT_TRUE(folder_held(run, 2));
    EXPECT_FALSE(fs::exists(cache_folder(run, 3)));

    // One ends in order, one is killed: then the game removes both folders, the killed
    // browser's process-lock links included (under Wine a Windows program cannot remove them).
    tvs[0]->stop_and_expect_clean_end();
    tvs[1].reset();
    ASSERT_TRUE(eventually([&] { return run.processes_left().empty(); }, 20000));
    int removed = -1;
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK) << "OS error " << tv_last_os_error();
    EXPECT_EQ(removed, 2);
    EXPECT_FALSE(fs::exists(cache_folder(run, 1)));
    EXPECT_FALSE(fs::exists(cache_folder(run, 2)));
}

// The example game (examples/game/tv_game.c) in real Chromium: three TVs play the clips, all
// served by its one thread; TV 0 is switched off and on again from its host folder, the last
// TV switches to the other clip, and every TV ends in order with its own host's log to confirm
// it.
TEST(ChromiumSeveralTvs, TheExampleGamePlaysTheClipsOnThreeTvsAndRestartsOne) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!ClipSite::missing().empty()) GTEST_SKIP() << ClipSite::missing();
    ChromiumRun run;
    ClipSite site;
    ASSERT_TRUE(site.start(run));
    // The game's shipped folder: the host, the runtime and its watchdog, linked so that the
    // watchdog stays executable; the run folder itself holds the profiles and the site.
    const fs::path shipped = run.folder() / "game";
    const fs::path tvs = run.folder() / "tvs";
    fs::create_directory(shipped);
    fs::create_directory(tvs);
    for (const fs::path& file : {fs::path(run.host_path()), run.folder() / chromium_runtime_path().filename(),
                                 run.folder() / "tv-chromium-watchdog"}) {
        if (fs::exists(file)) fs::create_hard_link(file, shipped / file.filename());
    }
    const GameRun game = run_example_game(run.folder(),
                                          {u"--seconds=15", u"--switch-to=mirqcliph64", shipped.u16string(),
                                           tvs.u16string(), u"mirqclipvp9", u"mirqcliph64", u"mirqclipvp9"},
                                          nullptr, TV_STATE_MS + TV_END_MS);
    const std::string shown = "standard output:\n" + game.out + "standard error:\n" + game.err;
    ASSERT_TRUE(game.ended) << shown;
    EXPECT_EQ(game.code, 0) << shown;
    EXPECT_EQ(game.bad_summary, "");
    ASSERT_EQ(game.tvs.size(), 3u) << shown;
    for (const GameTv& tv : game.tvs) {
        SCOPED_TRACE("TV " + std::to_string(tv.tv) + " (" + tv.video + ")");
        // A second of the clip at least: far below what plays, far above a stuck TV.
        EXPECT_GE(tv.frames, 24) << shown;
        EXPECT_GE(tv.run_frames, 24) << "its last host hardly played";
        EXPECT_GE(tv.plays, 1);
        EXPECT_EQ(tv.end, TV_OK) << "an orderly end that its own log confirms";
        EXPECT_EQ(tv.reason, TV_OK);
        EXPECT_EQ(tv.text, "");
    }
    EXPECT_EQ(game.tvs[0].runs, 2) << shown;
    EXPECT_GE(game.tvs[0].plays, 2) << "the second host did not play";
    EXPECT_EQ(game.tvs[2].video, "mirqcliph64");
    EXPECT_GE(game.tvs[2].plays, 2) << "the other clip did not play";
    EXPECT_TRUE(eventually([&] { return run.processes_left().empty(); }, 20000));
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(tvs, error)) << "the host folders stay";
}

}  // namespace
