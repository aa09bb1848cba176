/*
 * Walks the arguments once and fills a LaunchOptions whose defaults stand for whatever was not
 * given.
 */
#include "host/command_line.h"

#include <cstring>
#include <string_view>

#include "platform/utf.h"

void set_test_video(char (&field)[TV_VIDEO_BYTES], std::u16string_view value) {
    // Cleared first, so a later value that does not fit also erases an earlier one, and the bytes
    // after a short value are zero terminators.
    std::memset(field, 0, sizeof field);
    const std::string utf8 = utf16_to_utf8(value);
    // 31 bytes still fit beside the terminator; 32 do not.
    if (utf8.size() + 1 > sizeof field) return;
    std::memcpy(field, utf8.data(), utf8.size());
}

LaunchOptions parse_command_line(const std::vector<std::u16string>& args) {
    constexpr std::u16string_view test = u"--test";
    constexpr std::u16string_view test_video = u"--test-video=";
    constexpr std::u16string_view mapping = u"--mapping=";
    constexpr std::u16string_view mutex = u"--mutex=";

    LaunchOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::u16string_view arg = args[i];
        // An exact match, so "--test-video=" never lands here.
        if (arg == test) {
            options.test_mode = true;
            options.auto_stop_ms = TV_TEST_TIME_MS;  // a later "--test" keeps test_video
        } else if (arg.starts_with(test_video)) {
            // Test mode starts even if the value is empty or no valid id; the id's form is checked
            // only at navigation.
            options.test_mode = true;
            options.auto_stop_ms = TV_TEST_VIDEO_TIME_MS;
            set_test_video(options.test_video, arg.substr(test_video.size()));
        } else if (arg.starts_with(mapping)) {
            options.mapping_name = arg.substr(mapping.size());
        } else if (arg.starts_with(mutex)) {
            options.mutex_name = arg.substr(mutex.size());
        }
    }
    return options;
}
