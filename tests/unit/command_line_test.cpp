/*
 * Tests how parse_command_line turns UTF-16 arguments into LaunchOptions, then calls
 * set_test_video and the two path functions directly. Each table row is a whole command line with
 * the five option fields expected from it, so a row also checks that switches it does not give
 * leave their fields at false, zero or empty. One parameterised body runs the rows. The later
 * tests cover the bytes behind a short video name and the way from the program's own path to its
 * folder and on to the runtime library's path.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/startup.h"
#include "platform/platform.h"

namespace {

struct CommandLineCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique among the rows and hold only letters, digits and underscores.
    const char* name;
    std::vector<std::u16string> args;  // argument 0 is the program
    bool test_mode;
    uint32_t auto_stop_ms;
    const char* test_video;
    std::u16string mapping;
    std::u16string mutex;
};

class CommandLineTable : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, GivesTheOptions) {
    const CommandLineCase& c = GetParam();
    const LaunchOptions options = parse_command_line(c.args);
    EXPECT_EQ(options.test_mode, c.test_mode);
    EXPECT_EQ(options.auto_stop_ms, c.auto_stop_ms);
    // Compares the characters up to the terminator; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(options.test_video, c.test_video);
    EXPECT_EQ(options.mapping_name, c.mapping);
    EXPECT_EQ(options.mutex_name, c.mutex);
}

// Fills argument 0, which the parser skips. The row program_is_skipped puts --test there instead
// and expects test mode to stay off.
const char16_t* const P = u"host.exe";

INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineTable,
    testing::Values(
        CommandLineCase{"nothing", {P}, false, 0, "", u"", u""},
        CommandLineCase{"program_is_skipped", {u"--test"}, false, 0, "", u"", u""},
        CommandLineCase{"names", {P, u"--mapping=blk", u"--mutex=mtx"}, false, 0, "", u"blk", u"mtx"},
        CommandLineCase{"later_name_wins", {P, u"--mapping=a", u"--mapping=b"}, false, 0, "", u"b", u""},
        CommandLineCase{"later_empty_name_wins",
                        {P, u"--mapping=a", u"--mutex=m", u"--mapping="},
                        false,
                        0,
                        "",
                        u"",
                        u"m"},
        CommandLineCase{"test", {P, u"--test"}, true, 10000, "", u"", u""},
        CommandLineCase{
            "test_video_then_test", {P, u"--test-video=abc", u"--test"}, true, 10000, "abc", u"", u""},
        CommandLineCase{
            "test_then_test_video", {P, u"--test", u"--test-video=abc"}, true, 30000, "abc", u"", u""},
        CommandLineCase{"empty_test_video", {P, u"--test-video="}, true, 30000, "", u"", u""},
        CommandLineCase{"later_test_video_wins",
                        {P, u"--test-video=abc", u"--test-video=xy"},
                        true,
                        30000,
                        "xy",
                        u"",
                        u""},
        CommandLineCase{
            "other_case_ignored", {P, u"--TEST", u"--Mapping=a", u"--MUTEX=b"}, false, 0, "", u"", u""},
        CommandLineCase{"names_without_equals_ignored",
                        {P, u"--mapping", u"--mutex", u"--test-video"},
                        false,
                        0,
                        "",
                        u"",
                        u""},
        CommandLineCase{"test_with_suffix_ignored", {P, u"--testing", u"--test="}, false, 0, "", u"", u""},
        CommandLineCase{"runtime_switches_ignored",
                        {P, u"--type=renderer", u"--lang=en", u"--mutex=m"},
                        false,
                        0,
                        "",
                        u"",
                        u"m"},
        CommandLineCase{"value_keeps_equals_signs", {P, u"--mapping=a=b"}, false, 0, "", u"a=b", u""},
        CommandLineCase{"test_video_utf8",
                        {P, u"--test-video=\u00e9t\u00e9"},
                        true,
                        30000,
                        "\xc3\xa9t\xc3\xa9",
                        u"",
                        u""},
        // 31 bytes of UTF-8 and the terminator fit exactly.
        CommandLineCase{"test_video_31_bytes",
                        {P, u"--test-video=abcdefghijklmnopqrstuvwxyz01234"},
                        true,
                        30000,
                        "abcdefghijklmnopqrstuvwxyz01234",
                        u"",
                        u""},
        // One byte more does not fit: empty rather than cut or unterminated.
        CommandLineCase{"test_video_32_bytes_is_empty",
                        {P, u"--test-video=abcdefghijklmnopqrstuvwxyz012345"},
                        true,
                        30000,
                        "",
                        u"",
                        u""},
        // 16 two-byte characters are 32 bytes of UTF-8: no room for the terminator.
        CommandLineCase{"test_video_multibyte_overflow",
                        {P,
                         u"--test-video=\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                         u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
                        true,
                        30000,
                        "",
                        u"",
                        u""},
        // A too long later value does not leave the earlier one in place.
        CommandLineCase{"too_long_later_value_empties",
                        {P, u"--test-video=abc", u"--test-video=abcdefghijklmnopqrstuvwxyz012345"},
                        true,
                        30000,
                        "",
                        u"",
                        u""}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

TEST(TestVideo, AlwaysZeroTerminatedWithinItsField) {
    char field[TV_VIDEO_BYTES];
    // Filled with a non-zero byte first, so that any position set_test_video leaves untouched
    // shows up below.
    std::memset(field, 'x', sizeof field);
    set_test_video(field, u"abc");
    EXPECT_STREQ(field, "abc");
    // Checks the whole rest of the field, not just the terminator at index 3: if only that one
    // were written, index 4 would still hold 'x' and fail.
    for (size_t i = 3; i < sizeof field; ++i) EXPECT_EQ(field[i], '\0') << i;
}

TEST(ModuleFolder, EverythingBeforeTheLastSeparatorOfEitherKind) {
    // Both separator kinds count whatever platform the test runs on. Only the last separator and
    // what follows it go; those further left stay as written, so "C:\Games/TV\mirq-tv-host.exe"
    // keeps its mixed "C:\Games/TV". Without a separator the result is empty, not the name itself.
    EXPECT_EQ(module_folder_of(u"C:\\Games\\TV\\mirq-tv-host.exe"), u"C:\\Games\\TV");
    EXPECT_EQ(module_folder_of(u"C:\\Games/TV\\mirq-tv-host.exe"), u"C:\\Games/TV");
    EXPECT_EQ(module_folder_of(u"/opt/tv/mirq-tv-host"), u"/opt/tv");
    EXPECT_EQ(module_folder_of(u"Z:\\a/b/mirq-tv-host.exe"), u"Z:\\a/b");
    EXPECT_EQ(module_folder_of(u"mirq-tv-host"), u"");
    EXPECT_EQ(module_folder_of(u""), u"");
}

// An empty folder (a path the OS could not give whole, or one without a separator) names no
// library at all, rather than one at the root of the drive.
TEST(ModuleFolder, AnEmptyFolderNamesNoLibrary) {
    EXPECT_EQ(runtime_library_path(module_folder_of(u"")), u"");
    EXPECT_EQ(runtime_library_path(module_folder_of(u"mirq-tv-host.exe")), u"");
    // Library name and separator come from the platform layer, so the expected paths hold on each
    // system. The folder is not rewritten to match: where the separator is '/', the first one
    // becomes "C:\Games\TV/" plus the name.
    const std::u16string name = platform_runtime_library_name();
    EXPECT_EQ(runtime_library_path(u"C:\\Games\\TV"),
              u"C:\\Games\\TV" + std::u16string(1, platform_path_separator()) + name);
    EXPECT_EQ(runtime_library_path(u"/opt/tv"),
              u"/opt/tv" + std::u16string(1, platform_path_separator()) + name);
}

}  // namespace
