// PNG and JPEG pictures to BGRA rows with Debian's libspng and libturbojpeg: the relay's
// decoder, and the native runtime's. Linux only (Debian has neither library for MinGW).
#pragma once

#include <cstddef>
#include <cstdint>

struct PictureDecoder {
    void* jpeg = nullptr;  // libturbojpeg's decompressor, made on first use
};

// The picture's size from its header (PNG or JPEG, told apart by their signatures). False for
// anything else.
bool picture_size(PictureDecoder& decoder, const uint8_t* file, size_t size, int& width, int& height);

// Decodes a picture of `width` x `height` (as picture_size gave) into `out`: BGRA rows from
// the top, width * 4 bytes each. False when the file is damaged.
bool picture_decode_bgra(PictureDecoder& decoder, const uint8_t* file, size_t size, uint8_t* out, int width,
                         int height);

void picture_decoder_close(PictureDecoder& decoder);
