// The host's command line: "--mapping=", "--mutex=", "--test" and "--test-video=".
// Everything else, the runtime's own switches included, is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame_block.h"

constexpr uint32_t TV_TEST_TIME_MS = 10000;        // after "--test"
constexpr uint32_t TV_TEST_VIDEO_TIME_MS = 30000;  // after "--test-video="

struct LaunchOptions {
    bool test_mode = false;
    char test_video[TV_VIDEO_BYTES] = {};
    uint32_t auto_stop_ms = 0;
    std::u16string mapping_name;
    std::u16string mutex_name;
};

// Applies the arguments in order (argument 0, the program, is skipped); later ones override
// earlier ones option by option. Tests are case-sensitive.
LaunchOptions parse_command_line(const std::vector<std::u16string>& args);

// The UTF-8 form of a "--test-video=" value, zero-terminated in 32 bytes. A value whose UTF-8
// form does not fit leaves the field empty (so test mode shows the built-in page) instead of
// holding cut or unterminated bytes.
void set_test_video(char (&field)[TV_VIDEO_BYTES], std::u16string_view value);
