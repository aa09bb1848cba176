// The host's side of the shared frame block: opening, validating and the frame copy. The
// layout, its constants and the state codes are the public protocol header's, shared with
// clients in other languages and processes; it never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mirq_tv/protocol.h"

struct NamedMapping;
struct NamedMutex;
struct ProcessWatch;

// What opening the block hands back to the start-up besides `block` and `block_mutex`.
struct OpenedBlock {
    NamedMapping* mapping;
    SharedFrameBlock* block;
    NamedMutex* mutex;
    ProcessWatch* owner_process;
    bool mapping_made;  // the name was made by this open (test mode), not found
    bool mutex_made;
    uint32_t owner_pid;  // as the owner watch was opened for it
};

// Opens (in test mode creates and initialises) the block, validates it, creates or opens the
// mutex and opens the owner process. Returns 0, or the exit code 23, 24, 25 or 26.
int open_frame_block(const std::u16string& mapping_name, const std::u16string& mutex_name, bool test_mode,
                     const char (&test_video)[TV_VIDEO_BYTES], OpenedBlock& opened);

// Header check shared by the host and clients: magic, width and height as whole values.
bool frame_block_header_valid(const SharedFrameBlock& block);

// Test-mode initialisation: zero everything, then the header a client would write.
void init_test_block(SharedFrameBlock& block, uint32_t own_pid, const char (&test_video)[TV_VIDEO_BYTES]);

// Copies one whole frame into `pixels` under the mutex and counts it in `frames`. Waits at
// most TV_FRAME_WAIT_MS; a frame that cannot be stored at once (the mutex busy, abandoned, lost
// or failing) is dropped, never queued: the client sees only a counter that did not move.
void copy_frame(SharedFrameBlock& block, NamedMutex* mutex, const void* bgra);

// Header fields are shared with another process that changes them at any time: read and
// write them whole, never from a cached copy.
template <class T>
inline T shared_load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <class T>
inline void shared_store(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}
