// The block's header check on whatever a client left in the header, and the test-mode fill
// over a block of the same name that someone else left full of bytes.
#include <memory>

#include "fuzz_input.h"
#include "host/frame_block.h"

namespace {

bool all_zero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<SharedFrameBlock> block(new SharedFrameBlock());
    FuzzBytes input{data, size};
    uint8_t* raw = reinterpret_cast<uint8_t*>(block.get());
    input.take(raw, TV_HEADER_BYTES);
    const uint8_t filler = static_cast<uint8_t>(input.take_u32());
    // The pixels' first and last rows are enough to show a fill that stops short.
    std::memset(block->pixels, filler, TV_WIDTH * 4);
    std::memset(block->pixels + TV_FRAME_BYTES - TV_WIDTH * 4, filler, TV_WIDTH * 4);

    const bool expected =
        block->magic == TV_BLOCK_MAGIC && block->width == TV_WIDTH && block->height == TV_HEIGHT;
    TV_FUZZ_CHECK(frame_block_header_valid(*block) == expected);

    const uint32_t pid = input.take_u32();
    char video[TV_VIDEO_BYTES];
    input.take(video, sizeof video);  // not necessarily terminated: the fill must cope
    init_test_block(*block, pid, video);

    TV_FUZZ_CHECK(frame_block_header_valid(*block));
    TV_FUZZ_CHECK(block->owner_pid == pid);
    TV_FUZZ_CHECK(block->volume == 30);
    TV_FUZZ_CHECK(block->nav_seq == 0 && block->frames == 0 && block->muted == 0 && block->state == 0 &&
                  block->stop == 0 && block->lang == 0 && block->start == 0);
    TV_FUZZ_CHECK(block->video[TV_VIDEO_BYTES - 1] == '\0');
    TV_FUZZ_CHECK(std::memcmp(block->video, video, TV_VIDEO_BYTES - 1) == 0);
    TV_FUZZ_CHECK(all_zero(block->pixels, TV_WIDTH * 4));
    TV_FUZZ_CHECK(all_zero(block->pixels + TV_FRAME_BYTES - TV_WIDTH * 4, TV_WIDTH * 4));
    return 0;
}
