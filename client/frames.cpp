// The pixels under the mutex: a copy with its frame counter, or the frame in place.
#include <cstddef>

#include "client_internal.h"

namespace {

// Takes the mutex around the pixels for a read or a lock in place. After an abandoned wait we
// hold the mutex all the same, and the pixels are the last frame the ended host stored.
TvError lock_pixels(TvSession* session, uint32_t timeout_ms) {
    if (session->frame_locked) return client_fail(TV_ERROR_FRAME_LOCKED, false);
    if (session->block == nullptr || session->bytes < TV_BLOCK_SIZE)
        return client_fail(TV_ERROR_SMALL_BLOCK, false);
    const LockResult lock = platform_mutex_lock(session->mutex, timeout_ms);
    if (lock == LockResult::timed_out) return client_fail(TV_ERROR_TIMEOUT, false);
    if (lock != LockResult::acquired && lock != LockResult::abandoned) {
        return platform_mutex_intact(session->mutex) ? client_fail(TV_ERROR_LOCK, true)
                                                     : client_fail(TV_ERROR_BLOCK_LOST, false);
    }
    return TV_OK;
}

}  // namespace

extern "C" {

TvError TV_CALL tv_session_lock_frame(TvSession* session, uint32_t timeout_ms, const uint8_t** pixels,
                                      int32_t* frames, int* changed) {
    if (pixels != nullptr) *pixels = nullptr;
    if (session == nullptr || pixels == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    const TvError locked = lock_pixels(session, timeout_ms);
    if (locked != TV_OK) return locked;
    // Under the mutex the host does not touch the pixels; only a stranger could still cut the
    // block short while the caller reads them.
    if (!client_block_whole(session)) {
        platform_mutex_unlock(session->mutex);
        return client_fail(TV_ERROR_BLOCK_LOST, false);
    }
    const int32_t count = client_load(session->block->frames);
    session->frame_locked = true;
    *pixels = session->block->pixels;
    if (frames != nullptr) *frames = count;
    if (changed != nullptr) *changed = count != session->last_frames ? 1 : 0;
    session->last_frames = count;
    return client_ok();
}

TvError TV_CALL tv_session_unlock_frame(TvSession* session) {
    if (session == nullptr || !session->frame_locked) return client_fail(TV_ERROR_ARGUMENT, false);
    session->frame_locked = false;
    platform_mutex_unlock(session->mutex);
    return client_ok();
}

TvError TV_CALL tv_session_read_frame(TvSession* session, uint32_t timeout_ms, void* pixels,
                                      size_t pixels_bytes, int32_t* frames, int* changed) {
    if (session == nullptr || pixels == nullptr || pixels_bytes < TV_FRAME_BYTES)
        return client_fail(TV_ERROR_ARGUMENT, false);
    const TvError locked = lock_pixels(session, timeout_ms);
    if (locked != TV_OK) return locked;
    // The counter and the pixels through the platform layer's guarded copy: a block that another
    // process cuts short during the copy makes it fail, where a plain copy from the view would
    // fault. The size is checked first all the same, so that a block shrunk by less than a page
    // (which does not fault) is lost too.
    int32_t count = 0;
    const MappingPiece pieces[] = {
        {static_cast<uint32_t>(offsetof(SharedFrameBlock, frames)), &count, sizeof count},
        {TV_HEADER_BYTES, pixels, TV_FRAME_BYTES},
    };
    const bool whole =
        client_block_whole(session) && platform_mapping_read(session->mapping, session->block, pieces, 2);
    platform_mutex_unlock(session->mutex);
    if (!whole) return client_fail(TV_ERROR_BLOCK_LOST, false);
    if (frames != nullptr) *frames = count;
    if (changed != nullptr) *changed = count != session->last_frames ? 1 : 0;
    session->last_frames = count;
    return client_ok();
}

}  // extern "C"
