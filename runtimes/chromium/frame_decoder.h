// Screencast frames arrive as base64 PNG or JPEG; the host wants BGRA rows from the top with
// no padding. The buffers here are kept and reused from frame to frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#ifndef _WIN32
#include "picture_decoder.h"
#endif

struct FrameDecoder {
    std::vector<uint8_t> encoded;  // the frame's file bytes after base64
    size_t encoded_size = 0;
    std::vector<uint8_t> bgra;
    int width = 0;
    int height = 0;
#ifndef _WIN32
    PictureDecoder picture;
#endif
};

enum class FrameDecodeResult { decoded, other_size, failed };

// Decodes base64 text (JSON's "\/" escapes tolerated) into `decoder.encoded`.
bool frame_take_base64(FrameDecoder& decoder, const char* text, size_t length);

// Decodes `decoder.encoded` (PNG or JPEG, told apart by their signatures) into
// `decoder.bgra`. A picture that is not `width` x `height` is not decoded at all.
FrameDecodeResult frame_decode(FrameDecoder& decoder, int width, int height);

void frame_decoder_close(FrameDecoder& decoder);
