#include "host/frame_block.h"

#include <cstring>

#include "host/exit_codes.h"
#include "platform/platform.h"

bool frame_block_header_valid(const SharedFrameBlock& block) {
    return shared_load(block.magic) == TV_BLOCK_MAGIC && shared_load(block.width) == TV_WIDTH &&
           shared_load(block.height) == TV_HEIGHT;
}

void init_test_block(SharedFrameBlock& block, uint32_t own_pid, const char (&test_video)[TV_VIDEO_BYTES]) {
    // Whatever was mapped is initialised: a block of the same name left by someone else is
    // treated exactly like a new one.
    std::memset(&block, 0, sizeof block);
    block.magic = TV_BLOCK_MAGIC;
    block.owner_pid = own_pid;
    block.width = TV_WIDTH;
    block.height = TV_HEIGHT;
    block.volume = 30;
    // test_video is zero-terminated within its 32 bytes (the command line guarantees it).
    std::memcpy(block.video, test_video, TV_VIDEO_BYTES);
    block.video[TV_VIDEO_BYTES - 1] = '\0';
}

int open_frame_block(const std::u16string& mapping_name, const std::u16string& mutex_name, bool test_mode,
                     const char (&test_video)[TV_VIDEO_BYTES], OpenedBlock& opened) {
    opened = {};
    // Failures here end the process at once; the OS releases whatever was obtained.
    opened.mapping = test_mode ? platform_mapping_create(mapping_name, TV_BLOCK_SIZE, &opened.mapping_made)
                               : platform_mapping_open(mapping_name);
    if (opened.mapping == nullptr) return TV_EXIT_NO_MAPPING;

    void* view = platform_mapping_map(opened.mapping, TV_BLOCK_SIZE);
    if (view == nullptr) return TV_EXIT_NO_VIEW;
    opened.block = static_cast<SharedFrameBlock*>(view);
    // From here on the client (or anyone holding the object writable) may shrink it under us;
    // the run loop then sees the block as gone. Without the guard the host would only lose
    // that protection, so a failure is not fatal.
    platform_guard_view(view, TV_BLOCK_SIZE);

    if (test_mode) init_test_block(*opened.block, platform_process_id(), test_video);
    if (!frame_block_header_valid(*opened.block)) return TV_EXIT_BAD_HEADER;

    // Both are attempted before either result is looked at.
    opened.mutex = platform_mutex_create_or_open(mutex_name, &opened.mutex_made);
    opened.owner_pid = shared_load(opened.block->owner_pid);
    opened.owner_process = platform_process_watch(opened.owner_pid);
    if (opened.mutex == nullptr || opened.owner_process == nullptr) return TV_EXIT_NO_MUTEX_OR_OWNER;
    platform_mutex_guard(opened.mutex);
    return 0;
}

void copy_frame(SharedFrameBlock& block, NamedMutex* mutex, const void* bgra) {
    switch (platform_mutex_lock(mutex, TV_FRAME_WAIT_MS)) {
        case LockResult::acquired:
            std::memcpy(block.pixels, bgra, TV_FRAME_BYTES);
            __atomic_fetch_add(&block.frames, 1, __ATOMIC_SEQ_CST);
            platform_mutex_unlock(mutex);
            return;
        case LockResult::abandoned:
            // The previous holder died mid-frame. Not an acquisition, so the frame is dropped;
            // but the ownership we were handed must go back, or the mutex stays dead for both sides.
            platform_mutex_unlock(mutex);
            return;
        // A mutex written over stays lost, and every later frame is dropped here too; an object
        // cut short, the mutex's or the block's, ends the run (the run loop's look at the views).
        case LockResult::lost:
        case LockResult::timed_out:
        case LockResult::interrupted:
        case LockResult::failed:
            return;
    }
}
