// The shared frame block: the whole interface between the host and the game client that
// started it. One named block (an 80-byte header and one 960 x 540 BGRA frame) and one
// named mutex that guards the pixel area. The layout is shared with clients in other
// languages and processes; it never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct NamedMapping;
struct NamedMutex;
struct ProcessWatch;

constexpr int32_t TV_WIDTH = 960;
constexpr int32_t TV_HEIGHT = 540;
constexpr uint32_t TV_FRAME_BYTES = 960u * 540u * 4u;
constexpr uint32_t TV_HEADER_BYTES = 80;
constexpr uint32_t TV_BLOCK_SIZE = TV_HEADER_BYTES + TV_FRAME_BYTES;
constexpr uint32_t TV_BLOCK_MAGIC = 0x5654514D;  // "MQTV" read as little-endian
constexpr uint32_t TV_FRAME_WAIT_MS = 10;        // longest wait for the mutex per frame
constexpr uint32_t TV_VIDEO_BYTES = 32;

constexpr int32_t TV_STATE_IDLE = 0;
constexpr int32_t TV_STATE_NAVIGATING = 1;
constexpr int32_t TV_STATE_LOADED = 2;
constexpr int32_t TV_STATE_FAILED = 3;
constexpr int32_t TV_STATE_PLAYING = 4;

// Every header field is a naturally aligned 32-bit value (or 32 bytes for `video`) that both
// processes read and write whole and without the mutex; only `pixels` is guarded.
struct SharedFrameBlock {
    uint32_t magic;
    uint32_t owner_pid;
    uint32_t nav_seq;
    int32_t frames;
    int32_t width;
    int32_t height;
    int32_t volume;
    int32_t muted;
    int32_t state;
    int32_t stop;
    int32_t lang;
    char video[TV_VIDEO_BYTES];
    uint32_t start;
    uint8_t pixels[TV_FRAME_BYTES];
};

static_assert(offsetof(SharedFrameBlock, magic) == 0);
static_assert(offsetof(SharedFrameBlock, owner_pid) == 4);
static_assert(offsetof(SharedFrameBlock, nav_seq) == 8);
static_assert(offsetof(SharedFrameBlock, frames) == 12);
static_assert(offsetof(SharedFrameBlock, width) == 16);
static_assert(offsetof(SharedFrameBlock, height) == 20);
static_assert(offsetof(SharedFrameBlock, volume) == 24);
static_assert(offsetof(SharedFrameBlock, muted) == 28);
static_assert(offsetof(SharedFrameBlock, state) == 32);
static_assert(offsetof(SharedFrameBlock, stop) == 36);
static_assert(offsetof(SharedFrameBlock, lang) == 40);
static_assert(offsetof(SharedFrameBlock, video) == 44);
static_assert(offsetof(SharedFrameBlock, start) == 76);
static_assert(offsetof(SharedFrameBlock, pixels) == TV_HEADER_BYTES);
static_assert(sizeof(SharedFrameBlock) == TV_BLOCK_SIZE);

// What opening the block hands back to the start-up besides `block` and `block_mutex`.
struct OpenedBlock {
    NamedMapping* mapping;
    SharedFrameBlock* block;
    NamedMutex* mutex;
    ProcessWatch* owner_process;
};

// Opens (in test mode creates and initialises) the block, validates it, creates or opens the
// mutex and opens the owner process. Returns 0, or the exit code 23, 24, 25 or 26.
int open_frame_block(const std::u16string& mapping_name, const std::u16string& mutex_name, bool test_mode,
                     const char (&test_video)[TV_VIDEO_BYTES], OpenedBlock& opened);

// Header check shared by the host and clients: magic, width and height as whole values.
bool frame_block_header_valid(const SharedFrameBlock& block);

// Test-mode initialisation: zero everything, then the header a client would write.
void init_test_block(SharedFrameBlock& block, uint32_t own_pid, const char (&test_video)[TV_VIDEO_BYTES]);

enum class FrameCopyResult { copied, dropped_busy, dropped_abandoned, dropped_failed };

// Copies one whole frame into `pixels` under the mutex and counts it in `frames`. Waits at
// most TV_FRAME_WAIT_MS; a frame that cannot be stored at once is dropped, never queued.
FrameCopyResult copy_frame(SharedFrameBlock& block, NamedMutex* mutex, const void* bgra);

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
