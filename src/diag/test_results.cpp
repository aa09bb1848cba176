#include "diag/test_results.h"

#include <cstdio>

#include "diag/log.h"
#include "host/host_globals.h"
#include "platform/platform.h"

size_t format_test_summary(const SharedFrameBlock& block, char* out, size_t capacity) {
    const int length = std::snprintf(
        out, capacity, "{\"frames\":%ld,\"state\":%ld,\"width\":%ld,\"height\":%ld}",
        static_cast<long>(shared_load(block.frames)), static_cast<long>(shared_load(block.state)),
        static_cast<long>(shared_load(block.width)), static_cast<long>(shared_load(block.height)));
    return length < 0 ? 0 : static_cast<size_t>(length);
}

void write_test_results() {
    const SharedFrameBlock* block = globals.block;
    if (block == nullptr) return;
    // A block shrunk under the host reads as zeros: nothing in it is this run's result. Both
    // files are still emptied, so that an earlier run's results are not taken for this one's.
    const bool lost = platform_guarded_view_lost();
    if (lost) log_line("shared memory lost: test results left empty");

    // No line end: the summary is exactly its text, so text mode changes nothing.
    char summary[128];
    const size_t length = format_test_summary(*block, summary, sizeof summary);
    if (std::FILE* file = platform_open_result_file(TV_TEST_SUMMARY_FILE, false)) {
        if (!lost) std::fwrite(summary, 1, length, file);
        std::fclose(file);
    }
    // The run loop has ended and the runtime does no more work, so the pixels no longer change
    // and need no mutex.
    if (std::FILE* file = platform_open_result_file(TV_TEST_FRAME_FILE, true)) {
        if (!lost) std::fwrite(block->pixels, 1, TV_FRAME_BYTES, file);
        std::fclose(file);
    }
}
