// The unchanged host executable beside the Chromium-backed runtime, rendering real pages in
// Debian's headless Chromium: the built-in test page in test mode, and player pages served
// over local HTTPS to a client that drives the host through a real block.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "chromium_run.h"
#include "clip_code.h"
#include "diag/log.h"
#include "platform/platform.h"
#include "tv_client.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t TV_START_MS = 60000;  // a host start with a fresh Chromium profile, under load
constexpr uint32_t TV_STATE_MS = 60000;
constexpr uint32_t TV_END_MS = 60000;
constexpr uint32_t TV_CLEANUP_MS = 20000;
// JPEG frames (the runtime's default) shift a flat colour by a step or two.
constexpr int TV_COLOUR_SLACK = 3;
// A stop under a console flood took 8 to 12 s while the runtime worked off its backlog; an
// orderly end takes well under a second. The bound leaves room for a loaded machine.
constexpr long long TV_FLOOD_STOP_MS = 5000;
// The share of its quiet frame rate that a clip keeps while its page chats, on both targets
// (natively 23.8 of 24 frames a second were measured).
constexpr double TV_CHAT_FRAME_SHARE = 0.8;

struct Pixel {
    uint8_t b, g, r, a;
};

Pixel pixel_at(const uint8_t* bgra, int x, int y) {
    const uint8_t* p = bgra + (static_cast<size_t>(y) * TV_WIDTH + x) * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

bool is_white(const Pixel& p) {
    return p.r >= 220 && p.g >= 220 && p.b >= 220;
}

// A player page: says it plays once loaded, keeps repainting, and reports what the host
// told it (the query of its URL, and the volume whenever it changes) in MIRQTV_ messages,
// which the host writes to its log.
const char* const TV_PLAYER_PAGE = R"html(<!doctype html>
<html><body style="margin:0;background:rgb(30,40,120);color:white;font:40px sans-serif">
<div id="tick">player</div>
<script>
console.log("MIRQTV_QUERY:" + location.search);
let shown;
let ticks = 0;
setInterval(() => {
  document.getElementById("tick").textContent = "tick " + (++ticks);
  if (window.mirqVolume !== undefined && window.mirqVolume !== shown) {
    shown = window.mirqVolume;
    console.log("MIRQTV_VOLUME:" + shown);
  }
}, 100);
window.onload = () => console.log("MIRQTV_PLAYING");
</script></body></html>)html";

// A page whose whole view is a link into a new window; the runtime's test click lands on it.
const char* const TV_POPUP_PAGE = R"html(<!doctype html>
<html><body style="margin:0;background:rgb(120,40,30)">
<a id="open" href="/other.html" target="_blank"
   style="position:fixed;left:0;top:0;width:960px;height:540px;display:block"></a>
<div id="tick" style="color:white;font:40px sans-serif">popup page</div>
<script>
let ticks = 0;
setInterval(() => { document.getElementById("tick").textContent = "tick " + (++ticks); }, 100);
window.onload = () => console.log("MIRQTV_PLAYING");
</script></body></html>)html";

// A player page that, for the video "CrashMemory", keeps every array it makes once it says it
// plays, until the renderer has no memory left and dies; for any other video it just plays.
const char* const TV_HOARDING_PAGE = R"html(<!doctype html>
<html><body style="margin:0;background:rgb(30,120,40);color:white;font:40px sans-serif">
<div id="tick">player</div>
<script>
let ticks = 0;
setInterval(() => { document.getElementById("tick").textContent = "tick " + (++ticks); }, 100);
window.onload = () => {
  console.log("MIRQTV_PLAYING");
  if (!location.search.includes("video=CrashMemory")) return;
  setTimeout(() => {
    const hoard = [];
    for (;;) hoard.push(new Array(1 << 20).fill(hoard.length));
  }, 500);
};
</script></body></html>)html";

// A player page that, once it says it plays, writes console messages as fast as it can.
const char* const TV_FLOOD_PAGE = R"html(<!doctype html>
<html><body style="margin:0;background:rgb(90,30,90)">
<script>
function flood() {
  for (let i = 0; i < 2000; i++) console.log("MIRQTV_FLOOD " + i + " " + "x".repeat(200));
  setTimeout(flood, 0);
}
window.onload = () => { console.log("MIRQTV_PLAYING"); flood(); };
</script></body></html>)html";

// A player page that plays the VP9 test clip over and over, quietly for its first seconds and
// then writing 10000 MIRQTV_ messages of 1 KB a second (600 MB a minute) for the rest of its
// life. Faster still, Chromium's own DevTools work on the messages starves its screencast,
// whatever the runtime and the host do with them: measured at 32000 a second, the frames fell
// to one a second also with the runtime dropping the messages unread.
const char* const TV_CHATTY_PAGE = R"html(<!doctype html>
<html><body style="margin:0;background:black">
<video id="v" src="/media/mirqclipvp9.webm" muted loop style="width:960px;height:540px"></video>
<script>
const line = "x".repeat(1000);
let sent = 0;
function chat() {
  for (let i = 0; i < 100; i++) console.log("MIRQTV_CHAT " + (++sent) + " " + line);
}
const video = document.getElementById("v");
video.addEventListener("playing", () => console.log("MIRQTV_PLAYING"), {once: true});
window.onload = () => { video.play(); setTimeout(() => setInterval(chat, 10), 4000); };
</script></body></html>)html";

// A player page that, once it says it plays, writes one console message of 40 MiB: past the
// runtime's bound for one DevTools message.
const char* const TV_HUGE_MESSAGE_PAGE = R"html(<!doctype html>
<html><body style="margin:0;background:rgb(120,120,30)">
<script>
window.onload = () => {
  console.log("MIRQTV_PLAYING");
  setTimeout(() => console.log("MIRQTV_HUGE " + "x".repeat(40 << 20)), 500);
};
</script></body></html>)html";

const char* const TV_PLAYER_PATH = "patcher/mirq-compact-v1/mirq-tv-player.html";

// The resolver rule that sends the player server's name to the local HTTPS server.
std::vector<std::string> player_server_args(int port) {
    return {"--host-resolver-rules=MAP " + player_host_name() + " 127.0.0.1:" + std::to_string(port),
            "--ignore-certificate-errors"};
}

// A client with its own block, and the host it started in the run folder.
struct ClientHost {
    ChromiumRun& run;
    TvClient client;
    bool started = false;

    explicit ClientHost(ChromiumRun& r) : run(r) {}
    ~ClientHost() { tv_client_close(client); }

    // Asks for `video` before the host starts: its first navigation loads that page.
    bool start(const char* video, uint32_t start_at, int32_t lang, int32_t volume) {
        if (!tv_client_create(client, run.unique_name("block"), run.unique_name("mutex"))) return false;
        tv_client_set_volume(client, volume, false);
        tv_client_request_video(client, video, start_at, lang);
        started = tv_client_start_host(client, run.host_path(), {}, run.folder_u16());
        return started;
    }

    bool reaches_state(int32_t state) {
        return eventually([&] { return tv_client_state(client) == state; }, TV_STATE_MS);
    }

    // Stop request, orderly end with exit 0, and no Chromium process left over.
    void stop_and_expect_clean_end() {
        tv_client_request_stop(client);
        int code = -1;
        ASSERT_TRUE(tv_client_wait_host(client, TV_END_MS, &code))
            << "the host did not end after the stop request";
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(run.log_has("browser closed"));
        EXPECT_TRUE(run.log_has("shutdown complete"));
        EXPECT_TRUE(eventually([&] { return run.processes_left().empty(); }, TV_CLEANUP_MS))
            << run.processes_left().size() << " Chromium processes were left behind";
    }
};

// The host's test-mode block, opened from outside while the host runs.
struct TestBlock {
    NamedMapping* mapping = nullptr;
    SharedFrameBlock* block = nullptr;
    NamedMutex* mutex = nullptr;

    ~TestBlock() {
        if (block != nullptr) platform_mapping_unmap(block, TV_BLOCK_SIZE);
        platform_mapping_close(mapping);
        platform_mutex_close(mutex);
    }

    bool open(const std::u16string& mapping_name, const std::u16string& mutex_name) {
        mapping = platform_mapping_open(mapping_name);
        if (mapping == nullptr) return false;
        block = static_cast<SharedFrameBlock*>(platform_mapping_map(mapping, TV_BLOCK_SIZE));
        mutex = platform_mutex_create_or_open(mutex_name);
        return block != nullptr && mutex != nullptr;
    }

    // The red component of one background pixel, read under the block's mutex.
    bool background_red(uint8_t& red) {
        const LockResult locked = platform_mutex_lock(mutex, 200);
        if (locked != LockResult::acquired && locked != LockResult::abandoned) return false;
        red = pixel_at(block->pixels, 900, 500).r;
        platform_mutex_unlock(mutex);
        return true;
    }
};

#ifdef _WIN32
// The relay's frame file, as the runtime's trace names it (a Unix path); empty when it does not.
std::string relay_frame_file(const ChromiumRun& run) {
    const std::string trace = run.read_file("runtime-trace.log");
    static const std::string mark = "frames in ";
    const size_t at = trace.find(mark);
    if (at == std::string::npos) return {};
    std::string path = trace.substr(at + mark.size(), trace.find('\n', at) - at - mark.size());
    if (!path.empty() && path.back() == '\r') path.pop_back();  // the trace is a Windows text file
    return path;
}
#endif

}  // namespace

TEST(ChromiumHost, TestModeRendersTheBuiltInPage) {
    TV_SKIP_WITHOUT_CHROMIUM();
    ChromiumRun run;
    run.configure_runtime({}, {"TV_CHROMIUM_STATS=" + (run.folder() / "runtime-stats.json").string()});
    std::u16string mapping;
    std::u16string mutex;
    ChildProcess* host = run.start_test_mode_host(u"--test", &mapping, &mutex);
    ASSERT_NE(host, nullptr);

    // While it runs: the page's script changes the red component every 100 ms, and that
    // shows in the frames the host copies.
    TestBlock block;
    ASSERT_TRUE(eventually([&] { return block.open(mapping, mutex); }, TV_START_MS))
        << "the host made no block";
    EXPECT_TRUE(eventually([&] { return shared_load(block.block->frames) > 0; }, TV_START_MS))
        << "no frame arrived";
    std::set<uint8_t> reds;
    eventually(
        [&] {
            uint8_t red = 0;
            if (block.background_red(red)) reds.insert(red);
            return reds.size() >= 3;
        },
        5000);
    EXPECT_GE(reds.size(), 3u) << "the picture did not change between frames";
    EXPECT_FALSE(run.processes_left().empty()) << "no Chromium process is to be seen while the host runs";

    int code = -1;
    ASSERT_TRUE(platform_child_wait(host, TV_END_MS, &code)) << "test mode did not end by itself";
    platform_child_close(host);
    EXPECT_EQ(code, 0);

    const nlohmann::json summary = nlohmann::json::parse(run.read_file("tv-test.json"), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << run.read_file("tv-test.json");
    EXPECT_GE(summary["frames"].get<int>(), 50);
    EXPECT_GE(summary["state"].get<int>(), TV_STATE_LOADED);
    EXPECT_EQ(summary["width"].get<int>(), TV_WIDTH);
    EXPECT_EQ(summary["height"].get<int>(), TV_HEIGHT);

    // The saved frame: green everywhere but for the white words at the top left.
    const std::string frame = run.read_file("tv-test.bgra");
    ASSERT_EQ(frame.size(), TV_FRAME_BYTES);
    const auto* pixels = reinterpret_cast<const uint8_t*>(frame.data());
    for (const auto& [x, y] : {std::pair{900, 500}, {480, 300}, {10, 530}, {950, 10}}) {
        const Pixel p = pixel_at(pixels, x, y);
        EXPECT_NEAR(p.g, 160, TV_COLOUR_SLACK) << "at " << x << "," << y;
        EXPECT_NEAR(p.b, 80, TV_COLOUR_SLACK) << "at " << x << "," << y;
        EXPECT_EQ(p.a, 255) << "at " << x << "," << y;
    }
    int white_top_left = 0;
    int white_elsewhere = 0;
    for (int y = 0; y < TV_HEIGHT; ++y) {
        for (int x = 0; x < TV_WIDTH; ++x) {
            const bool in_text = x < 480 && y < 80;
            if (is_white(pixel_at(pixels, x, y))) ++(in_text ? white_top_left : white_elsewhere);
        }
    }
    EXPECT_GT(white_top_left, 1000) << "no white text at the top left";
    EXPECT_EQ(white_elsewhere, 0);

    EXPECT_EQ(run.log_count("browser created"), 1);
    EXPECT_TRUE(eventually([&] { return run.processes_left().empty(); }, TV_CLEANUP_MS))
        << run.processes_left().size() << " Chromium processes were left behind";

    // The runtime's own account: every frame the block counted was painted, after being
    // decoded; nothing was painted that Chromium did not send and the runtime acknowledge.
    const nlohmann::json stats = nlohmann::json::parse(run.read_file("runtime-stats.json"), nullptr, false);
    ASSERT_TRUE(stats.is_object()) << run.read_file("runtime-stats.json");
    EXPECT_EQ(stats["painted_frames"].get<int>(), summary["frames"].get<int>());
    EXPECT_GE(stats["decoded_frames"].get<int>(), stats["painted_frames"].get<int>());
    EXPECT_GE(stats["acked_frames"].get<int>(), stats["decoded_frames"].get<int>());
    EXPECT_GE(stats["screencast_frames"].get<int>(), stats["acked_frames"].get<int>());
    EXPECT_GT(stats["chromium_pid"].get<int>(), 0);
    for (const char* time : {"transport_us", "paint_us"}) EXPECT_GT(stats[time].get<long long>(), 0) << time;
        // Through the relay the frames are decoded on the Linux side, never on the host's thread.
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    const bool relayed = stats["transport"] == "relay";
    EXPECT_EQ(relayed, windows) << "the Windows build relays by default, the native one does not";
    for (const char* time : {"base64_us", "decode_us"})
        EXPECT_EQ(stats[time].get<long long>() > 0, !relayed) << time;
    EXPECT_EQ(stats["relay_decode_us"].get<long long>() > 0, relayed);
    // The host thread's account, which tells the host's own share from the runtime's: its calls
    // into the runtime lie within its life, their CPU time within its CPU time.
    const long long life = stats["life_us"].get<long long>();
    const long long pump = stats["pump_us"].get<long long>();
    const long long thread_cpu = stats["thread_cpu_us"].get<long long>();
    const long long pump_cpu = stats["pump_cpu_us"].get<long long>();
    EXPECT_GT(pump, stats["paint_us"].get<long long>());
    EXPECT_LT(pump, life);
    EXPECT_GE(thread_cpu, 0);
    EXPECT_LE(thread_cpu, life);
#ifdef _WIN32
    EXPECT_EQ(pump_cpu, -1) << "under Wine the thread's clock is read at the start and end only";
#else
    EXPECT_GT(pump_cpu, 0);
    EXPECT_LE(pump_cpu, thread_cpu);
#endif
#ifdef _WIN32
    const std::string frame_file = relay_frame_file(run);
    ASSERT_FALSE(frame_file.empty()) << "the trace names no frame file";
    EXPECT_FALSE(fs::exists(linux_path_here(frame_file))) << frame_file << " outlived the run";
#endif
}

TEST(ChromiumHost, PlayerPageOverHttpsPlaysAndHearsTheVolume) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!PageServer::missing().empty()) GTEST_SKIP() << PageServer::missing();
    ChromiumRun run;
    write_text(run.folder() / "www" / TV_PLAYER_PATH, TV_PLAYER_PAGE);
    PageServer server;
    ASSERT_TRUE(server.start(run.folder() / "www", run.folder()));
    run.configure_runtime(player_server_args(server.port()));

    ClientHost host(run);
    ASSERT_TRUE(host.start("tvSample001", 42, 1, 65));
    ASSERT_TRUE(host.reaches_state(TV_STATE_PLAYING)) << "state " << tv_client_state(host.client);
    // The page got the URL the host built, and the volume the client set.
    EXPECT_TRUE(run.log_has("MIRQTV_QUERY:?video=tvSample001&start=42&lang=ro"));
    EXPECT_TRUE(eventually([&] { return run.log_has("MIRQTV_VOLUME:65"); }, TV_STATE_MS));
    tv_client_set_volume(host.client, 65, true);
    EXPECT_TRUE(eventually([&] { return run.log_has("MIRQTV_VOLUME:0"); }, TV_STATE_MS))
        << "mute did not arrive";
    EXPECT_TRUE(eventually([&] { return tv_client_frames(host.client) >= 5; }, TV_STATE_MS));
    // The load end that follows the page's own report does not lower the state.
    EXPECT_TRUE(run.log_has("main frame loaded"));
    EXPECT_EQ(tv_client_state(host.client), TV_STATE_PLAYING);

    // What the client reads is the page: its blue background.
    int32_t frames = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(tv_client_read_frame(host.client, 1000, &frames, pixels));
    const Pixel p = pixel_at(pixels.data(), 900, 500);
    EXPECT_NEAR(p.r, 30, TV_COLOUR_SLACK);
    EXPECT_NEAR(p.g, 40, TV_COLOUR_SLACK);
    EXPECT_NEAR(p.b, 120, TV_COLOUR_SLACK);

    EXPECT_FALSE(run.processes_left().empty()) << "no Chromium process is to be seen while the host runs";
    host.stop_and_expect_clean_end();
}

struct FailedLoadCase {
    const char* name;
    bool serve_the_server;  // map the player server's name to a local server without the page
    const char* reason;     // what tv_session_last_reason gives the game
};

void PrintTo(const FailedLoadCase& c, std::ostream* out) {
    *out << c.name;
}

class ChromiumFailedLoad : public ::testing::TestWithParam<FailedLoadCase> {};

TEST_P(ChromiumFailedLoad, EndsInTheFailedState) {
    TV_SKIP_WITHOUT_CHROMIUM();
    const FailedLoadCase& c = GetParam();
    if (c.serve_the_server && !PageServer::missing().empty()) GTEST_SKIP() << PageServer::missing();
    ChromiumRun run;
    PageServer server;
    if (c.serve_the_server) {
        fs::create_directories(run.folder() / "www");
        ASSERT_TRUE(server.start(run.folder() / "www", run.folder()));
        run.configure_runtime(player_server_args(server.port()));
    }

    ClientHost host(run);
    ASSERT_TRUE(host.start("tvSample001", 0, 0, 30));
    ASSERT_TRUE(host.reaches_state(TV_STATE_FAILED)) << "state " << tv_client_state(host.client);
    // Chromium's own error page, which follows a failed load, is no successful load.
    EXPECT_TRUE(eventually([&] { return tv_client_frames(host.client) > 0; }, TV_STATE_MS));
    EXPECT_EQ(tv_client_state(host.client), TV_STATE_FAILED);
    // The reason comes from the host's log once the host has ended: stop the TV, then ask.
    host.stop_and_expect_clean_end();
    char reason[256] = "x";
    EXPECT_EQ(tv_session_last_reason(host.client.session, reason, sizeof reason), TV_OK);
    EXPECT_STREQ(reason, c.reason);
}

// A page that loads with an error status is no failed load to the browser; the game learns of
// either the same way, and no status is claimed.
INSTANTIATE_TEST_SUITE_P(
    Pages, ChromiumFailedLoad,
    ::testing::Values(
        FailedLoadCase{"NotFound404", true, "the page could not be loaded, or its server refused it"},
        FailedLoadCase{"UnreachableServer", false, "the page could not be loaded, or its server refused it"}),
    [](const ::testing::TestParamInfo<FailedLoadCase>& info) { return info.param.name; });

TEST(ChromiumHost, PopUpFromAUserGestureGetsNoSecondBrowser) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!PageServer::missing().empty()) GTEST_SKIP() << PageServer::missing();
    ChromiumRun run;
    write_text(run.folder() / "www" / TV_PLAYER_PATH, TV_POPUP_PAGE);
    write_text(run.folder() / "www" / "other.html", "<!doctype html><body>a pop-up</body>");
    PageServer server;
    ASSERT_TRUE(server.start(run.folder() / "www", run.folder()));
    // The runtime clicks into the page after each load: a real user gesture on the link.
    run.configure_runtime(player_server_args(server.port()), {"TV_CHROMIUM_CLICK_AFTER_LOAD=480,270"});

    ClientHost host(run);
    ASSERT_TRUE(host.start("tvSample001", 0, 0, 30));
    ASSERT_TRUE(host.reaches_state(TV_STATE_PLAYING)) << "state " << tv_client_state(host.client);
    ASSERT_TRUE(
        eventually([&] { return run.read_file("runtime-trace.log").find("gesture 1") != std::string::npos; },
                   TV_STATE_MS))
        << "the click opened no pop-up, so there was nothing to refuse";
    // The page goes on painting in the one browser the host has.
    const int32_t frames_at_popup = tv_client_frames(host.client);
    EXPECT_TRUE(eventually([&] { return tv_client_frames(host.client) >= frames_at_popup + 5; }, TV_STATE_MS))
        << "frames stopped after the pop-up";
    EXPECT_EQ(run.log_count("browser created"), 1);
    EXPECT_EQ(tv_client_state(host.client), TV_STATE_PLAYING);
    host.stop_and_expect_clean_end();
}

// A renderer that runs out of memory dies for real: the host reports the failure instead of
// "playing", and the client's next navigation gets a new renderer that plays.
TEST(ChromiumHost, ARendererOutOfMemoryFailsAndTheNextNavigationPlaysAgain) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!PageServer::missing().empty()) GTEST_SKIP() << PageServer::missing();
    ChromiumRun run;
    write_text(run.folder() / "www" / TV_PLAYER_PATH, TV_HOARDING_PAGE);
    PageServer server;
    ASSERT_TRUE(server.start(run.folder() / "www", run.folder()));
    // A small script heap, so that the page exhausts it in a moment and takes little memory.
    std::vector<std::string> args = player_server_args(server.port());
    args.push_back("--js-flags=--max-old-space-size=64");
    run.configure_runtime(args);

    ClientHost host(run);
    ASSERT_TRUE(host.start("CrashMemory", 0, 0, 30));
    ASSERT_TRUE(host.reaches_state(TV_STATE_PLAYING)) << "state " << tv_client_state(host.client);
    ASSERT_TRUE(host.reaches_state(TV_STATE_FAILED)) << "state " << tv_client_state(host.client);
    int terminations = 0;
    for (const std::string& message : run.log_messages())
        terminations += message.rfind("render process terminated: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(terminations, 1);

    const int32_t frames_dead = tv_client_frames(host.client);
    tv_client_request_video(host.client, "tvSample001", 0, 0);
    ASSERT_TRUE(host.reaches_state(TV_STATE_PLAYING)) << "state " << tv_client_state(host.client);
    EXPECT_TRUE(eventually([&] { return tv_client_frames(host.client) >= frames_dead + 5; }, TV_STATE_MS))
        << "no frames from the new renderer";
    int32_t frames = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(tv_client_read_frame(host.client, 1000, &frames, pixels));
    const Pixel p = pixel_at(pixels.data(), 900, 500);
    // The page's green, give or take what a lossy frame format does to a flat colour.
    EXPECT_NEAR(p.r, 30, 3);
    EXPECT_NEAR(p.g, 120, 3);
    EXPECT_NEAR(p.b, 40, 3);
    EXPECT_EQ(run.log_count("browser created"), 1);
    host.stop_and_expect_clean_end();
}

// However fast the page writes to its console, a stop ends the run promptly: the runtime's
// backlog of messages neither holds up the host's loop nor the browser's close.
TEST(ChromiumHost, AConsoleFloodDoesNotHoldUpTheStop) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!PageServer::missing().empty()) GTEST_SKIP() << PageServer::missing();
    ChromiumRun run;
    write_text(run.folder() / "www" / TV_PLAYER_PATH, TV_FLOOD_PAGE);
    PageServer server;
    ASSERT_TRUE(server.start(run.folder() / "www", run.folder()));
    run.configure_runtime(player_server_args(server.port()));

    ClientHost host(run);
    ASSERT_TRUE(host.start("tvSample001", 0, 0, 30));
    ASSERT_TRUE(host.reaches_state(TV_STATE_PLAYING)) << "state " << tv_client_state(host.client);
    // The backlog builds up until the flood has filled the run's log (a sanitizer's build of
    // the stand-in takes far longer to read the flood than a plain one).
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ASSERT_TRUE(eventually([&] { return run.log_has(TV_LOG_LIMIT_MESSAGE); }, TV_END_MS));
    const auto stop = std::chrono::steady_clock::now();
    tv_client_request_stop(host.client);
    int code = -1;
    ASSERT_TRUE(tv_client_wait_host(host.client, TV_END_MS, &code));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stop)
            .count();
    EXPECT_EQ(code, 0);
    EXPECT_LT(took, TV_FLOOD_STOP_MS) << "the run took this long to end after the stop";
    // The flood filled the run's log long before the stop, so "browser closed" went with the
    // flood's own lines; the shutdown's line still came.
    EXPECT_TRUE(run.log_has(TV_LOG_LIMIT_MESSAGE));
    EXPECT_TRUE(run.log_has("shutdown complete"));
    EXPECT_TRUE(eventually([&] { return run.processes_left().empty(); }, TV_CLEANUP_MS));
}

// A page that writes to its console as fast as it can neither fills the disk nor starves the
// frames: the run's log stays within its bound, and the block gets frames at nearly the rate of
// the page's quiet seconds.
TEST(ChromiumHost, AChattyPageKeepsTheLogBoundedAndTheFramesComing) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!PageServer::missing().empty()) GTEST_SKIP() << PageServer::missing();
    const std::string clips = TV_E2E_CLIPS_DIR;
#ifdef _WIN32
    if (!fs::exists(linux_path_here(clips + "/mirqclipvp9.webm")))
        GTEST_SKIP() << "no test clips in " << clips << " (scripts/make-clips.sh " << clips << ")";
#else
    if (!fs::exists(clips + "/mirqclipvp9.webm"))
        GTEST_SKIP() << "no test clips in " << clips << " (scripts/make-clips.sh " << clips << ")";
#endif
    ChromiumRun run;
    write_text(run.folder() / "www" / TV_PLAYER_PATH, TV_CHATTY_PAGE);
#ifdef _WIN32
    start_linux_program("/bin/sh", {"-c", "ln -s \"$1\" \"$0/media\" && touch \"$0.ready\"",
                                    run.unix_folder() + "/www", clips});
    ASSERT_TRUE(eventually([&] { return fs::exists(run.folder() / "www.ready"); }, 30000));
#else
    fs::create_directory_symlink(clips, run.folder() / "www" / "media");
#endif
    PageServer server;
    ASSERT_TRUE(server.start(run.folder() / "www", run.folder()));
    run.configure_runtime(player_server_args(server.port()),
                          {"TV_CHROMIUM_STATS=" + (run.folder() / "runtime-stats.json").string()});

    ClientHost host(run);
    ASSERT_TRUE(host.start("tvSample001", 0, 0, 30));
    ASSERT_TRUE(host.reaches_state(TV_STATE_PLAYING)) << "state " << tv_client_state(host.client);
    const auto playing = std::chrono::steady_clock::now();
    auto frames_at = [&](int ms) {
        std::this_thread::sleep_until(playing + std::chrono::milliseconds(ms));
        return tv_client_frames(host.client);
    };
    // The page chats from 4 s on; its quiet frames are counted before, its chatty ones after the
    // first second of chat.
    const int32_t quiet_from = frames_at(500);
    const int32_t quiet_to = frames_at(3500);
    const int32_t chat_from = frames_at(5000);
    const int32_t chat_to = frames_at(15000);
    const double quiet_rate = (quiet_to - quiet_from) / 3.0;
    const double chat_rate = (chat_to - chat_from) / 10.0;
    EXPECT_GT(quiet_rate, 20.0) << "the clip did not play at its rate before the chat";
#ifndef __SANITIZE_ADDRESS__
    // Under the sanitizers the stand-in's own reading of 10,000 DevTools messages a second (an
    // unoptimised, instrumented JSON parser on the host's thread) takes the thread: the frames'
    // rate is the plain builds' to show, natively and under Wine. The bound holds in every build.
    EXPECT_GE(chat_rate, TV_CHAT_FRAME_SHARE * quiet_rate)
        << "frames per second: " << quiet_rate << " quiet, " << chat_rate << " while the page chatted";
#else
    (void)chat_rate;
#endif
    EXPECT_EQ(tv_client_state(host.client), TV_STATE_PLAYING);
    tv_client_request_stop(host.client);
    int code = -1;
    ASSERT_TRUE(tv_client_wait_host(host.client, TV_END_MS, &code));
    EXPECT_EQ(code, 0);

    // The page said far more than the bound (how much more is the build's speed: a sanitizer's
    // build of the stand-in reads fewer of its messages); the log holds the bound, the line that
    // says so, and the run's orderly end.
    const nlohmann::json stats = nlohmann::json::parse(run.read_file("runtime-stats.json"), nullptr, false);
    ASSERT_TRUE(stats.is_object()) << run.read_file("runtime-stats.json");
    EXPECT_GT(stats["console_messages"].get<long long>() * 1000,
              2 * static_cast<long long>(TV_LOG_RUN_BYTES));
    const std::vector<std::string> messages = run.log_messages();
    const std::string log = run.read_file("mirq-tv-host.log");
    // On Windows each line end adds its CR to the bound's count.
    EXPECT_LE(log.size(), TV_LOG_RUN_BYTES + messages.size() + 256);
    EXPECT_EQ(run.log_count(TV_LOG_LIMIT_MESSAGE), 1);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "shutdown complete");
    EXPECT_EQ(messages[messages.size() - 2], TV_LOG_LIMIT_MESSAGE);
    EXPECT_TRUE(eventually([&] { return run.processes_left().empty(); }, TV_CLEANUP_MS));
}

// One DevTools message past the runtime's bound ends the connection as a lost Chromium would,
// over each transport: the state that said playing becomes failed, and a stop still ends the
// run in order.
TEST(ChromiumHost, AMessageOverTheBoundIsALostChromium) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!PageServer::missing().empty()) GTEST_SKIP() << PageServer::missing();
#ifdef _WIN32
    const char* const transports[] = {"relay", "websocket"};
#else
    const char* const transports[] = {"pipe", "websocket"};
#endif
    for (const char* transport : transports) {
        SCOPED_TRACE(transport);
        ChromiumRun run;
        write_text(run.folder() / "www" / TV_PLAYER_PATH, TV_HUGE_MESSAGE_PAGE);
        PageServer server;
        ASSERT_TRUE(server.start(run.folder() / "www", run.folder()));
        run.configure_runtime(player_server_args(server.port()),
                              {std::string("TV_CHROMIUM_TRANSPORT=") + transport});
        ClientHost host(run);
        ASSERT_TRUE(host.start("tvSample001", 0, 0, 30));
        ASSERT_TRUE(host.reaches_state(TV_STATE_PLAYING)) << "state " << tv_client_state(host.client);
        ASSERT_TRUE(host.reaches_state(TV_STATE_FAILED)) << "state " << tv_client_state(host.client);
        EXPECT_TRUE(eventually(
            [&] {
                for (const std::string& message : run.log_messages())
                    if (message.rfind("render process terminated: ", 0) == 0) return true;
                return false;
            },
            TV_STATE_MS));
        for (const std::string& message : run.log_messages())
            EXPECT_EQ(message.find("MIRQTV_HUGE"), std::string::npos) << "the message reached the host";
        host.stop_and_expect_clean_end();
    }
}

TEST(ChromiumHost, KilledHostLeavesNoChromiumBehind) {
    TV_SKIP_WITHOUT_CHROMIUM();
    ChromiumRun run;
    ClientHost host(run);
    ASSERT_TRUE(host.start("tvSample001", 0, 0, 30));
    ASSERT_TRUE(host.reaches_state(TV_STATE_FAILED)) << "state " << tv_client_state(host.client);
    ASSERT_FALSE(run.processes_left().empty()) << "no Chromium process is to be seen while the host runs";
    tv_client_close(host.client);  // kills the host: it never reaches cef_shutdown
    EXPECT_TRUE(eventually([&] { return run.processes_left().empty(); }, TV_CLEANUP_MS))
        << run.processes_left().size() << " Chromium processes outlived the killed host";
#ifdef _WIN32
    const std::string frame_file = relay_frame_file(run);
    ASSERT_FALSE(frame_file.empty()) << "the trace names no frame file";
    EXPECT_FALSE(fs::exists(linux_path_here(frame_file))) << frame_file << " outlived the killed host";
#endif
}

// Chromium dying as a whole (natively its processes, under Wine the watchdog with them): to the
// host the page's render process has gone, and every later navigation fails; a stop still ends
// the run in order.
TEST(ChromiumHost, AChromiumThatDiesFailsTheStateAndEveryLaterNavigation) {
    TV_SKIP_WITHOUT_CHROMIUM();
    ChromiumRun run;
    ClientHost host(run);
    ASSERT_TRUE(host.start("not-an-id", 0, 0, 30));  // about:blank, no server needed
    ASSERT_TRUE(host.reaches_state(TV_STATE_LOADED)) << "state " << tv_client_state(host.client);
    ASSERT_FALSE(run.processes_left().empty()) << "no Chromium process is to be seen while the host runs";
    run.kill_chromium();
    ASSERT_TRUE(host.reaches_state(TV_STATE_FAILED)) << "state " << tv_client_state(host.client);
    auto terminations = [&] {
        int n = 0;
        for (const std::string& message : run.log_messages())
            n += message.rfind("render process terminated: ", 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(eventually([&] { return terminations() >= 1; }, TV_STATE_MS));

    const int failed_before = run.log_count("frame load failed");
    tv_client_request_video(host.client, "not-an-id", 0, 0);
    EXPECT_TRUE(
        eventually([&] { return run.log_count("frame load failed") == failed_before + 1; }, TV_STATE_MS))
        << "a navigation after Chromium's end did not fail";
    EXPECT_EQ(run.log_count("navigate requested"), 2);
    EXPECT_EQ(tv_client_state(host.client), TV_STATE_FAILED);
    host.stop_and_expect_clean_end();
}

#ifdef _WIN32
// Whoever can reach the relay's frame file (its name is gone once the runtime has mapped it, but
// Wine's server still holds it open) can shrink it or write over it while a page plays. The
// runtime takes that for a lost Chromium, as a killed one: the state becomes failed, the host
// neither ends by a fault nor shows what the file no longer holds, and a stop ends the run in
// order.
TEST(ChromiumHost, ARelayFrameFileChangedUnderTheRuntimeIsALostChromium) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!PageServer::missing().empty()) GTEST_SKIP() << PageServer::missing();
    struct Row {
        const char* name;
        const char* change;  // a shell command on "$f", a path that opens the frame file
    };
    const Row rows[] = {
        {"shrunk to its header", "truncate -s 4096 \"$f\""},
        {"overwritten with nonsense", "head -c 8192 /dev/urandom | dd of=\"$f\" conv=notrunc status=none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChromiumRun run;
        write_text(run.folder() / "www" / TV_PLAYER_PATH, TV_PLAYER_PAGE);
        PageServer server;
        ASSERT_TRUE(server.start(run.folder() / "www", run.folder()));
        run.configure_runtime(player_server_args(server.port()));
        ClientHost host(run);
        ASSERT_TRUE(host.start("tvSample001", 0, 0, 30));
        ASSERT_TRUE(host.reaches_state(TV_STATE_PLAYING)) << "state " << tv_client_state(host.client);
        ASSERT_TRUE(eventually([&] { return tv_client_frames(host.client) >= 3; }, TV_STATE_MS));
        const std::string frame_file = relay_frame_file(run);
        ASSERT_FALSE(frame_file.empty()) << "the trace names no frame file";
        const std::string marker = run.chromium_path_of(run.folder() / "changed.txt");
        start_linux_program("/bin/sh",
                            {"-c",
                             "for f in /proc/[0-9]*/fd/*; do case \"$(readlink \"$f\" 2>/dev/null)\" in "
                             "\"$0\"*) " +
                                 std::string(row.change) +
                                 " && echo changed > \"$1\" && exit 0;; esac; done; echo none > \"$1\"",
                             frame_file, marker});
        ASSERT_TRUE(eventually([&] { return !run.read_file("changed.txt").empty(); }, TV_STATE_MS));
        if (run.read_file("changed.txt") != "changed\n")
            GTEST_SKIP() << "no process here holds " << frame_file;
        ASSERT_TRUE(host.reaches_state(TV_STATE_FAILED)) << "state " << tv_client_state(host.client);
        EXPECT_TRUE(run.log_has("render process terminated: abnormal termination (0)"));
        host.stop_and_expect_clean_end();
    }
}

// The watchdog (and with it the relay) killed while the page runs: Chromium goes with it and
// leaves its process lock in the profile, which the Windows side can neither see nor remove.
// The runtime has it removed, so that the game's cache folder goes once the host has ended: at
// the close of the game's last session, and nothing is left for its own clean-up.
TEST(ChromiumHost, ALostWatchdogLeavesNoProcessLockInTheProfile) {
    TV_SKIP_WITHOUT_CHROMIUM();
    ChromiumRun run;
    {
        ClientHost host(run);
        ASSERT_TRUE(host.start("not-an-id", 0, 0, 30));  // about:blank, no server needed
        ASSERT_TRUE(host.reaches_state(TV_STATE_LOADED)) << "state " << tv_client_state(host.client);
        const int watchdog = run.watchdog_pid();
        ASSERT_GT(watchdog, 0) << "no watchdog is to be seen";
        start_linux_program("/bin/kill", {"-9", std::to_string(watchdog)});
        ASSERT_TRUE(host.reaches_state(TV_STATE_FAILED)) << "state " << tv_client_state(host.client);
        host.stop_and_expect_clean_end();
    }
    EXPECT_FALSE(
        fs::exists(run.folder() / "xdg" / (TV_CACHE_FOLDER_PREFIX + std::to_string(platform_process_id()))));
    int removed = -1;
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK) << "OS error " << tv_last_os_error();
    EXPECT_EQ(removed, 0);
}
#endif

// Needs no Chromium: the runtime is pointed at one that does not exist.
TEST(ChromiumHost, MissingChromiumEndsWithExit27) {
    ChromiumRun run;
    run.configure_runtime({}, {"TV_CHROMIUM_PATH=" + (run.folder() / "no-such-chromium").string()});
    ChildProcess* host = run.start_test_mode_host();
    ASSERT_NE(host, nullptr);
    int code = -1;
    ASSERT_TRUE(platform_child_wait(host, TV_END_MS, &code));
    platform_child_close(host);
    EXPECT_EQ(code, 27);
    const std::vector<std::string> log = run.log_messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "CEF initialize failed");
    EXPECT_FALSE(fs::exists(run.folder() / "tv-test.json"));
}

#ifdef _WIN32
// The Windows executable under Wine and the Linux host, each beside its own build of the
// runtime, run test mode on the same page: the same states, log lines and result files.
// The Linux host is the native preset's build beside this one (TV_E2E_NATIVE_BUILD).
TEST(ChromiumHost, BothHostsGiveTheSameResults) {
    TV_SKIP_WITHOUT_CHROMIUM();
    const std::string native_build = TV_E2E_NATIVE_BUILD;
    const std::string native_host = native_build + "/bin/mirq-tv-host";
    const std::string native_runtime = native_build + "/runtimes/chromium/libcef.so";
    if (!fs::exists(linux_path_here(native_host)) || !fs::exists(linux_path_here(native_runtime)))
        GTEST_SKIP() << "no native build at " << native_build << " (cmake --build --preset native)";

    ChromiumRun windows_run;
    ChromiumRun linux_run;
    ChildProcess* windows_host = windows_run.start_test_mode_host();
    ASSERT_NE(windows_host, nullptr);
    // The Linux host starts detached from here; it says when it is done in "exit-code".
    const std::string folder = linux_run.unix_folder();
    start_linux_program(
        "/bin/sh",
        {"-c",
         "cd \"$0\" && cp \"$1\" . && cp \"$2\" . && mkdir -m 700 -p xdg && XDG_RUNTIME_DIR=\"$0/xdg\" "
         "TV_CHROMIUM_TRACE=\"$0/runtime-trace.log\" TV_CHROMIUM_OUTPUT=\"$0/chromium-output.log\" "
         "./mirq-tv-host --test --mapping=\"$3\" --mutex=\"$4\"; echo $? > exit-code.part && mv "
         "exit-code.part "
         "exit-code",
         folder, native_host, native_runtime,
         "tv-chromium-linux-block-" + std::to_string(platform_process_id()),
         "tv-chromium-linux-mutex-" + std::to_string(platform_process_id())});

    int code = -1;
    ASSERT_TRUE(platform_child_wait(windows_host, TV_END_MS, &code)) << "the Windows host did not end";
    platform_child_close(windows_host);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(linux_run.folder() / "exit-code"); }, TV_END_MS))
        << "the Linux host did not end";
    EXPECT_EQ(std::atoi(linux_run.read_file("exit-code").c_str()), 0);

    // The same log, line for line (ticks aside). Whether the first about:blank's load end
    // comes before the page's navigation is a race on either host, so a repeated line counts once.
    const auto collapsed = [](std::vector<std::string> lines) {
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        return lines;
    };
    EXPECT_EQ(collapsed(windows_run.log_messages()), collapsed(linux_run.log_messages()));
    // The same summary: every field, the frame counts within what timing explains.
    const nlohmann::json windows_summary =
        nlohmann::json::parse(windows_run.read_file("tv-test.json"), nullptr, false);
    const nlohmann::json linux_summary =
        nlohmann::json::parse(linux_run.read_file("tv-test.json"), nullptr, false);
    ASSERT_TRUE(windows_summary.is_object()) << windows_run.read_file("tv-test.json");
    ASSERT_TRUE(linux_summary.is_object()) << linux_run.read_file("tv-test.json");
    for (const auto& [key, value] : linux_summary.items()) {
        ASSERT_TRUE(windows_summary.contains(key)) << key;
        if (key == "frames") {
            EXPECT_GE(windows_summary[key].get<int>(), 50);
            EXPECT_GE(value.get<int>(), 50);
        } else if (key != "pid" && key != "owner_pid") {
            EXPECT_EQ(windows_summary[key], value) << key;
        }
    }
    EXPECT_EQ(windows_summary.size(), linux_summary.size());
    // The same last picture, but for the text's edges and JPEG's rounding.
    const std::string windows_frame = windows_run.read_file("tv-test.bgra");
    const std::string linux_frame = linux_run.read_file("tv-test.bgra");
    ASSERT_EQ(windows_frame.size(), TV_FRAME_BYTES);
    ASSERT_EQ(linux_frame.size(), TV_FRAME_BYTES);
    const auto* a = reinterpret_cast<const uint8_t*>(windows_frame.data());
    const auto* b = reinterpret_cast<const uint8_t*>(linux_frame.data());
    for (const auto& [x, y] : {std::pair{900, 500}, {480, 300}, {10, 530}, {950, 10}}) {
        const Pixel pa = pixel_at(a, x, y);
        const Pixel pb = pixel_at(b, x, y);
        EXPECT_NEAR(pa.g, pb.g, TV_COLOUR_SLACK) << "at " << x << "," << y;
        EXPECT_NEAR(pa.b, pb.b, TV_COLOUR_SLACK) << "at " << x << "," << y;
    }
    EXPECT_TRUE(
        eventually([&] { return windows_run.processes_left().empty() && linux_run.processes_left().empty(); },
                   TV_CLEANUP_MS));
}
#endif

#ifdef _WIN32
// The product's main job: the Windows executable plays the example player page's clip, and
// the clip's own frame numbers, read from the block, rise while the state says "playing".
TEST(ChromiumHost, TheWindowsHostPlaysAClipIntoTheBlock) {
    TV_SKIP_WITHOUT_CHROMIUM();
    if (!PageServer::missing().empty()) GTEST_SKIP() << PageServer::missing();
    const std::string clips = TV_E2E_CLIPS_DIR;
    if (!fs::exists(linux_path_here(clips + "/mirqclipvp9.webm")))
        GTEST_SKIP() << "no test clips in " << clips << " (scripts/make-clips.sh " << clips << ")";
    ChromiumRun run;
    // The example player page and the clips, laid out as the player server has them.
    const std::string www = run.unix_folder() + "/www";
    start_linux_program("/bin/sh",
                        {"-c",
                         "mkdir -p \"$0/patcher/mirq-compact-v1\" && cp \"$1\"/*.html \"$1\"/*.vtt "
                         "\"$0/patcher/mirq-compact-v1/\" && ln -s \"$2\" \"$0/media\" && touch \"$0.ready\"",
                         www, TV_EXAMPLE_PLAYER_DIR, clips});
    ASSERT_TRUE(eventually([&] { return fs::exists(run.folder() / "www.ready"); }, 30000));
    PageServer server;
    ASSERT_TRUE(server.start(run.folder() / "www", run.folder()));
    run.configure_runtime(player_server_args(server.port()));

    ClientHost host(run);
    ASSERT_TRUE(host.start("mirqclipvp9", 0, 0, 30));
    ASSERT_TRUE(host.reaches_state(TV_STATE_PLAYING)) << "state " << tv_client_state(host.client);
    std::vector<int> numbers;
    std::vector<uint8_t> pixels;
    eventually(
        [&] {
            int32_t frames = 0;
            if (tv_client_read_frame(host.client, 200, &frames, pixels)) {
                const int number = tv_clip_frame_number(pixels.data(), TV_WIDTH, TV_HEIGHT);
                if (number >= 0 && (numbers.empty() || number != numbers.back())) numbers.push_back(number);
            }
            return numbers.size() >= 48;
        },
        TV_STATE_MS);
    ASSERT_GE(numbers.size(), 24u) << "hardly any video frames reached the block";
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << "the clip's frame numbers went back";
    EXPECT_EQ(tv_client_state(host.client), TV_STATE_PLAYING);
    host.stop_and_expect_clean_end();
}
#endif
