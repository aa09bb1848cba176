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

namespace {

// A file that could not be written whole (a full disk, a quota) is removed rather than left
// to pass for a result: a short frame file next to a valid summary, or an empty one, which
// means that the block was lost. The log says which.
void write_result_file(const char* name, bool binary, const void* bytes, size_t size) {
    std::FILE* file = platform_open_result_file(name, binary);
    if (file == nullptr) return;  // a planted link or FIFO, a folder that cannot be written: skipped
    const bool written = std::fwrite(bytes, 1, size, file) == size && std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return;
    const bool removed = std::remove(name) == 0;
    char line[96];
    std::snprintf(line, sizeof line, "test results: %s could not be written whole, %s", name,
                  removed ? "removed" : "left incomplete");
    log_line(line);
}

}  // namespace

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
    write_result_file(TV_TEST_SUMMARY_FILE, false, summary, lost ? 0 : length);
    // The run loop has ended and the runtime does no more work, so the pixels no longer change
    // and need no mutex.
    write_result_file(TV_TEST_FRAME_FILE, true, block->pixels, lost ? 0 : TV_FRAME_BYTES);
}
