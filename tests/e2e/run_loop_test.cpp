// The run loop through the real host executable beside the scripted runtime, steered by a
// client that made a real block and mutex: a whole run from the first navigation to the close,
// the other ways a run ends, a refused pop-up, a client holding the mutex, and on Windows a
// quit message that must not end the host.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "browser/player_host.h"
#include "e2e_checks.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "support_run.h"
#include "test_paths.h"

using namespace e2e;

namespace {

// The host pushes the volume only after strictly more than 750 ms by its own tick counter. The
// journal's clock is another one, read a little after the host's tick, and a host preempted
// between the two on a loaded machine makes one gap come out short; a push per iteration, per
// paint or on a shorter interval would show gaps far below this bound.
constexpr uint64_t TV_VOLUME_GAP_MIN_MS = 700;
// The loop may be held up on a loaded machine; only a gap far beyond the interval is a fault.
constexpr uint64_t TV_VOLUME_GAP_MAX_MS = 2500;
// For what a host already running does in a few steps; only waits that include the start-up
// need the harness's longer bound.
constexpr uint32_t TV_RUNNING_TIMEOUT_MS = 30000;

std::string player_url(const std::string& id, uint32_t start, const char* lang) {
    return "https://" + utf16_to_utf8(TV_PLAYER_HOST) +
           "/patcher/mirq-compact-v1/mirq-tv-player.html?video=" + id + "&start=" + std::to_string(start) +
           "&lang=" + lang;
}

size_t journal_count(const RunFolder& run, const char* event) {
    return run.journal(event).size();
}

std::string utf8_path(const std::filesystem::path& path) {
    return utf16_to_utf8(path.u16string());
}

// The host in the loop, with its browser created and painting.
void wait_for_painting(ClientRun& client, int32_t frames = 3) {
    ASSERT_TRUE(wait_until([&] { return tv_client_frames(client.client) >= frames; }))
        << "state " << tv_client_state(client.client);
}

void stop_and_expect_exit_0(ClientRun& client) {
    tv_client_request_stop(client.client);
    HostExit exit = client.wait();
    ASSERT_TRUE(exit.ended) << "the host did not end after stop";
    EXPECT_EQ(exit.code, 0);
}

// Ended by a request with the browser running: exactly one forced close, and the loop left only
// once the runtime reported the browser closed.
void expect_one_forced_close(const std::vector<JournalEntry>& journal) {
    std::vector<JournalEntry> closes = only(journal, "close_browser");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].field(1), "1") << "force_close";
    EXPECT_EQ(count_of(journal, "try_close_browser"), 0u);
    size_t close = index_of(journal, "close_browser");
    size_t closed = index_of(journal, "on_before_close");
    size_t shutdown = index_of(journal, "shutdown");
    EXPECT_LT(close, closed);
    EXPECT_LT(closed, shutdown);
    EXPECT_EQ(count_of(journal, "on_before_close"), 1u);
}

// The block holds the last paint. `frames` counts the stored paints: all of them but those the
// client kept from the host by holding the mutex, at most `max_dropped`.
void expect_frame_is_last_paint(ClientRun& client, const std::vector<JournalEntry>& journal,
                                size_t max_dropped) {
    std::vector<uint32_t> paints = full_view_paints(journal);
    ASSERT_FALSE(paints.empty());
    int32_t frames = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(tv_client_read_frame(client.client, 1000, &frames, pixels));
    EXPECT_TRUE(pixels == scripted_frame(paints.back()))
        << "pixels hold paint " << scripted_paint_seq(pixels.data()) << ", the last paint was "
        << paints.back();
    ASSERT_GT(frames, 0);
    EXPECT_LE(static_cast<size_t>(frames), paints.size());
    EXPECT_GE(static_cast<size_t>(frames) + max_dropped, paints.size());
}

}  // namespace

TEST(RunLoop, AWholeRunPlaysNavigatesOnEachChangePushesTheVolumeAndClosesOnStop) {
    RunFolder run(Runtime::scripted);
    // Loads and the page's report take long enough for the client's polling to see each state.
    run.write_scenario(
        "load_delay 2 400\n"
        "page 600 console 1 MIRQTV_PLAYING\n");
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    SharedFrameBlock& block = client.block();
    tv_client_request_video(client.client, "Abc_123-xYz", 125, 1);
    tv_client_set_volume(client.client, 42, false);
    std::vector<int32_t> states{tv_client_state(client.client)};
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(wait_until([&] {
        const int32_t s = tv_client_state(client.client);
        if (s != states.back()) states.push_back(s);
        return s == TV_STATE_PLAYING;
    }));
    EXPECT_EQ(states,
              (std::vector<int32_t>{TV_STATE_IDLE, TV_STATE_NAVIGATING, TV_STATE_LOADED, TV_STATE_PLAYING}));

    // Frames come in, each a whole paint.
    int32_t frames = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(tv_client_read_frame(client.client, 1000, &frames, pixels));
    EXPECT_TRUE(pixels == scripted_frame(scripted_paint_seq(pixels.data())));
    ASSERT_TRUE(
        wait_until([&] { return tv_client_frames(client.client) > frames + 3; }, TV_RUNNING_TIMEOUT_MS));

    // A new video or start value alone asks for nothing.
    EXPECT_EQ(journal_count(run, "load_url"), 1u);
    char id[TV_VIDEO_BYTES] = "Zyx_987-AbC";
    std::memcpy(block.video, id, sizeof id);
    shared_store(block.start, 7u);
    platform_sleep_ms(300);
    EXPECT_EQ(journal_count(run, "load_url"), 1u) << "navigated without a change of nav_seq";

    // A lower counter is a change as well as a higher one.
    shared_store(block.nav_seq, shared_load(block.nav_seq) - 1u);
    ASSERT_TRUE(wait_until([&] { return journal_count(run, "load_url") >= 2; }, TV_RUNNING_TIMEOUT_MS));
    tv_client_set_volume(client.client, 42, true);
    tv_client_request_video(client.client, "not an id", 9, 0);
    ASSERT_TRUE(wait_until([&] { return journal_count(run, "load_url") >= 3; }, TV_RUNNING_TIMEOUT_MS));
    // Long enough for the last page to load and for a few pushes of the muted volume.
    platform_sleep_ms(1800);
    ASSERT_NO_FATAL_FAILURE(stop_and_expect_exit_0(client));

    const std::vector<JournalEntry> journal = run.journal();
    std::vector<std::string> urls;
    for (const JournalEntry& e : only(journal, "load_url")) urls.push_back(e.field(1));
    EXPECT_EQ(urls, (std::vector<std::string>{player_url("Abc_123-xYz", 125, "ro"),
                                              player_url("Zyx_987-AbC", 7, "ro"), "about:blank"}));

    // The volume goes out from the first pass with the browser, before any paint or load, then
    // about every 750 ms and never sooner, with what the block holds at each push.
    std::vector<JournalEntry> scripts = only(journal, "execute_java_script");
    ASSERT_GE(scripts.size(), 4u);
    const size_t created = index_of(journal, "on_after_created");
    const size_t first_push = index_of(journal, "execute_java_script");
    EXPECT_LT(index_of(journal, "load_url"), first_push);
    EXPECT_EQ(index_of(journal, "on_paint", created), index_of(journal, "on_paint", first_push))
        << "a paint came before the first volume push";
    EXPECT_EQ(index_of(journal, "on_load_end", created), index_of(journal, "on_load_end", first_push));
    bool muted_seen = false;
    for (size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE("push " + std::to_string(i));
        const std::string& code = scripts[i].field(1);
        if (muted_seen)
            EXPECT_EQ(code, "window.mirqVolume=0;");
        else
            EXPECT_TRUE(code == "window.mirqVolume=42;" || code == "window.mirqVolume=0;") << code;
        muted_seen = muted_seen || code == "window.mirqVolume=0;";
        EXPECT_EQ(scripts[i].field(2), "about:blank");
        EXPECT_EQ(scripts[i].field(3), "0");
        if (i == 0) continue;
        const uint64_t gap = scripts[i].ms - scripts[i - 1].ms;
        EXPECT_GE(gap, TV_VOLUME_GAP_MIN_MS);
        EXPECT_LE(gap, TV_VOLUME_GAP_MAX_MS);
    }
    EXPECT_EQ(scripts.front().field(1), "window.mirqVolume=42;");
    EXPECT_EQ(scripts.back().field(1), "window.mirqVolume=0;");

    // After the close request the loop only keeps the runtime going.
    ASSERT_NO_FATAL_FAILURE(expect_one_forced_close(journal));
    const size_t close = index_of(journal, "close_browser");
    EXPECT_EQ(index_of(journal, "load_url", close), journal.size());
    EXPECT_EQ(index_of(journal, "execute_java_script", close), journal.size());
    expect_balanced_shutdown(journal);
    // One read under the mutex while the host painted: a paint or two may have been dropped.
    expect_frame_is_last_paint(client, journal, 2);

    HostLog log = run.log();
    EXPECT_TRUE(log.well_formed) << log.problem;
    EXPECT_TRUE(in_order(log.messages, {"initializing", "browser created", "navigate requested",
                                        "main frame loaded", "MIRQTV_PLAYING", "navigate requested",
                                        "navigate requested", "browser closed", "shutdown complete"}))
        << joined(log.messages);
    std::vector<std::string> fixed;
    for (const std::string& m : log.messages)
        if (m != "main frame loaded" && m != "MIRQTV_PLAYING") fixed.push_back(m);
    EXPECT_EQ(fixed, (std::vector<std::string>{"initializing", "browser created", "navigate requested",
                                               "navigate requested", "navigate requested", "browser closed",
                                               "shutdown complete"}));
    EXPECT_FALSE(run.has_file("tv-test.json"));
    EXPECT_FALSE(run.has_file("tv-test.bgra"));
}

// The other ways out of the loop: the owner process ends, a stop comes before the browser has
// arrived, or the browser closes without being asked. Without a browser there is nothing to
// close and nothing to wait for.
TEST(RunLoop, EndsWhenTheOwnerEndsOnStopBeforeTheBrowserOrWhenTheBrowserCloses) {
    enum class End { owner, stop, browser };
    struct Row {
        const char* label;
        const char* scenario;
        End end;
        bool browser_runs;
    };
    const std::vector<Row> rows = {
        {"the owner ends while the browser runs", "", End::owner, true},
        {"the owner ends before the browser arrives", "browser arrives 1000000\n", End::owner, false},
        {"stop before the browser arrives", "browser never\n", End::stop, false},
        {"the browser closes by itself", "at 1500 close\n", End::browser, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunFolder run(Runtime::scripted);
        run.write_scenario(row.scenario);
        ClientRun client(run);
        ASSERT_TRUE(client.created());
        std::unique_ptr<Child> owner;
        if (row.end == End::owner) {
            owner = std::make_unique<Child>(test_helper_path().u16string(),
                                            std::vector<std::u16string>{u"sleep", u"120000"},
                                            run.path().u16string());
            ASSERT_NE(owner->pid(), 0u);
            shared_store(client.block().owner_pid, owner->pid());
        }
        ASSERT_TRUE(client.start());
        if (row.browser_runs) {
            ASSERT_NO_FATAL_FAILURE(wait_for_painting(client));
        } else {
            ASSERT_TRUE(wait_until([&] { return journal_count(run, "create_browser") == 1; }));
            platform_sleep_ms(300);  // the loop runs, waiting for the browser
        }
        ASSERT_FALSE(client.wait(0).ended) << "the host ended by itself";

        if (row.end == End::owner) owner->kill();
        if (row.end == End::stop) tv_client_request_stop(client.client);
        HostExit exit = client.wait();
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 0);

        const std::vector<JournalEntry> journal = run.journal();
        if (row.end == End::browser) {
            EXPECT_EQ(count_of(journal, "self_close"), 1u);
            EXPECT_EQ(count_of(journal, "close_browser"), 0u) << "closed a browser that had closed";
            EXPECT_EQ(count_of(journal, "on_before_close"), 1u);
        } else if (row.browser_runs) {
            ASSERT_NO_FATAL_FAILURE(expect_one_forced_close(journal));
        } else {
            EXPECT_EQ(count_of(journal, "on_after_created"), 0u);
            EXPECT_EQ(count_of(journal, "close_browser"), 0u);
            EXPECT_EQ(count_of(journal, "try_close_browser"), 0u);
            EXPECT_EQ(count_of(journal, "load_url"), 0u);
        }
        expect_balanced_shutdown(journal);
        HostLog log = run.log();
        EXPECT_TRUE(log.well_formed) << log.problem;
        ASSERT_FALSE(log.messages.empty());
        EXPECT_EQ(log.messages.front(), "initializing");
        EXPECT_EQ(log.messages.back(), "shutdown complete");
        EXPECT_EQ(in_order(log.messages, {"browser closed"}), row.browser_runs) << joined(log.messages);
    }
}

TEST(RunLoop, ARefusedPopUpBringsNoSecondBrowser) {
    RunFolder run(Runtime::scripted);
    run.write_scenario("at 200 popup https://example.invalid/window.html\n");
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(wait_until([&] { return journal_count(run, "on_before_popup") == 1; }));
    // A pop-up that went ahead would arrive in the runtime's next step.
    platform_sleep_ms(300);
    ASSERT_NO_FATAL_FAILURE(stop_and_expect_exit_0(client));

    const std::vector<JournalEntry> journal = run.journal();
    std::vector<JournalEntry> popups = only(journal, "on_before_popup");
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].field(0), "1") << "the pop-up was not refused";
    EXPECT_EQ(popups[0].field(3), "called");
    EXPECT_EQ(count_of(journal, "popup_allowed"), 0u);
    EXPECT_EQ(count_of(journal, "on_after_created"), 1u);
    ASSERT_NO_FATAL_FAILURE(expect_one_forced_close(journal));
    expect_balanced_shutdown(journal);
    EXPECT_EQ(run.log().messages,
              (std::vector<std::string>{"initializing", "browser created", "navigate requested",
                                        "main frame loaded", "browser closed", "shutdown complete"}));
}

TEST(RunLoop, AClientHoldingTheMutexStopsFramesUntilItLetsGo) {
    RunFolder run(Runtime::scripted);
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    ASSERT_NO_FATAL_FAILURE(wait_for_painting(client));

    const std::filesystem::path marker = run.path() / "held";
    const std::filesystem::path release = run.path() / "release";
    Child holder(
        test_helper_path().u16string(),
        {u"hold-mutex", client.client.mutex_name, u"60000", u16(utf8_path(marker)), u16(utf8_path(release))},
        run.path().u16string());
    ASSERT_NE(holder.process, nullptr);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }, TV_RUNNING_TIMEOUT_MS))
        << "the holder never held it";

    const int32_t held_frames = tv_client_frames(client.client);
    const size_t paints_before = full_view_paints(run.journal()).size();
    ASSERT_TRUE(wait_until([&] { return full_view_paints(run.journal()).size() >= paints_before + 10; },
                           TV_RUNNING_TIMEOUT_MS));
    EXPECT_EQ(tv_client_frames(client.client), held_frames)
        << "frames were stored while the client held the mutex";

    run.write_file("release", "");
    ASSERT_TRUE(holder.wait(TV_RUNNING_TIMEOUT_MS));
    EXPECT_EQ(holder.code, 0);
    const size_t paints_released = full_view_paints(run.journal()).size();
    EXPECT_TRUE(
        wait_until([&] { return tv_client_frames(client.client) > held_frames + 2; }, TV_RUNNING_TIMEOUT_MS))
        << "frames did not come back after the release";
    ASSERT_NO_FATAL_FAILURE(stop_and_expect_exit_0(client));

    const std::vector<JournalEntry> journal = run.journal();
    // Every paint after the release was stored.
    expect_frame_is_last_paint(client, journal, paints_released - static_cast<size_t>(held_frames) + 2);
    expect_balanced_shutdown(journal);
}

// A render process that dies stops the page for good: the host must say so rather than go on
// reporting "playing", and the client's next navigation must bring a new one.
TEST(RunLoop, ADeadRendererFailsTheStateAndTheNextNavigationPlaysAgain) {
    RunFolder run(Runtime::scripted);
    run.write_scenario(
        "page 200 console 1 MIRQTV_PLAYING\n"
        "at 1500 renderer_crash 3 -7\n");
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    tv_client_request_video(client.client, "Abc_123-xYz", 0, 0);
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(wait_until([&] { return tv_client_state(client.client) == TV_STATE_PLAYING; }));
    ASSERT_TRUE(wait_until([&] { return tv_client_state(client.client) == TV_STATE_FAILED; }))
        << "state " << tv_client_state(client.client);

    // Nothing paints while the renderer is gone, and nothing turns the state back by itself.
    const int32_t frames_dead = tv_client_frames(client.client);
    platform_sleep_ms(400);
    EXPECT_EQ(tv_client_state(client.client), TV_STATE_FAILED);
    EXPECT_EQ(tv_client_frames(client.client), frames_dead);

    tv_client_request_video(client.client, "Zyx_987-AbC", 3, 0);
    ASSERT_TRUE(
        wait_until([&] { return tv_client_state(client.client) == TV_STATE_PLAYING; }, TV_RUNNING_TIMEOUT_MS))
        << "state " << tv_client_state(client.client);
    ASSERT_TRUE(
        wait_until([&] { return tv_client_frames(client.client) > frames_dead + 3; }, TV_RUNNING_TIMEOUT_MS));
    ASSERT_NO_FATAL_FAILURE(stop_and_expect_exit_0(client));

    const std::vector<JournalEntry> journal = run.journal();
    std::vector<JournalEntry> ends = only(journal, "on_render_process_terminated");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].field(1), "3");
    EXPECT_EQ(ends[0].field(3), "called");
    const size_t crash = index_of(journal, "on_render_process_terminated");
    EXPECT_LT(crash, index_of(journal, "renderer_started", crash));
    EXPECT_EQ(index_of(journal, "load_url", crash), index_of(journal, "renderer_started", crash) - 1)
        << "the renderer came back without a navigation";
    ASSERT_NO_FATAL_FAILURE(expect_one_forced_close(journal));
    expect_balanced_shutdown(journal);

    HostLog log = run.log();
    EXPECT_TRUE(log.well_formed) << log.problem;
    EXPECT_TRUE(in_order(log.messages, {"browser created", "navigate requested", "MIRQTV_PLAYING",
                                        "render process terminated: out of memory (3)", "navigate requested",
                                        "main frame loaded", "MIRQTV_PLAYING", "shutdown complete"}))
        << joined(log.messages);
}

// A client that dies holding the mutex: the paint that finds it abandoned is dropped, the
// ownership it was handed goes back, and the next paint is stored. Paints come only after page
// loads here, so the test knows which paint meets the dead holder's mutex.
TEST(RunLoop, AMutexAbandonedByADeadClientCostsOneFrameAndStaysUsable) {
    RunFolder run(Runtime::scripted);
    run.write_scenario(
        "paints off\n"
        "page 100 paint 960 540\n"
        "page 300 paint 960 540\n");
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    ASSERT_NO_FATAL_FAILURE(wait_for_painting(client, 2));

    Child dying(test_helper_path().u16string(), {u"abandon-mutex", client.client.mutex_name},
                run.path().u16string());
    ASSERT_NE(dying.process, nullptr);
    ASSERT_TRUE(dying.wait(TV_RUNNING_TIMEOUT_MS));
    ASSERT_EQ(dying.code, 0) << "the helper never held the mutex";

    tv_client_request_video(client.client, "Abc_123-xYz", 0, 0);
    ASSERT_TRUE(
        wait_until([&] { return full_view_paints(run.journal()).size() >= 4; }, TV_RUNNING_TIMEOUT_MS));
    ASSERT_TRUE(wait_until([&] { return tv_client_frames(client.client) >= 3; }, TV_RUNNING_TIMEOUT_MS));
    platform_sleep_ms(200);
    EXPECT_EQ(tv_client_frames(client.client), 3) << "the paint that met the abandoned mutex was stored";

    // The mutex works for the client again, and holds the last paint.
    int32_t frames = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(tv_client_read_frame(client.client, 1000, &frames, pixels));
    EXPECT_EQ(frames, 3);
    const std::vector<uint32_t> paints = full_view_paints(run.journal());
    ASSERT_EQ(paints.size(), 4u);
    EXPECT_TRUE(pixels == scripted_frame(paints.back()))
        << "pixels hold paint " << scripted_paint_seq(pixels.data()) << ", the last paint was "
        << paints.back();
    ASSERT_NO_FATAL_FAILURE(stop_and_expect_exit_0(client));
    expect_balanced_shutdown(run.journal());
}

#if defined(_WIN32)
// WM_QUIT is dispatched like any other message: the host goes on and ends only when asked.
TEST(RunLoop, AQuitMessageDoesNotStopTheHost) {
    RunFolder run(Runtime::scripted);
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    ASSERT_NO_FATAL_FAILURE(wait_for_painting(client));

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(platform_post_quit_to_process(client.host_pid()));
        const int32_t frames = tv_client_frames(client.client);
        ASSERT_TRUE(
            wait_until([&] { return tv_client_frames(client.client) > frames + 5; }, TV_RUNNING_TIMEOUT_MS))
            << "no frames after the quit message";
        ASSERT_FALSE(client.wait(0).ended) << "the host ended after a quit message";
    }
    ASSERT_NO_FATAL_FAILURE(stop_and_expect_exit_0(client));
    const std::vector<JournalEntry> journal = run.journal();
    ASSERT_NO_FATAL_FAILURE(expect_one_forced_close(journal));
    expect_balanced_shutdown(journal);
    EXPECT_EQ(run.log().messages.back(), "shutdown complete");
}
#endif
