/*
 * Tests the player bridge in two layers. The id check, the URL builder and the volume script are
 * called directly on stack buffers, with tables of cases where the rules have many edges.
 * Navigation, the volume push and the console and load handlers run against a fake browser, which
 * records the URLs and scripts it is given. Those tests share the `globals` object: the fixture
 * points it at a test block and the fake browser before each test, and the assertions read the
 * player state back from that block. Reference and string counts are compared with zero to show
 * that the code gave back what it took.
 */
#include "browser/player.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "allocation_seam.h"
#include "browser/browser_start.h"
#include "browser/handlers.h"
#include "browser/player_host.h"
#include "fake_runtime.h"
#include "platform_test_support.h"

namespace {

// ---- Video ids -----------------------------------------------------------------------------

struct IdCase {
    const char* name;
    std::string bytes;  // the field's content; padded with zeros to 32 unless 32 long
    bool valid;
};

class VideoIds : public testing::TestWithParam<IdCase> {};

TEST_P(VideoIds, AreCheckedByLengthAndCharacterSet) {
    // The zero fill supplies both the padding and the terminator. The 32-byte case overwrites all
    // of it, so the check has to stop at the end of the field instead of looking for a zero beyond
    // it.
    char field[TV_VIDEO_BYTES] = {};
    std::memcpy(field, GetParam().bytes.data(), std::min<size_t>(GetParam().bytes.size(), sizeof field));
    EXPECT_EQ(is_valid_video_id(field), GetParam().valid);
}

// The character cases keep to eleven bytes, so length alone cannot reject them: `utf8_letter` is 4
// + 2 + 5 bytes. `zero_inside_first_eleven` passes its length of 12 explicitly, because a string
// built from the bare literal would end at the embedded zero and hold just "abc".
INSTANTIATE_TEST_SUITE_P(
    Rules, VideoIds,
    testing::Values(IdCase{"eleven_letters_digits", "tvSample001", true},
                    IdCase{"underscore_hyphen", "a_b-c_d-e_f", true},
                    IdCase{"all_upper", "ABCDEFGHIJK", true}, IdCase{"all_digits", "01234567890", true},
                    IdCase{"ten", "abcdefghij", false}, IdCase{"twelve", "abcdefghijkl", false},
                    IdCase{"empty", "", false}, IdCase{"full_stop", "abcde.ghijk", false},
                    IdCase{"space", "abcde ghijk", false}, IdCase{"slash", "abcde/ghijk", false},
                    IdCase{"ampersand", "abcde&ghijk", false}, IdCase{"percent", "abcde%ghijk", false},
                    IdCase{"byte_128", "abcde\x80ghijk", false}, IdCase{"byte_255", "abcde\xffghijk", false},
                    IdCase{"utf8_letter", "abcd\xc3\xa9ghijk", false},
                    IdCase{"no_zero_in_32_bytes", std::string(32, 'a'), false},
                    IdCase{"zero_inside_first_eleven", std::string("abc\0defghijk", 12), false}),
    [](const testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

TEST(VideoIds, NullIsNotValid) {
    EXPECT_FALSE(is_valid_video_id(nullptr));
}

// ---- Player URL --------------------------------------------------------------------------------

std::u16string url_for(const char* id, uint32_t start, int32_t lang,
                       std::u16string_view host = u"p.example") {
    // A refused URL comes back as a marker that cannot be mistaken for a URL, and the buffer is
    // not read in that case. On success the return converts from a bare pointer, so it relies on
    // the formatter writing a terminating zero.
    char16_t buffer[TV_URL_UNITS];
    if (!format_player_url(buffer, TV_URL_UNITS, host, id, start, lang)) return u"<too long>";
    return buffer;
}

TEST(PlayerUrl, FillsIdStartAndLanguage) {
    EXPECT_EQ(
        url_for("tvSample001", 0, 0),
        u"https://p.example/patcher/mirq-compact-v1/mirq-tv-player.html?video=tvSample001&start=0&lang=en");
    // The largest `uint32_t` must print unsigned; a signed conversion would give -1. It is also
    // the longest start value, with ten digits. Language 0 gives "en", while both 1 and -5 give
    // "ro".
    EXPECT_EQ(url_for("tvSample001", 4294967295u, 1),
              u"https://p.example/patcher/mirq-compact-v1/"
              u"mirq-tv-player.html?video=tvSample001&start=4294967295&lang=ro");
    EXPECT_EQ(
        url_for("tvSample001", 120, -5),
        u"https://p.example/patcher/mirq-compact-v1/mirq-tv-player.html?video=tvSample001&start=120&lang=ro");
}

TEST(PlayerUrl, IsNeverCutShort) {
    // The longest URL is 95 units plus the host: a host of 416 units fits exactly, 417 not.
    const std::u16string fits(416, u'h');
    const std::u16string too_long(417, u'h');
    // 95 + 416 = 511 units, and the terminator takes one more. One further host unit must make the
    // formatter refuse, since a shortened URL could lose part of its query and still look usable.
    EXPECT_EQ(url_for("tvSample001", 4294967295u, 1, fits).size(), 511u);
    EXPECT_EQ(url_for("tvSample001", 4294967295u, 1, too_long), u"<too long>");
}

// Uses the ten-digit start value, so a change to the built-in host that leaves too little room
// fails here and not during navigation.
TEST(PlayerUrl, TheBuiltInHostFitsTheLongestUrl) {
    EXPECT_NE(url_for("tvSample001", 4294967295u, 1, TV_PLAYER_HOST), u"<too long>");
}

// ---- Volume ----------------------------------------------------------------------------------------

struct VolumeCase {
    int32_t volume;
    int32_t muted;
    const char16_t* script;
};

class Volumes : public testing::TestWithParam<VolumeCase> {};

TEST_P(Volumes, AreClampedAndMuted) {
    char16_t script[TV_SCRIPT_UNITS];
    // Clamping and muting happen in `effective_volume`; the formatter only prints what it gets.
    // For volume 150, unmuted, the first returns 100 and the second writes
    // "window.mirqVolume=100;". The string is built from the returned length, so that count must
    // leave out the terminator.
    const size_t length =
        format_volume_script(script, TV_SCRIPT_UNITS, effective_volume(GetParam().volume, GetParam().muted));
    EXPECT_EQ(std::u16string(script, length), GetParam().script);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Volumes,
    testing::Values(VolumeCase{30, 0, u"window.mirqVolume=30;"}, VolumeCase{0, 0, u"window.mirqVolume=0;"},
                    VolumeCase{100, 0, u"window.mirqVolume=100;"},
                    VolumeCase{150, 0, u"window.mirqVolume=100;"}, VolumeCase{-5, 0, u"window.mirqVolume=0;"},
                    VolumeCase{INT32_MIN, 0, u"window.mirqVolume=0;"},
                    VolumeCase{80, 1, u"window.mirqVolume=0;"}, VolumeCase{80, -1, u"window.mirqVolume=0;"}),
    [](const testing::TestParamInfo<VolumeCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so a minus sign
        // is spelled out. The 64-bit parameter matters for INT32_MIN, whose negation does not fit
        // in 32 bits. The muted value is part of the name to keep 80/1 and 80/-1 distinct.
        const auto number = [](int64_t v) {
            return (v < 0 ? "minus_" : "") + std::to_string(v < 0 ? -v : v);
        };
        return "volume_" + number(info.param.volume) + "_muted_" + number(info.param.muted);
    });

// The formatter is called without `effective_volume`, so the value arrives unclamped. INT32_MIN
// gives the longest script: 18 units up to the equals sign, 11 for the number and 1 for the
// semicolon, 30 in all.
TEST(Volumes, ScriptFormatsAnySignedValue) {
    char16_t script[TV_SCRIPT_UNITS];
    const size_t length = format_volume_script(script, TV_SCRIPT_UNITS, INT32_MIN);
    EXPECT_EQ(std::u16string(script, length), u"window.mirqVolume=-2147483648;");
    EXPECT_EQ(length, 30u);
}

// ---- Navigation and the volume push against a fake browser ------------------------------------------------

class Bridge : public testing::Test {
  protected:
    void SetUp() override {
        reset_host_for_test();
        globals.block = test_block.block.get();
        browser = make_fake_browser();
        globals.browser = &browser->browser;
    }
    // Runs before the fixture's members are destroyed, so `globals` does not keep pointers to a
    // block and a browser that are about to go away.
    void TearDown() override { globals = HostGlobals{}; }

    std::u16string navigate(const char* video, uint32_t start = 0) {
        char field[TV_VIDEO_BYTES] = {};
        // Copying one byte less than the field holds keeps its last zero in place, even for an
        // overlong id.
        std::strncpy(field, video, sizeof field - 1);
        navigate_player(field, start);
        return browser->loaded_urls.empty() ? u"<none>" : browser->loaded_urls.back();
    }

    TempFolder scratch;
    TestBlock test_block;
    std::unique_ptr<FakeBrowser> browser;
};

const std::u16string TV_PLAYER_PREFIX = std::u16string(u"https://") + TV_PLAYER_HOST;

TEST_F(Bridge, ValidIdLoadsThePlayerPage) {
    globals.block->state = TV_STATE_PLAYING;
    globals.block->lang = 1;
    EXPECT_EQ(navigate("tvSample001", 42),
              TV_PLAYER_PREFIX +
                  u"/patcher/mirq-compact-v1/mirq-tv-player.html?video=tvSample001&start=42&lang=ro");
    EXPECT_EQ(globals.block->state, TV_STATE_NAVIGATING);
    // Navigation must release the main frame it fetched and free each runtime string it made; a
    // count above zero is a leak.
    EXPECT_EQ(browser->main_frame.refs, 0);
    EXPECT_EQ(fake_runtime().strings_held, 0);
}

TEST_F(Bridge, InvalidIdLoadsBlankAndStillNavigates) {
    // The accented id is split into two literals because a hex escape takes in every hex digit
    // that follows, and the "f" would become part of it. Joined, it has 3 + 2 + 6 = 11 bytes, so
    // it fails on its characters and not its length.
    for (const char* id : {"abcdefghij", "abcdefghijkl", "abc.efghijk", "abc efghijk",
                           "abc\xc3\xa9"
                           "fghijk",
                           ""}) {
        // Set again for each id, so that the state left by the previous pass cannot satisfy the
        // check below.
        globals.block->state = TV_STATE_FAILED;
        EXPECT_EQ(navigate(id), u"about:blank") << id;
        EXPECT_EQ(globals.block->state, TV_STATE_NAVIGATING) << id;
    }
}

TEST_F(Bridge, TestModeWithoutAValidTestVideoShowsTheTestPage) {
    // In test mode the requested id does not decide the page: a valid id is passed here, yet the
    // test page is loaded.
    globals.test_mode = true;
    EXPECT_EQ(navigate("tvSample001"), TV_TEST_PAGE);
    std::strcpy(globals.test_video, "too-short");
    EXPECT_EQ(navigate("tvSample001"), TV_TEST_PAGE);
    EXPECT_EQ(std::u16string(TV_TEST_PAGE).size(), 246u);
}

TEST_F(Bridge, TestModeWithAValidTestVideoShowsItsPlayerPage) {
    globals.test_mode = true;
    std::strcpy(globals.test_video, "tvSample001");
    EXPECT_EQ(
        navigate("tvSample001"),
        TV_PLAYER_PREFIX + u"/patcher/mirq-compact-v1/mirq-tv-player.html?video=tvSample001&start=0&lang=en");
}

TEST_F(Bridge, NoBrowserOrNoMainFrameDoesNothing) {
    // This state must survive all four calls, first without a main frame and then without a
    // browser: a navigation that cannot load a page must not report that it is navigating.
    globals.block->state = TV_STATE_LOADED;
    browser->has_main_frame = false;
    EXPECT_EQ(navigate("tvSample001"), u"<none>");
    push_volume();
    EXPECT_TRUE(browser->scripts.empty());
    globals.browser = nullptr;
    EXPECT_EQ(navigate("tvSample001"), u"<none>");
    push_volume();
    EXPECT_EQ(globals.block->state, TV_STATE_LOADED);
    EXPECT_EQ(fake_runtime().strings_held, 0);
}

TEST_F(Bridge, VolumePushRunsTheScriptInTheMainFrame) {
    // The block keeps the raw 150; clamping happens at each push. Muting then sends 0 without
    // changing the stored volume.
    globals.block->volume = 150;
    push_volume();
    globals.block->muted = 1;
    push_volume();
    ASSERT_EQ(browser->scripts.size(), 2u);
    EXPECT_EQ(browser->scripts[0].code, u"window.mirqVolume=100;");
    EXPECT_EQ(browser->scripts[0].script_url, u"about:blank");
    EXPECT_EQ(browser->scripts[0].start_line, 0);
    EXPECT_EQ(browser->scripts[1].code, u"window.mirqVolume=0;");
    EXPECT_EQ(browser->main_frame.refs, 0);
    EXPECT_EQ(fake_runtime().strings_held, 0);
}

// ---- Console reports ---------------------------------------------------------------------------

struct ConsoleCase {
    const char* name;
    std::u16string text;
    // 4 follows the exact playing message, 3 an error message with its colon, and 1 means that the
    // message left the state alone.
    int32_t state_after;  // from a state of 1
    bool logged;
    std::string log_text = "";  // when it differs from the message itself
};

// `Bridge` already derives from `testing::Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class ConsoleMessages : public Bridge, public testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleMessages, AreLoggedAndActedOn) {
    const ConsoleCase& c = GetParam();
    globals.block->state = TV_STATE_NAVIGATING;
    globals.host_log = scratch_log(scratch);
    ASSERT_NE(globals.host_log, nullptr);
    // Borrows the case's text without copying it. The null destructor means there is nothing to
    // free, and the explicit length lets the handler work without a terminator.
    const cef_string_t message = {const_cast<char16_t*>(c.text.data()), c.text.size(), nullptr};
    // Under CEF's C API the handler owns the reference passed with the browser and must release
    // it, hence the count of 0 checked below. Returning 0 leaves the message to the runtime's
    // normal console output.
    EXPECT_EQ(on_console_message(&host_display_handler, pass_browser(*browser), LOGSEVERITY_INFO, &message,
                                 nullptr, 1),
              0);
    EXPECT_EQ(globals.block->state, c.state_after);
    EXPECT_EQ(browser->refs, 0);

    // A stream open for both writing and reading needs a reposition or flush between the two, and
    // reading has to begin at the start anyway.
    std::rewind(globals.host_log);
    char line[256] = {};
    const size_t length = std::fread(line, 1, sizeof line - 1, globals.host_log);
    std::fclose(globals.host_log);
    globals.host_log = nullptr;
    if (!c.logged) {
        EXPECT_EQ(length, 0u) << line;
        return;
    }
    const std::string text = c.log_text.empty() ? std::string(c.text.begin(), c.text.end()) : c.log_text;
    const std::string expected = " " + text + "\n";
    // Stops the test on a short line, since the unsigned subtractions below would wrap round. A
    // line is expected to be digits, a space, the text and a newline.
    ASSERT_GE(length, expected.size());
    EXPECT_EQ(std::string(line + length - expected.size(), expected.size()), expected);
    for (size_t i = 0; i < length - expected.size(); ++i)
        EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
}

// The log keeps the low byte of each unit, so U+00E9 becomes the byte E9 and U+0100 becomes a zero
// that ends the text. Matching must use the full units: `playing_then_u0100` is logged as
// "MIRQTV_PLAYING" but leaves the state at 1.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConsoleMessages,
    testing::Values(ConsoleCase{"playing", u"MIRQTV_PLAYING", 4, true},
                    ConsoleCase{"playing_with_blank", u"MIRQTV_PLAYING ", 1, true},
                    ConsoleCase{"error_alone", u"MIRQTV_ERROR:", 3, true},
                    ConsoleCase{"error_with_text", u"MIRQTV_ERROR:network down", 3, true},
                    ConsoleCase{"error_14_units", u"MIRQTV_ERROR:x", 3, true},
                    ConsoleCase{"error_without_colon", u"MIRQTV_ERROR", 1, true},
                    ConsoleCase{"prefix_alone", u"MIRQTV_", 1, true},
                    ConsoleCase{"prefix_without_underscore", u"MIRQTV", 1, false},
                    ConsoleCase{"lower_case", u"mirqtv_PLAYING", 1, false},
                    ConsoleCase{"prefix_not_at_start", u" MIRQTV_PLAYING", 1, false},
                    ConsoleCase{"playing_lower_case", u"MIRQTV_playing", 1, true},
                    ConsoleCase{"empty", u"", 1, false},
                    ConsoleCase{"latin1_byte", u"MIRQTV_caf\u00e9", 1, true, "MIRQTV_caf\xe9"},
                    ConsoleCase{"low_byte_zero_cuts", u"MIRQTV_ERROR:a\u0100b", 3, true, "MIRQTV_ERROR:a"},
                    ConsoleCase{"playing_then_u0100", u"MIRQTV_PLAYING\u0100", 1, true, "MIRQTV_PLAYING"}),
    [](const testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

TEST_F(Bridge, PlayingBeforeTheLoadEndStays) {
    globals.block->state = TV_STATE_NAVIGATING;
    const std::u16string text = u"MIRQTV_PLAYING";
    const cef_string_t message = {const_cast<char16_t*>(text.data()), text.size(), nullptr};
    on_console_message(&host_display_handler, pass_browser(*browser), LOGSEVERITY_INFO, &message, nullptr, 1);
    // The page can report that it is playing before the runtime reports the end of the load, so
    // the later event must not take the state back.
    on_load_end(&host_load_handler, pass_browser(*browser), pass_frame(browser->main_frame), 200);
    EXPECT_EQ(globals.block->state, TV_STATE_PLAYING);
}

// A page may send messages of many megabytes; whatever the handler builds for the log must not
// grow with them, since a failed allocation would throw through the runtime.
TEST_F(Bridge, AHugeMessageIsLoggedWithoutAllocating) {
    const std::u16string text = u"MIRQTV_ERROR:" + std::u16string(8u << 20, u'x');
    globals.host_log = scratch_log(scratch);
    ASSERT_NE(globals.host_log, nullptr);
    const cef_string_t message = {const_cast<char16_t*>(text.data()), text.size(), nullptr};
    const size_t before = allocations_counted();
    // Counting covers the handler call alone; the 8 MiB-unit text and the log file are set up
    // beforehand.
    count_allocations(true);
    on_console_message(&host_display_handler, pass_browser(*browser), LOGSEVERITY_INFO, &message, nullptr, 1);
    count_allocations(false);
    EXPECT_EQ(allocations_counted(), before);
    EXPECT_EQ(globals.block->state, TV_STATE_FAILED);
    // The write position right after the handler's output gives the log's size, so it is read
    // before closing. The bound shows that the text was cut.
    const long size = std::ftell(globals.host_log);
    std::fclose(globals.host_log);
    globals.host_log = nullptr;
    EXPECT_LT(size, 1100);
}

TEST_F(Bridge, NullMessageReturnsZero) {
    EXPECT_EQ(on_console_message(&host_display_handler, pass_browser(*browser), LOGSEVERITY_INFO, nullptr,
                                 nullptr, 0),
              0);
    // The early return for a null message must release the browser reference too.
    EXPECT_EQ(browser->refs, 0);
}

}  // namespace
