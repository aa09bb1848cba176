/*
 * Checks the host's diagnostic output: how console and log text is cleaned and bounded, what the
 * log file holds after one or more runs, and the exact bytes of the two test result files. The
 * text tests call the cleaning functions on local buffers and need no set-up. The file tests
 * change into a fresh folder, drive the code through the shared `globals` and a fake clock, then
 * read the files back. The log has to be closed before its file is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "diag/log.h"
#include "diag/test_results.h"
#include "fake_runtime.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct NarrowCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // A string rather than a pointer, so a text can carry a zero unit in its middle.
    std::u16string text;
    std::string logged;
};

// The parameterized cases register as Rules/Narrowing, so the plain TESTs named Narrowing do not
// mix with this fixture.
class Narrowing : public testing::TestWithParam<NarrowCase> {};

TEST_P(Narrowing, KeepsTheLowByteCutsAtZeroAndKeepsOneLine) {
    char out[TV_LOG_MESSAGE_BYTES];
    const size_t length =
        narrow_console_message(GetParam().text.data(), GetParam().text.size(), out, sizeof out);
    // Compared by the returned length, and then by strlen: together they show that the terminator
    // sits right after the text and that no zero byte lies inside it.
    EXPECT_EQ(std::string(out, length), GetParam().logged);
    EXPECT_EQ(std::strlen(out), length);
}

// Exactly as many units as the message limit; the boundary cases add to it or shorten it.
const std::u16string TV_UNITS_1024(1024, u'a');

// Only the low byte of each UTF-16 unit counts, and the rules apply after narrowing. U+0141 gives
// 0x41, "A"; U+0100 gives zero and ends the message. U+1F600 is the pair D83D DE00, so it leaves
// 0x3D and then a zero that cuts. The cut mark comes on top of the 1024 bytes. A line feed takes
// five bytes: after 1019 it ends at 1024 and fits, after 1020 it would reach 1025 and is dropped
// whole.
INSTANTIATE_TEST_SUITE_P(
    Rules, Narrowing,
    testing::Values(
        NarrowCase{"ascii", u"MIRQTV_PLAYING", "MIRQTV_PLAYING"},
        NarrowCase{"latin1", u"MIRQTV_caf\u00e9", "MIRQTV_caf\xe9"},
        NarrowCase{"high_byte_dropped", u"MIRQTV_\u0141x", "MIRQTV_\x41x"},
        NarrowCase{"low_byte_zero_cuts", u"MIRQTV_a\u0100b", "MIRQTV_a"},
        NarrowCase{"nul_cuts", std::u16string(u"MIRQTV_a\0b", 10), "MIRQTV_a"},
        // A forged line of its own ("\u010A" narrows to a line feed) becomes an
        // indented continuation; a carriage return is a control byte like any other.
        NarrowCase{"line_feeds_continue_indented", u"MIRQTV_a\n999 shutdown complete\u010Ab\r\n",
                   "MIRQTV_a\n    999 shutdown complete\n    b?\n    "},
        NarrowCase{"controls_and_delete_replaced", u"MIRQTV_\u0001\t\u001F\u007F\u017F\u0020x",
                   "MIRQTV_????? x"},
        NarrowCase{"surrogates_narrowed", u"MIRQTV_\U0001F600", "MIRQTV_\x3d"},
        NarrowCase{"exactly_the_limit_is_whole", TV_UNITS_1024, std::string(1024, 'a')},
        NarrowCase{"one_past_the_limit_is_cut", TV_UNITS_1024 + u"b", std::string(1024, 'a') + "...[cut]"},
        NarrowCase{"zero_right_after_the_limit_is_whole", TV_UNITS_1024 + u"\u0300b", std::string(1024, 'a')},
        // The indent counts against the limit, and a line feed is never cut from it.
        NarrowCase{"a_line_feed_that_does_not_fit_whole_is_cut", TV_UNITS_1024.substr(0, 1020) + u"\n",
                   std::string(1020, 'a') + "...[cut]"},
        NarrowCase{"a_line_feed_that_fits_exactly_is_whole", TV_UNITS_1024.substr(0, 1019) + u"\n",
                   std::string(1019, 'a') + "\n    "}),
    [](const testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

TEST(Narrowing, AMegabyteMessageGivesOneBoundedLine) {
    // U+0107 narrows to the control byte 0x07, so each of these units is logged as a question
    // mark.
    const std::u16string huge = u"MIRQTV_" + std::u16string(1 << 20, u'\u0107');
    char out[TV_LOG_MESSAGE_BYTES];
    const size_t length = narrow_console_message(huge.data(), huge.size(), out, sizeof out);
    EXPECT_EQ(std::string(out, length), "MIRQTV_" + std::string(1024 - 7, '?') + "...[cut]");
    // Line feeds, five bytes each as written.
    const std::u16string feeds = u"MIRQTV_" + std::u16string(1 << 20, u'\u010A');
    std::string expected = "MIRQTV_";
    // 1017 bytes remain after the prefix, room for 203 whole line feeds (1015 bytes). The last two
    // bytes stay unused, since a line feed is not split.
    for (int i = 0; i < (1024 - 7) / 5; ++i) expected += "\n    ";
    // The call that fills `out` is an argument, so it has finished before the string constructor
    // reads the buffer.
    EXPECT_EQ(std::string(out, narrow_console_message(feeds.data(), feeds.size(), out, sizeof out)),
              expected + "...[cut]");
}

TEST(Narrowing, ASmallBufferCutsEarlierAndStaysTerminated) {
    char out[16];
    // Filled with non-zero bytes, so the terminator found below must come from the call itself.
    std::memset(out, 'x', sizeof out);
    const size_t length = narrow_console_message(TV_UNITS_1024.data(), TV_UNITS_1024.size(), out, sizeof out);
    // Sixteen bytes hold seven of text, eight of cut mark and the terminator.
    EXPECT_EQ(std::string(out), std::string(7, 'a') + "...[cut]");
    EXPECT_EQ(length, 15u);
    // A buffer of size zero has no room even for a terminator; the result is 0.
    EXPECT_EQ(narrow_console_message(u"abc", 3, out, 0), 0u);
}

// The same rule holds for every message the log takes, whatever the caller passes; a message
// already cleaned comes out unchanged.
TEST(CleanLogText, ReplacesControlsAndCutsLongTextOnce) {
    char out[TV_LOG_MESSAGE_BYTES];
    // Ten bytes: "a", five for the line feed with its indent, "b", a question mark for 0x7F, 0xE9
    // kept as it is, and a question mark for the carriage return.
    EXPECT_EQ(clean_log_text("a\nb\x7f\xe9\r", out, sizeof out), 10u);
    EXPECT_EQ(std::string(out), "a\n    b?\xe9?");
    const std::string cut = std::string(1024, 'z') + "...[cut]";
    clean_log_text((std::string(5000, 'z')).c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), cut);
    char again[TV_LOG_MESSAGE_BYTES];
    // The input is now 1032 bytes, over the 1024 limit because of its mark, yet it must not be cut
    // again or gain a second mark.
    clean_log_text(out, again, sizeof again);
    EXPECT_EQ(std::string(again), cut);
    EXPECT_EQ(clean_log_text(nullptr, out, sizeof out), 0u);
}

// Runs in a fresh folder that is the working folder for the test, as the executable's is.
class InFreshFolder : public testing::Test {
  protected:
    void SetUp() override {
        reset_host_for_test();
        previous = fs::current_path();
        folder = fs::temp_directory_path() / fs::path(unique_test_name("tv-unit-diag"));
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    void TearDown() override {
        // Closed before the globals are reset, which would lose the handle, and before the folder
        // is removed, since Windows does not delete an open file.
        close_host_log();
        // Also drops `globals.block`, whose TestBlock was a local of the test body and is already
        // destroyed.
        globals = HostGlobals{};
        // Leaves the folder first, because a working folder cannot be removed on every platform.
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Binary mode keeps line ends as they are on disk. A file that is missing reads as an empty
    // string.
    std::string read(const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path previous;
    fs::path folder;
};

#ifdef _WIN32
const char* const TV_EOL = "\r\n";
#else
const char* const TV_EOL = "\n";
#endif

TEST_F(InFreshFolder, LogLinesAreTickSpaceTextAndAppendAcrossRuns) {
    // The largest 32-bit tick, which must be printed unsigned and not as -1.
    FakeClock clock(4294967295u);
    open_host_log();
    ASSERT_NE(globals.host_log, nullptr);
    log_line("initializing");
    close_host_log();
    FakeClock::now = 7;
    open_host_log();
    log_line("shutdown complete");
    close_host_log();
    EXPECT_EQ(read(TV_LOG_FILE),
              std::string("4294967295 initializing") + TV_EOL + "7 shutdown complete" + TV_EOL);
}

TEST_F(InFreshFolder, LogOffWritesNothingAndReadsNoClock) {
    static int ticks_read = 0;
    // A static keeps its value when the tests are repeated in one process, so it is cleared here.
    ticks_read = 0;
    platform_set_clock(
        [] {
            ++ticks_read;
            return 0u;
        },
        nullptr);
    log_line("browser created");
    platform_set_clock(nullptr, nullptr);
    EXPECT_EQ(ticks_read, 0);
    EXPECT_FALSE(fs::exists(folder / TV_LOG_FILE));
}

// A run that logs without end: the file stops growing at the run's bound with one line that
// says so, the shutdown's own lines still follow, and the next run has a bound of its own.
TEST_F(InFreshFolder, ARunsLinesStopAtItsBoundWithOneLineThatSaysSo) {
    FakeClock clock(4294967295u);  // ticks of ten digits, the longest
    const std::string chatter = "MIRQTV_" + std::string(1000, 'x');
    open_host_log();
    ASSERT_NE(globals.host_log, nullptr);
    size_t lines = 0;
    // The count gives up after about twice the bound, so a log that never stops taking lines fails
    // the test instead of hanging it.
    for (; lines < 2 * TV_LOG_RUN_BYTES / chatter.size() && log_takes_lines(); ++lines)
        log_line(chatter.c_str());
    EXPECT_FALSE(log_takes_lines());
    log_line("navigate requested");  // dropped like the page's lines
    log_shutdown_begun();
    EXPECT_TRUE(log_takes_lines());
    log_line("shutdown complete");
    close_host_log();
    FakeClock::now = 7;
    open_host_log();
    log_line("initializing");
    close_host_log();

    const std::string log = read(TV_LOG_FILE);
    const std::string eol = TV_EOL;
    const std::string limit = std::string("4294967295 ") + TV_LOG_LIMIT_MESSAGE + eol;
    const std::string end = limit + "4294967295 shutdown complete" + eol + "7 initializing" + eol;
    // Guards the subtraction below, which would wrap around on a shorter log.
    ASSERT_GT(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
    const size_t first_run = log.size() - ("7 initializing" + eol).size();
    // The bound counts the text as formatted; on Windows each line end adds its CR.
    const size_t written = first_run - (eol.size() - 1) * (lines + 1);
    // The limit line has to fit within the bound; only the 29 bytes of the shutdown line may go
    // past it.
    EXPECT_LE(written, TV_LOG_RUN_BYTES + ("4294967295 shutdown complete\n"s).size());
    EXPECT_GT(written, TV_LOG_RUN_BYTES - 2 * chatter.size()) << "the bound cut the run short";
    size_t limit_lines = 0;
    for (size_t at = log.find(TV_LOG_LIMIT_MESSAGE); at != std::string::npos;
         at = log.find(TV_LOG_LIMIT_MESSAGE, at + 1))
        ++limit_lines;
    EXPECT_EQ(limit_lines, 1u);
    EXPECT_EQ(log.find("navigate requested"), std::string::npos);
}

TEST_F(InFreshFolder, ResultFilesAreByteExact) {
    TestBlock test_block;
    SharedFrameBlock& block = *test_block.block;
    block.frames = 287;
    block.state = 4;
    // Seven is odd, so any 256 bytes in a row take every value once, line feeds, carriage returns
    // and zeros included. A text-mode write or a stop at zero would show.
    for (uint32_t i = 0; i < TV_FRAME_BYTES; ++i) block.pixels[i] = static_cast<uint8_t>(i * 7);
    globals.block = &block;

    // Both files are replaced, not appended to.
    std::ofstream(folder / TV_TEST_SUMMARY_FILE)
        << "old content that is longer than the new summary, much longer";
    // Each temporary stream closes at the end of its statement, so the old content is on disk
    // before the results are written.
    std::ofstream(folder / TV_TEST_FRAME_FILE) << "old";
    write_test_results();

    EXPECT_EQ(read(TV_TEST_SUMMARY_FILE), "{\"frames\":287,\"state\":4,\"width\":960,\"height\":540}");
    const std::string pixels = read(TV_TEST_FRAME_FILE);
    ASSERT_EQ(pixels.size(), TV_FRAME_BYTES);
    EXPECT_EQ(std::memcmp(pixels.data(), block.pixels, TV_FRAME_BYTES), 0);
}

TEST_F(InFreshFolder, SummaryShowsSignedValues) {
    TestBlock test_block;
    SharedFrameBlock& block = *test_block.block;
    // The extremes show that the fields are printed as signed 32-bit numbers and that width and
    // height come from the block, not from constants.
    block.frames = INT32_MIN;
    block.state = -1;
    block.width = 0;
    block.height = INT32_MAX;
    globals.block = &block;
    write_test_results();
    EXPECT_EQ(read(TV_TEST_SUMMARY_FILE),
              "{\"frames\":-2147483648,\"state\":-1,\"width\":0,\"height\":2147483647}");
}

TEST_F(InFreshFolder, AResultFileThatCannotBeOpenedDoesNotStopTheOther) {
    TestBlock test_block;
    globals.block = test_block.block.get();
    // Opening a folder for writing fails, which stands for any summary file that cannot be opened;
    // the frame file must still come out at full size.
    fs::create_directory(folder / TV_TEST_SUMMARY_FILE);  // a folder in its place
    write_test_results();
    EXPECT_EQ(fs::file_size(folder / TV_TEST_FRAME_FILE), TV_FRAME_BYTES);
}

}  // namespace
