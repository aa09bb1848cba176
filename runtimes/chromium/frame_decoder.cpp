// Natively Debian's libturbojpeg and libspng (picture_decoder.h); in the Windows build, which
// decodes only when the relay is not used, stb_image (header-only, so it builds for MinGW too,
// where Debian has neither library). Measured in README.md.
#include "frame_decoder.h"

#include <cstring>

#include "base64.h"

#ifdef _WIN32
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#endif

namespace {

// Grows but never shrinks, so after a smaller frame the vector is longer than the picture. Readers
// must take the length from width * height * 4, not from size().
void ensure_size(std::vector<uint8_t>& buffer, size_t size) {
    if (buffer.size() < size) buffer.resize(size);
}

#ifdef _WIN32
// RGBA to BGRA, a word at a time (the compilers vectorise it).
void copy_swapping_red_blue(const uint8_t* from, uint8_t* to, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, from + i * 4, 4);
        // Green and alpha stay while the other two bytes trade places. Bytes 11 22 33 44 (hex)
        // load as 0x44332211 on a little-endian machine, become 0x44112233 and are stored as 33 22
        // 11 44.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(to + i * 4, &v, 4);
    }
}

#endif

}  // namespace

// Must succeed before frame_decode, which reads `encoded` only up to `encoded_size`.
bool frame_take_base64(FrameDecoder& decoder, const char* text, size_t length) {
    return base64_decode(text, length, decoder.encoded, decoder.encoded_size);
}

#ifdef _WIN32
FrameDecodeResult frame_decode(FrameDecoder& decoder, int width, int height) {
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool png = decoder.encoded_size >= 8 && std::memcmp(decoder.encoded.data(), png_signature, 8) == 0;
    const bool jpeg = decoder.encoded_size >= 3 && decoder.encoded[0] == 0xFF && decoder.encoded[1] == 0xD8;
    if (!png && !jpeg) return FrameDecodeResult::failed;
    const int size = static_cast<int>(decoder.encoded_size);
    int picture_width = 0;
    int picture_height = 0;
    int channels = 0;
    // Reads just the header, so a picture of another size is turned away before the cost of
    // decoding its pixels.
    if (!stbi_info_from_memory(decoder.encoded.data(), size, &picture_width, &picture_height, &channels))
        return FrameDecodeResult::failed;
    if (picture_width != width || picture_height != height) return FrameDecodeResult::other_size;
    // The final 4 asks for RGBA whatever the file holds, so a JPEG gets opaque alpha and the copy
    // below can count on four bytes per pixel.
    stbi_uc* pixels =
        stbi_load_from_memory(decoder.encoded.data(), size, &picture_width, &picture_height, &channels, 4);
    if (pixels == nullptr) return FrameDecodeResult::failed;
    // Widened before multiplying, so the product is not computed in int; 1920 x 1080 needs 8294400
    // bytes.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    ensure_size(decoder.bgra, bytes);
    copy_swapping_red_blue(pixels, decoder.bgra.data(),
                           static_cast<size_t>(width) * static_cast<size_t>(height));
    stbi_image_free(pixels);
    // Stored only on success, so after a failure or another size they still describe the last
    // decoded picture.
    decoder.width = width;
    decoder.height = height;
    return FrameDecodeResult::decoded;
}

// Nothing to release in this build: stb_image's pixels are freed within each frame_decode.
void frame_decoder_close(FrameDecoder&) {}
#else
FrameDecodeResult frame_decode(FrameDecoder& decoder, int width, int height) {
    int picture_width = 0;
    int picture_height = 0;
    const uint8_t* file = decoder.encoded.data();
    if (!picture_size(decoder.picture, file, decoder.encoded_size, picture_width, picture_height))
        return FrameDecodeResult::failed;
    // The caller can tell this from a failure: the file was readable, but its size differs from
    // the one asked for, and `bgra` is left as it was.
    if (picture_width != width || picture_height != height) return FrameDecodeResult::other_size;
    // Has to come before data() is passed on below, since growing the vector may move its storage.
    ensure_size(decoder.bgra, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (!picture_decode_bgra(decoder.picture, file, decoder.encoded_size, decoder.bgra.data(), width, height))
        return FrameDecodeResult::failed;
    decoder.width = width;
    decoder.height = height;
    return FrameDecodeResult::decoded;
}

void frame_decoder_close(FrameDecoder& decoder) {
    picture_decoder_close(decoder.picture);
}
#endif
