// The tools' command lines: what a valid one sets, and that every bad one is refused with a
// message naming the option, never read as a zero or a default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirq_tv/protocol.h"
#include "progress.h"
#include "tool_options.h"

namespace {

using Args = std::vector<std::string>;

// EXPECT_TRUE is not fatal: after a refusal the caller goes on with whatever was set so far, so
// the first failure to read is the one reported here, with the parser's reason.
ToolOptions parsed(ToolKind kind, const Args& args) {
    ToolOptions options;
    std::string error;
    EXPECT_TRUE(parse_tool_options(kind, args, options, error)) << error;
    return options;
}

// Only the host is given, so each value below is a default. A run lasts 10 s, and an interval of 0
// stands for no --every.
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
    // Values follow "=" or come as the next argument. The host stands in the middle on purpose: it
    // must not be taken as the value of the option before it, nor must --mute swallow --volume's
    // successor. The start is the largest uint32_t, and volume 0 differs from the default 30, so a
    // lost value would show.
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
    // Seconds become milliseconds: 2.5 gives 2500, and --every=0.25 gives 250. The interval has to
    // fit in the run and needs --png, or the line would be refused.
    EXPECT_EQ(o.run_ms, 2500u);
    EXPECT_EQ(o.png_path, "shot.png");
    EXPECT_EQ(o.every_ms, 250u);
    EXPECT_EQ(o.frame_path, "f.bgra");
    EXPECT_EQ(o.mapping, "block");
    EXPECT_EQ(o.mutex, "lock");
}

// The last row is the upper limit: 4000000 s is 4000000000 ms, which still fits in 32 bits, and
// the table of bad lines refuses 4000000.001. "007" is decimal with leading zeros, not octal.
TEST(ToolOptions, SecondsTakeUpToThreeDecimals) {
    const struct {
        const char* text;
        uint32_t ms;
    } cases[] = {{"1", 1000},    {"0.001", 1},  {"0.5", 500},
                 {"1.25", 1250}, {"007", 7000}, {"4000000", 4000000000u}};
    for (const auto& c : cases)
        EXPECT_EQ(parsed(ToolKind::client, {"h", std::string("--seconds=") + c.text}).run_ms, c.ms) << c.text;
}

// Either both names or a host will do. Without --seconds the viewer's run_ms is 0, unlike the
// 10000 of the other two kinds, so the default depends on the kind.
TEST(ToolOptions, ViewerOpensABlockByNameOrStartsAHost) {
    const ToolOptions open = parsed(ToolKind::viewer, {"--mapping=b", "--mutex=m"});
    EXPECT_TRUE(open.host.empty());
    EXPECT_EQ(open.run_ms, 0u);  // until the window is closed
    const ToolOptions start = parsed(ToolKind::viewer, {"host", "--video=abcdefghijk", "--seconds=3"});
    EXPECT_EQ(start.host, "host");
    EXPECT_EQ(start.run_ms, 3000u);
}

TEST(ToolOptions, VideoClientTakesTheSharedOptionsAndItsOwn) {
    const ToolOptions o = parsed(
        ToolKind::video, {"--video=mirqclipvp9", "--lang=ro", "--start=7", "--volume=0", "--seconds=2.5",
                          "--contact-sheet=s.png", "--json=-", "--target=win32", "host"});
    EXPECT_EQ(o.host, "host");
    EXPECT_EQ(o.video, "mirqclipvp9");
    EXPECT_EQ(o.lang, 1);
    EXPECT_EQ(o.start, 7u);
    EXPECT_EQ(o.volume, 0);
    EXPECT_EQ(o.run_ms, 2500u);
    EXPECT_EQ(o.sheet_path, "s.png");
    // The parser keeps "-" as it stands and does not take it for an option or an empty name.
    EXPECT_EQ(o.json_path, "-");
    EXPECT_EQ(o.target, "win32");
    const ToolOptions defaults = parsed(ToolKind::video, {"host", "--video=mirqclipvp9"});
    EXPECT_EQ(defaults.run_ms, 10000u);
    EXPECT_EQ(defaults.target, "native");
    EXPECT_TRUE(defaults.json_path.empty());
}

// After "--" every argument is the host's path, also one that looks like an option.
TEST(ToolOptions, DoubleDashEndsTheOptions) {
    for (ToolKind kind : {ToolKind::client, ToolKind::viewer}) {
        // --volume=5 stands before the "--" and is still read as an option; only what follows
        // loses its meaning.
        EXPECT_EQ(parsed(kind, {"--volume=5", "--", "--help"}).host, "--help");
        EXPECT_EQ(parsed(kind, {"--", "-h"}).host, "-h");
        // The first "--" ends the options, so the second is an ordinary path.
        EXPECT_EQ(parsed(kind, {"--", "--"}).host, "--");
    }
    // The video client gets its own line because it cannot do without --video. Were the second
    // --video=x read as an option, the line would be refused as a repeat.
    EXPECT_EQ(parsed(ToolKind::video, {"--video=mirqclipvp9", "--", "--video=x"}).host, "--video=x");
    ToolOptions options;
    std::string error;
    // Ending the options does not lift the limit of one host: 'a' is taken and 'b' is the one
    // named.
    EXPECT_FALSE(parse_tool_options(ToolKind::client, {"--", "a", "b"}, options, error));
    EXPECT_NE(error.find("unexpected argument 'b'"), std::string::npos) << error;
}

// None of these lines has the host, names or video its kind otherwise demands, so help has to be
// settled before those checks.
TEST(ToolOptions, HelpWinsOverMissingArguments) {
    for (ToolKind kind : {ToolKind::client, ToolKind::viewer, ToolKind::video}) {
        EXPECT_TRUE(parsed(kind, {"--help"}).help);
        EXPECT_TRUE(parsed(kind, {"-h"}).help);
        EXPECT_NE(std::string(tool_usage(kind)).find("--seconds"), std::string::npos);
    }
}

TEST(ToolOptions, BadCommandLinesAreRefusedWithTheReason) {
    // Many rows sit just past a limit: 4294967296 is one more than the largest start, and ids of
    // 10 and 12 characters surround the accepted 11. --every=11 is too long only against the
    // client's default run of 10 s. A row must break just the rule it names, or another message
    // may come first.
    const struct {
        ToolKind kind;
        Args args;
        const char* message;  // a part of the error
    } cases[] = {
        {ToolKind::client, {}, "host executable is missing"},
        {ToolKind::client, {"--video=abcdefghijk"}, "host executable is missing"},
        {ToolKind::client, {"--remove-stale-caches", "--video=abcdefghijk"}, "host executable is missing"},
        {ToolKind::viewer, {"h", "--remove-stale-caches"}, "unknown option '--remove-stale-caches'"},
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
        {ToolKind::video, {"h"}, "--video is missing"},
        {ToolKind::video, {"--video=abcdefghijk"}, "host executable is missing"},
        {ToolKind::video, {"h", "--video=abcdefghijk", "--lang=1"}, "--lang: '1'"},
        {ToolKind::video, {"h", "--video=abcdefghijk", "--volume=loud"}, "--volume: 'loud'"},
        {ToolKind::video, {"h", "--video=abcdefghijk", "--seconds=-1"}, "--seconds: '-1'"},
        {ToolKind::video, {"h", "--video=abcdefghijk", "--json="}, "--json needs a file name"},
        {ToolKind::video, {"h", "--video=abcdefghijk", "--target="}, "--target needs a name"},
        {ToolKind::video, {"h", "--video=abcdefghijk", "--mapping=b"}, "unknown option '--mapping'"},
        {ToolKind::client, {"h", "--json=x"}, "unknown option '--json'"},
        {ToolKind::client, {"h", "--", "--volume=5"}, "unexpected argument '--volume=5'"},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so that a message left by an earlier row cannot satisfy the check.
        ToolOptions options;
        std::string error;
        std::string line;
        // Brackets make empty arguments and stray blanks visible in a failure, as in [--volume=
        // 5].
        for (const std::string& a : c.args) line += "[" + a + "] ";
        EXPECT_FALSE(parse_tool_options(c.kind, c.args, options, error)) << line;
        // Refusal alone is not enough: a line turned down for another reason would pass the check
        // above but fail here.
        EXPECT_NE(error.find(c.message), std::string::npos) << line << "gave: " << error;
    }
}

TEST(ToolOptions, SnapshotNamesNumberTheFileBeforeItsExtension) {
    // The number is padded to four digits and grows beyond that, as 12345 shows. An extension is
    // sought only in the last path component, after "/" or "\", so the dot in run.v2 does not
    // count, nor does the leading dot of ".png".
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
    // The second start is 512 ms before the 32-bit clock wraps: start + 500 is still before the
    // wrap, and start + 1250 comes out as 738. Elapsed time therefore has to be an unsigned
    // difference.
    for (uint32_t start : {0u, 0xFFFFFE00u}) {
        FpsMeter meter;
        // The first update only opens the window at frame 100; after 500 ms it is still too short
        // to give a rate, and the line shows "-".
        fps_meter_update(meter, start, 100);
        fps_meter_update(meter, start + 500, 112);
        EXPECT_FALSE(meter.has_fps);
        EXPECT_EQ(progress_line(500, 4, 112, meter), "    0.5 s  playing  frames 112  - fps");
        // 30 frames in 1250 ms: 30 * 1000 / 1250 = 24 fps. The rate uses the real length of the
        // window, not a nominal second.
        fps_meter_update(meter, start + 1250, 130);
        // Fatal, unlike the other checks, since fps means nothing without has_fps.
        ASSERT_TRUE(meter.has_fps);
        EXPECT_DOUBLE_EQ(meter.fps, 24.0);
        // The next window runs from 1250 to 2250, exactly one second, and has no new frame. The
        // old 24 must give way to a measured 0.0, which is not the same as "-".
        fps_meter_update(meter, start + 2250, 130);  // the page stopped painting
        EXPECT_DOUBLE_EQ(meter.fps, 0.0);
        EXPECT_EQ(progress_line(12345, 2, 130, meter), "   12.3 s  loaded  frames 130  0.0 fps");
    }
}

// The end of a clip: the page stays "playing" while no new frame comes.
TEST(StallNote, SpeaksUpAfterThreeSecondsOfPlayingWithoutANewFrame) {
    // The second start is 4096 ms before the clock wraps, so the stall that begins at step 100 is
    // still being timed at step 5200, after the wrap.
    for (uint32_t start : {1000u, 0xFFFFF000u}) {
        // One watch goes through all the steps, so their order matters and each result depends on
        // those before it.
        StallWatch watch;
        // Time counts from the start of playing, not of loading: at 3000 only 2900 ms have passed
        // since step 100, at 3100 the full 3000. Frame 6 at 5300 restarts the count, so 8400 says
        // 3 s. The failed state ends it, and playing again at 9000 starts anew: 11900 is 2900 ms
        // later and stays silent, though frame 6 is far older.
        const struct {
            uint32_t at_ms;
            int32_t state;
            int32_t frames;
            const char* note;  // a part of it; "" for none
        } steps[] = {
            {0, TV_STATE_LOADED, 5, ""},        {100, TV_STATE_PLAYING, 5, ""},
            {3000, TV_STATE_PLAYING, 5, ""},    {3100, TV_STATE_PLAYING, 5, "no new frame for 3 s"},
            {5200, TV_STATE_PLAYING, 5, "5 s"}, {5300, TV_STATE_PLAYING, 6, ""},
            {8400, TV_STATE_PLAYING, 6, "3 s"}, {8500, TV_STATE_FAILED, 6, ""},
            {9000, TV_STATE_PLAYING, 6, ""},    {11900, TV_STATE_PLAYING, 6, ""},
        };
        for (const auto& step : steps) {
            const std::string note = stall_note(watch, start + step.at_ms, step.state, step.frames);
            // An empty part needs its own comparison, because find("") succeeds in any text and
            // would let an unwanted note pass.
            if (*step.note == '\0')
                EXPECT_EQ(note, "") << step.at_ms;
            else
                EXPECT_NE(note.find(step.note), std::string::npos) << step.at_ms << ": " << note;
        }
    }
}

}  // namespace
