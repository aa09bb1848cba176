// One decoder for both builds: stb_image (header-only, so it builds for MinGW too, where
// Debian has no libspng or libturbojpeg), measured in README.md.
#include "frame_decoder.h"

#include <cstring>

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

namespace {

// 0..63 for the base64 alphabet, 64 for anything else.
struct Base64Table {
    uint8_t value[256];
    constexpr Base64Table() : value() {
        for (int i = 0; i < 256; ++i) value[i] = 64;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    }
};
constexpr Base64Table TV_BASE64;

void ensure_size(std::vector<uint8_t>& buffer, size_t size) {
    if (buffer.size() < size) buffer.resize(size);
}

// The general path: escapes, padding and anything odd.
bool base64_careful(const char* text, size_t length, uint8_t* out, size_t& written) {
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') break;
        if (c == '\\') continue;
        const uint8_t value = TV_BASE64.value[c];
        if (value == 64) return false;
        bits = (bits << 6) | value;
        if (++count == 4) {
            out[written++] = static_cast<uint8_t>(bits >> 16);
            out[written++] = static_cast<uint8_t>(bits >> 8);
            out[written++] = static_cast<uint8_t>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out[written++] = static_cast<uint8_t>(bits >> 4);
    } else if (count == 3) {
        out[written++] = static_cast<uint8_t>(bits >> 10);
        out[written++] = static_cast<uint8_t>(bits >> 2);
    } else if (count == 1) {
        return false;
    }
    return true;
}

// RGBA to BGRA, a word at a time (the compilers vectorise it).
void copy_swapping_red_blue(const uint8_t* from, uint8_t* to, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, from + i * 4, 4);
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(to + i * 4, &v, 4);
    }
}

}  // namespace

bool frame_take_base64(FrameDecoder& decoder, const char* text, size_t length) {
    ensure_size(decoder.encoded, length / 4 * 3 + 3);
    uint8_t* out = decoder.encoded.data();
    size_t written = 0;
    // The fast path: whole groups of four plain characters, four table look-ups each; the
    // first group with anything else (an escape, padding, a bad character) and everything
    // after it go the careful way.
    size_t i = 0;
    while (i + 4 <= length) {
        const uint32_t a = TV_BASE64.value[static_cast<unsigned char>(text[i])];
        const uint32_t b = TV_BASE64.value[static_cast<unsigned char>(text[i + 1])];
        const uint32_t c = TV_BASE64.value[static_cast<unsigned char>(text[i + 2])];
        const uint32_t d = TV_BASE64.value[static_cast<unsigned char>(text[i + 3])];
        if ((a | b | c | d) & 64u) break;
        const uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
        out[written] = static_cast<uint8_t>(bits >> 16);
        out[written + 1] = static_cast<uint8_t>(bits >> 8);
        out[written + 2] = static_cast<uint8_t>(bits);
        written += 3;
        i += 4;
    }
    if (!base64_careful(text + i, length - i, out, written)) return false;
    decoder.encoded_size = written;
    return true;
}

FrameDecodeResult frame_decode(FrameDecoder& decoder, int width, int height) {
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool png = decoder.encoded_size >= 8 && std::memcmp(decoder.encoded.data(), png_signature, 8) == 0;
    const bool jpeg = decoder.encoded_size >= 3 && decoder.encoded[0] == 0xFF && decoder.encoded[1] == 0xD8;
    if (!png && !jpeg) return FrameDecodeResult::failed;
    const int size = static_cast<int>(decoder.encoded_size);
    int picture_width = 0;
    int picture_height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(decoder.encoded.data(), size, &picture_width, &picture_height, &channels))
        return FrameDecodeResult::failed;
    if (picture_width != width || picture_height != height) return FrameDecodeResult::other_size;
    stbi_uc* pixels =
        stbi_load_from_memory(decoder.encoded.data(), size, &picture_width, &picture_height, &channels, 4);
    if (pixels == nullptr) return FrameDecodeResult::failed;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    ensure_size(decoder.bgra, bytes);
    copy_swapping_red_blue(pixels, decoder.bgra.data(),
                           static_cast<size_t>(width) * static_cast<size_t>(height));
    stbi_image_free(pixels);
    decoder.width = width;
    decoder.height = height;
    return FrameDecodeResult::decoded;
}
