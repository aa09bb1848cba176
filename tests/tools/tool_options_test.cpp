// The tools' command lines: what a valid one sets, and that every bad one is refused with a
// message naming the option, never read as a zero or a default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progress.h"
#include "tool_options.h"

namespace {

using Args = std::vector<std::string>;

ToolOptions parsed(ToolKind kind, const Args& args) {
    ToolOptions options;
    std::string error;
    EXPECT_TRUE(parse_tool_options(kind, args, options, error)) << error;
    return options;
}

TEST(ToolOptions, ClientDefaults) {
    const ToolOptions o = parsed(ToolKind::client, {"../hosts/mirq-tv-host"});
    EXPECT_EQ(o.host, "../hosts/mirq-tv-host");
    EXPECT_FALSE(o.has_video);
    EXPECT_EQ(o.volume, 30);
    EXPECT_FALSE(o.muted);
    EXPECT_EQ(o.run_ms, 10000u);
    EXPECT_EQ(o.every_ms, 0u);
    EXPECT_TRUE(o.png_path.empty());
    EXPECT_TRUE(o.mapping.empty());
}

TEST(ToolOptions, ClientEveryOptionInBothSpellings) {
    const ToolOptions o =
        parsed(ToolKind::client, {"--video=abcdefghijk", "--start", "4294967295", "--lang=ro", "host.exe",
                                  "--volume", "0", "--mute", "--seconds=2.5", "--png", "shot.png",
                                  "--every=0.25", "--frame=f.bgra", "--mapping=block", "--mutex", "lock"});
    EXPECT_EQ(o.host, "host.exe");
    EXPECT_TRUE(o.has_video);
    EXPECT_EQ(o.video, "abcdefghijk");
    EXPECT_EQ(o.start, 4294967295u);
    EXPECT_EQ(o.lang, 1);
    EXPECT_EQ(o.volume, 0);
    EXPECT_TRUE(o.muted);
    EXPECT_EQ(o.run_ms, 2500u);
    EXPECT_EQ(o.png_path, "shot.png");
    EXPECT_EQ(o.every_ms, 250u);
    EXPECT_EQ(o.frame_path, "f.bgra");
    EXPECT_EQ(o.mapping, "block");
    EXPECT_EQ(o.mutex, "lock");
}

TEST(ToolOptions, SecondsTakeUpToThreeDecimals) {
    const struct {
        const char* text;
        uint32_t ms;
    } cases[] = {{"1", 1000},    {"0.001", 1},  {"0.5", 500},
                 {"1.25", 1250}, {"007", 7000}, {"4000000", 4000000000u}};
    for (const auto& c : cases)
        EXPECT_EQ(parsed(ToolKind::client, {"h", std::string("--seconds=") + c.text}).run_ms, c.ms) << c.text;
}

TEST(ToolOptions, ViewerOpensABlockByNameOrStartsAHost) {
    const ToolOptions open = parsed(ToolKind::viewer, {"--mapping=b", "--mutex=m"});
    EXPECT_TRUE(open.host.empty());
    EXPECT_EQ(open.run_ms, 0u);  // until the window is closed
    const ToolOptions start = parsed(ToolKind::viewer, {"host", "--video=abcdefghijk", "--seconds=3"});
    EXPECT_EQ(start.host, "host");
    EXPECT_EQ(start.run_ms, 3000u);
}

TEST(ToolOptions, HelpWinsOverMissingArguments) {
    for (ToolKind kind : {ToolKind::client, ToolKind::viewer}) {
        EXPECT_TRUE(parsed(kind, {"--help"}).help);
        EXPECT_TRUE(parsed(kind, {"-h"}).help);
        EXPECT_NE(std::string(tool_usage(kind)).find("--seconds"), std::string::npos);
    }
}

TEST(ToolOptions, BadCommandLinesAreRefusedWithTheReason) {
    const struct {
        ToolKind kind;
        Args args;
        const char* message;  // a part of the error
    } cases[] = {
        {ToolKind::client, {}, "host executable is missing"},
        {ToolKind::client, {"--video=abcdefghijk"}, "host executable is missing"},
        {ToolKind::client, {"h", "g"}, "unexpected argument 'g'"},
        {ToolKind::client, {""}, "path is empty"},
        {ToolKind::client, {"h", "--frobnicate"}, "unknown option '--frobnicate'"},
        {ToolKind::client, {"h", "--volume=abc"}, "--volume: 'abc'"},
        {ToolKind::client, {"h", "--volume=101"}, "--volume: '101'"},
        {ToolKind::client, {"h", "--volume=-1"}, "--volume: '-1'"},
        {ToolKind::client, {"h", "--volume="}, "--volume: ''"},
        {ToolKind::client, {"h", "--volume= 5"}, "--volume: ' 5'"},
        {ToolKind::client, {"h", "--volume=0x10"}, "--volume: '0x10'"},
        {ToolKind::client, {"h", "--volume"}, "--volume needs a value"},
        {ToolKind::client, {"h", "--volume=5", "--volume=6"}, "--volume is given twice"},
        {ToolKind::client, {"h", "--video=abcdefghijk", "--start=4294967296"}, "--start: '4294967296'"},
        {ToolKind::client, {"h", "--video=abcdefghijk", "--start=12x"}, "--start: '12x'"},
        {ToolKind::client, {"h", "--start=5"}, "go with --video"},
        {ToolKind::client, {"h", "--video=abcdefghijk", "--lang=de"}, "--lang: 'de'"},
        // An id the host could not load is refused before anything starts.
        {ToolKind::client, {"h", "--video="}, "is no video id"},
        {ToolKind::client, {"h", "--video=abcdefghij"}, "'abcdefghij' is no video id"},
        {ToolKind::client, {"h", "--video=abcdefghijkl"}, "is no video id"},
        {ToolKind::client, {"h", "--video=abcdefghij."}, "is no video id"},
        {ToolKind::client, {"h", "--video=abcdefghij\xc3\xa9"}, "is no video id"},
        {ToolKind::viewer, {"h", "--video=a"}, "is no video id"},
        {ToolKind::client, {"h", "--mute=1"}, "--mute takes no value"},
        {ToolKind::client, {"h", "--seconds=0"}, "--seconds: '0'"},
        {ToolKind::client, {"h", "--seconds=0.000"}, "--seconds: '0.000'"},
        {ToolKind::client, {"h", "--seconds=1.2345"}, "--seconds: '1.2345'"},
        {ToolKind::client, {"h", "--seconds=1e3"}, "--seconds: '1e3'"},
        {ToolKind::client, {"h", "--seconds=.5"}, "--seconds: '.5'"},
        {ToolKind::client, {"h", "--seconds=5."}, "--seconds: '5.'"},
        {ToolKind::client, {"h", "--seconds=4000000.001"}, "--seconds: '4000000.001'"},
        {ToolKind::client, {"h", "--seconds=99999999999999999999"}, "--seconds"},
        {ToolKind::client, {"h", "--every=1"}, "--every needs --png"},
        {ToolKind::client, {"h", "--png=a.png", "--every=-1"}, "--every: '-1'"},
        {ToolKind::client, {"h", "--png=a.png", "--every=11"}, "--every is longer than the run"},
        {ToolKind::client,
         {"h", "--png=a.png", "--every=2", "--seconds=1.5"},
         "--every is longer than the run"},
        {ToolKind::client, {"h", "--png="}, "--png needs a file name"},
        {ToolKind::client, {"h", "--mapping="}, "--mapping needs a name"},
        {ToolKind::viewer, {}, "give the host executable, or --mapping and --mutex"},
        {ToolKind::viewer, {"--mapping=b"}, "give the host executable, or --mapping and --mutex"},
        {ToolKind::viewer, {"--mapping=b", "--mutex=m", "--volume=5"}, "steer a host the viewer starts"},
        {ToolKind::viewer, {"h", "--png=a.png"}, "unknown option '--png'"},
        {ToolKind::viewer, {"h", "--seconds=soon"}, "--seconds: 'soon'"},
    };
    for (const auto& c : cases) {
        ToolOptions options;
        std::string error;
        std::string line;
        for (const std::string& a : c.args) line += "[" + a + "] ";
        EXPECT_FALSE(parse_tool_options(c.kind, c.args, options, error)) << line;
        EXPECT_NE(error.find(c.message), std::string::npos) << line << "gave: " << error;
    }
}

TEST(ToolOptions, SnapshotNamesNumberTheFileBeforeItsExtension) {
    const struct {
        const char* path;
        unsigned index;
        const char* expected;
    } cases[] = {
        {"shot.png", 1, "shot-0001.png"},
        {"out/shot.png", 12, "out/shot-0012.png"},
        {"shot", 3, "shot-0003"},
        {"run.v2/shot", 1, "run.v2/shot-0001"},
        {"C:\\a.b\\shot", 1, "C:\\a.b\\shot-0001"},
        {"dir/.png", 1, "dir/.png-0001"},
        {"shot.png", 12345, "shot-12345.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(snapshot_path(c.path, c.index), c.expected);
}

TEST(FpsMeter, CountsFramesOverWindowsOfASecondAcrossTheClockWrap) {
    for (uint32_t start : {0u, 0xFFFFFE00u}) {
        FpsMeter meter;
        fps_meter_update(meter, start, 100);
        fps_meter_update(meter, start + 500, 112);
        EXPECT_FALSE(meter.has_fps);
        EXPECT_EQ(progress_line(500, 4, 112, meter), "    0.5 s  playing  frames 112  - fps");
        fps_meter_update(meter, start + 1250, 130);
        ASSERT_TRUE(meter.has_fps);
        EXPECT_DOUBLE_EQ(meter.fps, 24.0);
        fps_meter_update(meter, start + 2250, 130);  // the page stopped painting
        EXPECT_DOUBLE_EQ(meter.fps, 0.0);
        EXPECT_EQ(progress_line(12345, 2, 130, meter), "   12.3 s  loaded  frames 130  0.0 fps");
    }
}

}  // namespace
