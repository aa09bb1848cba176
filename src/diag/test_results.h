// What a test-mode run leaves beside the executable: "tv-test.json", a one-line summary of the
// block's counters, and "tv-test.bgra", the raw last frame.
#pragma once

#include <cstddef>

#include "host/frame_block.h"

constexpr const char* TV_TEST_SUMMARY_FILE = "tv-test.json";
constexpr const char* TV_TEST_FRAME_FILE = "tv-test.bgra";

// The summary text, e.g. {"frames":287,"state":4,"width":960,"height":540}. Returns its length.
size_t format_test_summary(const SharedFrameBlock& block, char* out, size_t capacity);

// Writes both files from the block. A file that cannot be opened (also: one whose name holds
// anything but a plain file) is skipped; the other is still written. A file that could not be
// written whole (a full disk) is removed, and the log says so. A block lost to another process
// leaves both files empty.
void write_test_results();
