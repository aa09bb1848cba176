/*
 * Tells PNG from JPEG by the first bytes, reads the size from the header and decodes to BGRA with
 * libspng or libturbojpeg. A caller asks for the size first, provides a buffer of width * height *
 * 4 bytes and then decodes with that same size. The JPEG decompressor is kept in the
 * PictureDecoder between pictures until it is closed, while a PNG context lives for one picture.
 */
#include "picture_decoder.h"

#include <spng.h>
#include <turbojpeg.h>

#include <cstring>

namespace {

const uint8_t TV_PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(const uint8_t* file, size_t size) {
    return size >= 8 && std::memcmp(file, TV_PNG_SIGNATURE, 8) == 0;
}

bool is_jpeg(const uint8_t* file, size_t size) {
    return size >= 3 && file[0] == 0xFF && file[1] == 0xD8;
}

tjhandle jpeg_of(PictureDecoder& decoder) {
    // A failed creation leaves the null in place, so the next JPEG tries again.
    if (decoder.jpeg == nullptr) decoder.jpeg = tjInitDecompress();
    return decoder.jpeg;
}

// RGBA to BGRA in place, a word at a time (the compilers vectorise it).
void swap_red_blue(uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, pixels + i * 4, 4);
        // On a little-endian machine the bytes 11 22 33 44 (RGBA) read as 0x44332211 and become
        // 0x44112233, stored as 33 22 11 44: green and alpha stay, red and blue change places.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(pixels + i * 4, &v, 4);
    }
}

}  // namespace

bool picture_size(PictureDecoder& decoder, const uint8_t* file, size_t size, int& width, int& height) {
    width = height = 0;
    if (is_png(file, size)) {
        // The header chunk comes first: length, "IHDR", width, height (big-endian).
        if (size < 24 || std::memcmp(file + 12, "IHDR", 4) != 0) return false;
        auto be32 = [](const uint8_t* p) {
            return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        };
        const uint32_t w = be32(file + 16);
        const uint32_t h = be32(file + 20);
        // Sides up to 65536 pass, which also keeps the conversion to int below in range.
        if (w == 0 || h == 0 || w > 1u << 16 || h > 1u << 16) return false;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        return true;
    }
    if (!is_jpeg(file, size) || jpeg_of(decoder) == nullptr) return false;
    int subsampling = 0;
    int colorspace = 0;
    return tjDecompressHeader3(decoder.jpeg, file, static_cast<unsigned long>(size), &width, &height,
                               &subsampling, &colorspace) == 0 &&
           width > 0 && height > 0;
}

bool picture_decode_bgra(PictureDecoder& decoder, const uint8_t* file, size_t size, uint8_t* out, int width,
                         int height) {
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (is_jpeg(file, size)) {
        // The pitch of 0 means rows packed without padding, width * 4 bytes apart.
        return jpeg_of(decoder) != nullptr &&
               tjDecompress2(decoder.jpeg, file, static_cast<unsigned long>(size), out, width, 0, height,
                             TJPF_BGRA, 0) == 0;
    }
    if (!is_png(file, size)) return false;
    spng_ctx* png = spng_ctx_new(0);
    if (png == nullptr) return false;
    spng_ihdr header{};
    size_t decoded = 0;
    // The size in the file must equal the caller's before anything is written, because the buffer
    // was made for the caller's size. The checks stop at the first failure, and the context is
    // freed either way.
    const bool ok = spng_set_png_buffer(png, file, size) == 0 && spng_get_ihdr(png, &header) == 0 &&
                    header.width == static_cast<uint32_t>(width) &&
                    header.height == static_cast<uint32_t>(height) &&
                    spng_decoded_image_size(png, SPNG_FMT_RGBA8, &decoded) == 0 && decoded == bytes &&
                    spng_decode_image(png, out, bytes, SPNG_FMT_RGBA8, 0) == 0;
    spng_ctx_free(png);
    if (ok) swap_red_blue(out, bytes / 4);
    return ok;
}

void picture_decoder_close(PictureDecoder& decoder) {
    if (decoder.jpeg != nullptr) tjDestroy(decoder.jpeg);
    // Cleared so that a second close does nothing and a later picture makes a new decompressor.
    decoder.jpeg = nullptr;
}
