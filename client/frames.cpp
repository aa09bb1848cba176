// The pixels under the mutex: a copy with its frame counter, or the frame in place. Both may wait
// for the mutex, so each runs as a wait on the session: a close from another thread ends it with
// TV_ERROR_CLOSED before anything is freed.
#include <cstddef>

#include "client_internal.h"

namespace {

// Takes the mutex around the pixels for a read or a lock in place. After an abandoned wait we
// hold the mutex all the same, and the pixels are the last frame the ended host stored.
TvError lock_pixels(TvSession* session, uint32_t timeout_ms, const WaitCall* call) {
    if (session->frame_locked) return client_fail(TV_ERROR_FRAME_LOCKED, false);
    if (session->block == nullptr || session->bytes < TV_BLOCK_SIZE)
        return client_fail(TV_ERROR_SMALL_BLOCK, false);
    if (session->lost.load(std::memory_order_acquire)) return client_fail(TV_ERROR_BLOCK_LOST, false);
    switch (platform_mutex_lock(session->mutex, timeout_ms, &session->closing,
                                call != nullptr ? call->wake : nullptr)) {
        case LockResult::acquired:
        case LockResult::abandoned:
            break;
        case LockResult::timed_out:
            return client_fail(TV_ERROR_TIMEOUT, false);
        case LockResult::interrupted:
            return client_fail(TV_ERROR_CLOSED, false);
        case LockResult::lost:
            session->lost.store(true, std::memory_order_release);
            return client_fail(TV_ERROR_BLOCK_LOST, false);
        case LockResult::failed:
            return client_fail(TV_ERROR_LOCK, true);
    }
    // Taken just as another thread closes the session: given back at once.
    if (session->closing.load(std::memory_order_acquire)) {
        platform_mutex_unlock(session->mutex);
        return client_fail(TV_ERROR_CLOSED, false);
    }
    return TV_OK;
}

// False when the mutex turned out lost while it was held.
bool unlock_pixels(TvSession* session) {
    if (platform_mutex_unlock(session->mutex)) return true;
    session->lost.store(true, std::memory_order_release);
    return false;
}

// Runs `body(call)` as a wait on the session, which no close can free meanwhile; TV_ERROR_CLOSED
// when it is no live session.
template <class Body>
TvError as_wait(TvSession* session, Body body) {
    WaitCall* call = nullptr;
    if (client_wait_begin(&session, 1, nullptr, call) != TV_OK) return client_fail(TV_ERROR_CLOSED, false);
    const TvError result = body(call);
    client_wait_end(&session, 1, call);
    return result;
}

}  // namespace

extern "C" {

TvError TV_CALL tv_session_lock_frame(TvSession* session, uint32_t timeout_ms, const uint8_t** pixels,
                                      int32_t* frames, int* changed) {
    if (pixels != nullptr) *pixels = nullptr;
    if (session == nullptr || pixels == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    return as_wait(session, [&](const WaitCall* call) {
        const TvError locked = lock_pixels(session, timeout_ms, call);
        if (locked != TV_OK) return locked;
        int32_t count = 0;
        if (!client_access(session, [&] { count = client_load(session->block->frames); })) {
            unlock_pixels(session);
            return client_fail(TV_ERROR_BLOCK_LOST, false);
        }
        session->frame_locked = true;
        *pixels = session->block->pixels;
        if (frames != nullptr) *frames = count;
        if (changed != nullptr) *changed = count != session->last_frames ? 1 : 0;
        session->last_frames = count;
        return client_ok();
    });
}

TvError TV_CALL tv_session_unlock_frame(TvSession* session) {
    if (session == nullptr || !session->frame_locked) return client_fail(TV_ERROR_ARGUMENT, false);
    if (platform_mutex_unlock(session->mutex)) {
        session->frame_locked = false;
        return client_ok();
    }
    // Only the locking thread can give it back (Windows): still locked, for that thread to unlock.
    if (platform_error_is_not_owner(platform_last_error())) return client_fail(TV_ERROR_LOCK, true);
    session->frame_locked = false;
    session->lost.store(true, std::memory_order_release);
    return client_fail(TV_ERROR_BLOCK_LOST, false);
}

TvError TV_CALL tv_session_read_frame(TvSession* session, uint32_t timeout_ms, void* pixels,
                                      size_t pixels_bytes, int32_t* frames, int* changed) {
    if (session == nullptr || pixels == nullptr || pixels_bytes < TV_FRAME_BYTES)
        return client_fail(TV_ERROR_ARGUMENT, false);
    return as_wait(session, [&](const WaitCall* call) {
        const TvError locked = lock_pixels(session, timeout_ms, call);
        if (locked != TV_OK) return locked;
        // The counter and the pixels through the platform layer's guarded copy: a block that
        // another process cuts short during the copy makes it fail, where a plain copy from the
        // view would fault.
        int32_t count = 0;
        const MappingPiece pieces[] = {
            {static_cast<uint32_t>(offsetof(SharedFrameBlock, frames)), &count, sizeof count},
            {TV_HEADER_BYTES, pixels, TV_FRAME_BYTES},
        };
        const bool copied = platform_mapping_read(session->mapping, session->block, pieces, 2);
        if (!copied) session->lost.store(true, std::memory_order_release);
        const bool unlocked = unlock_pixels(session);
        if (!copied || !unlocked) return client_fail(TV_ERROR_BLOCK_LOST, false);
        if (frames != nullptr) *frames = count;
        if (changed != nullptr) *changed = count != session->last_frames ? 1 : 0;
        session->last_frames = count;
        return client_ok();
    });
}

}  // extern "C"
