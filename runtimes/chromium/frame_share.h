// The frame file that the relay (tv-chromium-watchdog --relay, a Linux program) decodes
// screencast frames into and the runtime maps: under Wine the 32-bit DLL then pays neither for
// the DevTools frames' base64 nor for decoding them, only for handing finished BGRA rows to
// the host. Both sides include this header; it holds no OS headers and only fixed-size types,
// so that the x86-64 relay and the i686 DLL agree on every offset.
//
// Layout: a header page, then TV_FRAME_SLOTS slots of TV_FRAME_SLOT_BYTES. A slot belongs to
// the relay while its owner word is 0; the relay writes a picture into it, sets the word to 1
// and then sends the runtime its notice (the frame's DevTools message with "data" replaced by
// "slot", "width", "height" and "decode_us"). The runtime sets the word back to 0 when it is
// done with the picture: painted, replaced by a newer one, or not wanted.
#pragma once

#include <cstddef>
#include <cstdint>

const uint32_t TV_FRAME_FILE_MAGIC = 0x31465654u;  // "TVF1"
const uint32_t TV_FRAME_SLOTS = 4;
// The largest picture a slot holds; a larger one is announced with slot -1.
const uint32_t TV_FRAME_SLOT_MAX_WIDTH = 1920;
const uint32_t TV_FRAME_SLOT_MAX_HEIGHT = 1080;
const size_t TV_FRAME_SLOT_BYTES = size_t{TV_FRAME_SLOT_MAX_WIDTH} * TV_FRAME_SLOT_MAX_HEIGHT * 4;
const size_t TV_FRAME_FILE_HEADER_BYTES = 4096;
const size_t TV_FRAME_FILE_BYTES = TV_FRAME_FILE_HEADER_BYTES + TV_FRAME_SLOTS * TV_FRAME_SLOT_BYTES;

struct FrameFileHeader {
    uint32_t magic;
    uint32_t slot_count;
    uint32_t slot_bytes;
    uint32_t header_bytes;
    uint32_t owner[TV_FRAME_SLOTS];  // 0: the relay's, 1: handed to the runtime
};
static_assert(sizeof(FrameFileHeader) <= TV_FRAME_FILE_HEADER_BYTES, "the header fits its page");

inline FrameFileHeader* frame_file_header(void* base) {
    return static_cast<FrameFileHeader*>(base);
}

inline uint8_t* frame_file_slot(void* base, uint32_t slot) {
    return static_cast<uint8_t*>(base) + TV_FRAME_FILE_HEADER_BYTES + size_t{slot} * TV_FRAME_SLOT_BYTES;
}

// Whether a mapped file is one this build understands.
inline bool frame_file_valid(const void* base) {
    const auto* header = static_cast<const FrameFileHeader*>(base);
    return header->magic == TV_FRAME_FILE_MAGIC && header->slot_count == TV_FRAME_SLOTS &&
           header->slot_bytes == TV_FRAME_SLOT_BYTES && header->header_bytes == TV_FRAME_FILE_HEADER_BYTES;
}

// The owner words are shared between two processes: plain atomics on the mapped page.
inline uint32_t frame_slot_owner(const void* base, uint32_t slot) {
    return __atomic_load_n(&static_cast<const FrameFileHeader*>(base)->owner[slot], __ATOMIC_ACQUIRE);
}

inline void frame_slot_set_owner(void* base, uint32_t slot, uint32_t owner) {
    __atomic_store_n(&frame_file_header(base)->owner[slot], owner, __ATOMIC_RELEASE);
}
