// tv-client as a person runs it: the real tool (native, or under Wine) starting the real host
// beside the scripted runtime. The PNGs it saves are decoded and compared with the block's
// pixels and with the pictures the runtime painted.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../runtimes/scripted/paint_pattern.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "support_environment.h"
#include "support_run.h"
#include "test_paths.h"

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::u16string>;

fs::path tool_path(const char* name) {
    fs::path path = test_bin_folder() / name;
    path += host_executable_path().extension();
    return path;
}

struct ToolExit {
    bool ended = false;
    int code = -1;
};

ToolExit run_program(const char* program, const Args& args, const fs::path& folder,
                     const std::function<void(uint32_t pid)>& while_running = {}) {
    ToolExit result;
    // This process's environment (which a test may have changed), with a HOME of the run's own:
    // a host the tool starts keeps its browser cache under HOME when nothing else is given, and
    // never in the home of whoever runs the tests.
    Environment environment = platform_environment();
#if !defined(_WIN32)
    fs::create_directories(folder / "home");
    environment_set(environment, "HOME", (folder / "home").string());
#endif
    ChildProcess* child =
        platform_spawn(tool_path(program).u16string(), args, folder.u16string(), &environment);
    if (child == nullptr) return result;
    if (while_running) while_running(platform_child_pid(child));
    result.ended = platform_child_wait(child, TV_E2E_HOST_TIMEOUT_MS, &result.code);
    if (!result.ended) {
        platform_child_kill(child);
        platform_child_wait(child, 10000, nullptr);
    }
    platform_child_close(child);
    return result;
}

ToolExit run_tool(const Args& args, const fs::path& folder,
                  const std::function<void(uint32_t pid)>& while_running = {}) {
    return run_program("tv-client", args, folder, while_running);
}

// A PNG decoded to BGRA; empty when it is not a 960 x 540 picture with 8-bit channels.
std::vector<uint8_t> decode_png(const std::string& bytes) {
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    std::vector<uint8_t> bgra;
    if (rgba != nullptr && width == TV_WIDTH && height == TV_HEIGHT) {
        bgra.assign(rgba, rgba + TV_FRAME_BYTES);
        for (size_t i = 0; i < TV_FRAME_BYTES; i += 4) std::swap(bgra[i], bgra[i + 2]);
    }
    stbi_image_free(rgba);
    return bgra;
}

bool painted(const std::vector<JournalEntry>& journal, uint32_t seq) {
    for (const JournalEntry& e : journal)
        if (e.event == "on_paint" && e.field(0) == std::to_string(seq) && e.field(2) == "960") return true;
    return false;
}

// The tool's block, opened by name while the tool runs and held past its end, so that its last
// pixels can be compared with what the tool saved.
struct HeldBlock {
    TvSession* session = nullptr;
    SharedFrameBlock* block = nullptr;
    ~HeldBlock() { tv_session_close(session); }
    bool open(const std::u16string& mapping, const std::u16string& mutex) {
        const std::string m = utf16_to_utf8(mapping);
        const std::string x = utf16_to_utf8(mutex);
        // Until the tool has made the block and written its header.
        if (!wait_until([&] { return tv_session_open(m.c_str(), x.c_str(), &session) == TV_OK; }))
            return false;
        block = tv_session_block(session);
        return block != nullptr;
    }
};

// One paint only, so the frame the tool saves and the block's last pixels must be the same.
const char* const TV_ONE_PAINT = "paints off\nat 200 paint 960 540 view\n";

TEST(TvClient, SavesTheBlocksFrameAsPngWithARelativeHostPath) {
    RunFolder run(Runtime::scripted);
    // The video asked for must play, or the run fails.
    run.write_scenario(std::string(TV_ONE_PAINT) + "page 50 console 0 MIRQTV_PLAYING\n");
    const std::u16string mapping = run.unique_name("block");
    const std::u16string mutex = run.unique_name("mutex");
    // From the run folder's parent, the host is "<run folder>/mirq-tv-host".
    const fs::path relative_host = run.path().filename() / run.host_path().filename();
    HeldBlock held;
    const ToolExit exit = run_tool(
        {relative_host.u16string(), u"--video=abcdefghijk", u"--seconds=5",
         u"--png=" + (run.path() / "last.png").u16string(), u"--mapping=" + mapping, u"--mutex=" + mutex},
        run.path().parent_path(), [&](uint32_t) { EXPECT_TRUE(held.open(mapping, mutex)); });
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 0);
    ASSERT_NE(held.block, nullptr);
    EXPECT_EQ(shared_load(held.block->frames), 1);
    const std::vector<uint8_t> png = decode_png(run.read_file("last.png"));
    ASSERT_EQ(png.size(), TV_FRAME_BYTES);
    EXPECT_TRUE(std::equal(png.begin(), png.end(), held.block->pixels)) << "the PNG is not the block's frame";
    const uint32_t seq = last_full_view_paint(run.journal());
    ASSERT_NE(seq, 0u);
    EXPECT_EQ(png, scripted_frame(seq));
    // The host ran in its own folder and was asked for the video.
    EXPECT_TRUE(run.has_file("mirq-tv-host.log"));
    bool navigated = false;
    for (const JournalEntry& e : run.journal("load_url"))
        navigated = navigated || e.field(1).find("video=abcdefghijk") != std::string::npos;
    EXPECT_TRUE(navigated);
}

TEST(TvClient, EverySavesSeveralPaintedFrames) {
    RunFolder run(Runtime::scripted);
    // Snapshots are due at 1.5, 3, 4.5 and 6 s; one due before the host's first frame (a slow
    // start under a loaded Wine) is not taken, so at least two of the four must be there.
    const ToolExit exit = run_tool(
        {run.host_path().u16string(), u"--seconds=6", u"--every=1.5", u"--png", u"shot.png"}, run.path());
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 0);
    const std::vector<JournalEntry> journal = run.journal();
    uint32_t previous = 0;
    unsigned count = 0;
    for (const char* name : {"shot-0001.png", "shot-0002.png", "shot-0003.png", "shot-0004.png"}) {
        if (!run.has_file(name)) break;
        SCOPED_TRACE(name);
        ++count;
        const std::vector<uint8_t> png = decode_png(run.read_file(name));
        ASSERT_EQ(png.size(), TV_FRAME_BYTES);
        const uint32_t seq = scripted_paint_seq(png.data());
        EXPECT_TRUE(painted(journal, seq)) << seq;
        EXPECT_EQ(png, scripted_frame(seq));
        EXPECT_GT(seq, previous) << "a snapshot repeats or goes back";
        previous = seq;
    }
    EXPECT_GE(count, 2u);
    EXPECT_FALSE(run.has_file("shot-0005.png"));
}

TEST(TvClient, BadCommandLinesEndWithUsageExitBeforeAnyHostStarts) {
    const std::vector<Args> cases = {
        {u"--volume=abc"}, {u"--seconds=0"}, {u"--every=1"}, {u"--start=-5", u"--video=abcdefghijk"},
        {u"--nonsense"},
    };
    for (const Args& extra : cases) {
        RunFolder run(Runtime::scripted);
        Args args = {run.host_path().u16string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolExit exit = run_tool(args, run.path());
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 2) << utf16_to_utf8(extra[0]);
        EXPECT_FALSE(run.has_file("journal.txt")) << "a host started for " << utf16_to_utf8(extra[0]);
    }
    RunFolder run(Runtime::none);
    EXPECT_EQ(run_tool({u"--help"}, run.path()).code, 0);
    EXPECT_EQ(run_tool({(run.path() / "no-such-host").u16string()}, run.path()).code, 1);
}

TEST(TvClient, FailsWhenAFrameCannotBeSavedOrTheHostEndsEarly) {
    const struct {
        const char* scenario;
        std::vector<std::u16string> args;
        const char* what;
    } cases[] = {
        {"paints off\n", {u"--png=none.png"}, "no frame arrived"},
        {"paints off\n", {u"--png=none.png", u"--every=0.5"}, "no frame arrived for --every"},
        {"paints off\n", {u"--frame=none.bgra"}, "no frame arrived for --frame"},
        {"", {u"--png=missing-folder/x.png"}, "the file cannot be written"},
        {"", {u"--png=s.png", u"--every=0.5"}, "the files cannot be written"},
        {"at 300 close\n", {}, "the host ended before the time was up"},
        {"page 50 console 0 MIRQTV_ERROR:no such video\n", {u"--video=abcdefghijk"}, "the video failed"},
        {"", {u"--video=abcdefghijk"}, "the video never played"},
        {"page 50 console 0 MIRQTV_PLAYING\npage 300 console 0 MIRQTV_ERROR:decode\n",
         {u"--video=abcdefghijk"},
         "the video played, then failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder run(Runtime::scripted);
        run.write_scenario(c.scenario);
        if (std::string(c.what).find("files") != std::string::npos)
            fs::create_directory(run.path() / "s-0001.png");
        // Long enough for a first frame when a busy Wine starts the host slowly.
        Args args = {run.host_path().u16string(), u"--seconds=6"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolExit exit = run_tool(args, run.path());
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 1);
        EXPECT_FALSE(run.has_file("none.png"));
        EXPECT_FALSE(run.has_file("none.bgra"));
        // The host was still stopped in order.
        EXPECT_NE(run.log_bytes().find("shutdown complete"), std::string::npos);
    }
}

// The host names its browser cache folder after its owner, tv-client, and never removes it:
// tv-client's library does once its host has ended, at the close of its session, and only its
// own and those that nobody uses: the folder of an owner whose id begins alike stays while that
// owner holds its marker (its process id may mean nothing here: another pid namespace's).
TEST(TvClient, RemovesTheCacheFolderNamedAfterItself) {
    RunFolder run(Runtime::scripted);
    // tv-client and through it the host inherit these: a private folder of the test's own as
    // the place of the cache folder.
    const fs::path root = run.path() / "private";
    fs::create_directory(root);
    fs::permissions(root, fs::perms::owner_all);
    ScopedVariables variables;
#if defined(_WIN32)
    variables.set("TMP", root.string());
    variables.set("TEMP", root.string());
#else
    variables.set("XDG_RUNTIME_DIR", root.string());
    variables.unset("XDG_CACHE_HOME");
    variables.set("HOME", (run.path() / "no-home").string());
#endif
    fs::path cache;
    fs::path other;
    FolderHold* other_owner = nullptr;
    const ToolExit exit =
        run_tool({run.host_path().u16string(), u"--seconds=2"}, run.path(), [&](uint32_t pid) {
            ASSERT_TRUE(wait_until([&] {
                for (const JournalEntry& e : run.journal("setting"))
                    if (e.field(0) == "cache_path") cache = fs::u8path(e.field(1));
                return !cache.empty();
            }));
            EXPECT_EQ(cache.filename().string(), "MIRQ-TV-Cache-" + std::to_string(pid));
            // What the browser would leave, and the folder of another owner whose id begins alike.
            fs::create_directories(cache / "Cache");
            std::ofstream(cache / "Cache" / "data") << "cached";
            other = cache.parent_path() / (cache.filename().string() + "0");
            fs::create_directories(other);
            const fs::path marker = other.string() + ".owner";
            fs::create_directory(marker);
            EXPECT_EQ(platform_folder_hold(marker.u16string(), false, other_owner), FolderHoldResult::taken);
        });
    platform_folder_hold_release(other_owner);
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 0);
    ASSERT_FALSE(cache.empty());
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(cache.string() + ".owner")) << "tv-client's own marker goes with its folders";
    EXPECT_TRUE(fs::exists(other));
    std::error_code ignored;
    fs::remove_all(other, ignored);
    fs::remove_all(other.string() + ".owner", ignored);
}

// --remove-stale-caches alone runs no host: it removes what hosts of processes that ended left.
TEST(TvClient, RemovesStaleCacheFoldersWithoutAHost) {
    RunFolder run(Runtime::scripted);
    const fs::path root = run.path() / "private";
    fs::create_directory(root);
    fs::permissions(root, fs::perms::owner_all);
    ScopedVariables variables;
#if defined(_WIN32)
    variables.set("TMP", root.string());
    variables.set("TEMP", root.string());
#else
    variables.set("XDG_RUNTIME_DIR", root.string());
#endif
    uint32_t ended = 0;
    ASSERT_EQ(run_tool({u"--help"}, run.path(), [&](uint32_t pid) { ended = pid; }).code, 0);
    const fs::path stale = root / ("MIRQ-TV-Cache-" + std::to_string(ended) + "-3");
    fs::create_directories(stale / "Cache");
    fs::permissions(stale, fs::perms::owner_all);
    const ToolExit exit = run_tool({u"--remove-stale-caches"}, run.path());
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 0);
    EXPECT_FALSE(fs::exists(stale));
}

#if !defined(_WIN32)
// Ctrl+C (SIGINT from the terminal) stops the host in order, and the tool ends as a shell
// expects of a program a Ctrl+C ended.
TEST(TvClient, CtrlCStopsTheHostInOrderAndEndsWith130) {
    RunFolder run(Runtime::scripted);
    const ToolExit exit =
        run_tool({run.host_path().u16string(), u"--seconds=60"}, run.path(), [&](uint32_t pid) {
            ASSERT_TRUE(wait_until([&] { return !run.journal("on_paint").empty(); }));
            ::kill(static_cast<pid_t>(pid), SIGINT);
        });
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 130);
    EXPECT_NE(run.log_bytes().find("shutdown complete"), std::string::npos);
}
#endif

TEST(FrameToPng, TurnsARawFrameIntoThePngOfItsPixelsAndRefusesOtherSizes) {
    RunFolder run(Runtime::none);
    const std::vector<uint8_t> frame = scripted_frame(0x1234);
    const std::string bytes(frame.begin(), frame.end());
    run.write_file("frame.bgra", bytes);
    run.write_file("short.bgra", bytes.substr(0, bytes.size() - 1));
    run.write_file("long.bgra", bytes + "x");
    EXPECT_EQ(run_program("tv-frame-to-png", {u"frame.bgra", u"frame.png"}, run.path()).code, 0);
    EXPECT_EQ(decode_png(run.read_file("frame.png")), frame);
    const struct {
        Args args;
        int code;
    } refused[] = {
        {{u"short.bgra", u"short.png"}, 1},
        {{u"long.bgra", u"long.png"}, 1},
        {{u"missing.bgra", u"missing.png"}, 1},
        {{u"frame.bgra", u"no-such-folder/frame.png"}, 1},
        {{u"frame.bgra"}, 2},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(run_program("tv-frame-to-png", c.args, run.path()).code, c.code)
            << utf16_to_utf8(c.args[0]);
        if (c.args.size() > 1) {
            EXPECT_FALSE(fs::exists(run.path() / c.args[1]));
        }
    }
}

}  // namespace
