#include "frame_decoder.h"

#include <spng.h>
#include <turbojpeg.h>

#include <cstring>

namespace {

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

void ensure_size(std::vector<uint8_t>& buffer, size_t size) {
    if (buffer.size() < size) buffer.resize(size);
}

FrameDecodeResult decode_png(FrameDecoder& decoder, int width, int height) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) return FrameDecodeResult::failed;
    FrameDecodeResult result = FrameDecodeResult::failed;
    spng_ihdr ihdr{};
    size_t size = 0;
    if (spng_set_png_buffer(ctx, decoder.encoded.data(), decoder.encoded_size) == 0 &&
        spng_get_ihdr(ctx, &ihdr) == 0) {
        if (static_cast<int>(ihdr.width) != width || static_cast<int>(ihdr.height) != height) {
            result = FrameDecodeResult::other_size;
        } else if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0 &&
                   size == static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
            ensure_size(decoder.bgra, size);
            if (spng_decode_image(ctx, decoder.bgra.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0) {
                uint8_t* pixel = decoder.bgra.data();
                for (size_t i = 0; i < size; i += 4) {
                    const uint8_t red = pixel[i];
                    pixel[i] = pixel[i + 2];
                    pixel[i + 2] = red;
                }
                decoder.width = width;
                decoder.height = height;
                result = FrameDecodeResult::decoded;
            }
        }
    }
    spng_ctx_free(ctx);
    return result;
}

FrameDecodeResult decode_jpeg(FrameDecoder& decoder, int width, int height) {
    if (decoder.jpeg == nullptr) decoder.jpeg = tjInitDecompress();
    if (decoder.jpeg == nullptr) return FrameDecodeResult::failed;
    int jpeg_width = 0;
    int jpeg_height = 0;
    int subsampling = 0;
    int colorspace = 0;
    auto* data = decoder.encoded.data();
    const auto size = static_cast<unsigned long>(decoder.encoded_size);
    if (tjDecompressHeader3(decoder.jpeg, data, size, &jpeg_width, &jpeg_height, &subsampling, &colorspace) !=
        0) {
        return FrameDecodeResult::failed;
    }
    if (jpeg_width != width || jpeg_height != height) return FrameDecodeResult::other_size;
    ensure_size(decoder.bgra, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (tjDecompress2(decoder.jpeg, data, size, decoder.bgra.data(), width, 0, height, TJPF_BGRA, 0) != 0) {
        return FrameDecodeResult::failed;
    }
    decoder.width = width;
    decoder.height = height;
    return FrameDecodeResult::decoded;
}

}  // namespace

bool frame_take_base64(FrameDecoder& decoder, const char* text, size_t length) {
    ensure_size(decoder.encoded, length / 4 * 3 + 3);
    uint8_t* out = decoder.encoded.data();
    size_t written = 0;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') break;
        if (c == '\\') continue;
        const int value = base64_value(c);
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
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
    decoder.encoded_size = written;
    return true;
}

FrameDecodeResult frame_decode(FrameDecoder& decoder, int width, int height) {
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (decoder.encoded_size >= 8 && std::memcmp(decoder.encoded.data(), png_signature, 8) == 0) {
        return decode_png(decoder, width, height);
    }
    if (decoder.encoded_size >= 3 && decoder.encoded[0] == 0xFF && decoder.encoded[1] == 0xD8) {
        return decode_jpeg(decoder, width, height);
    }
    return FrameDecodeResult::failed;
}

void frame_decoder_free(FrameDecoder& decoder) {
    if (decoder.jpeg != nullptr) tjDestroy(decoder.jpeg);
    decoder.jpeg = nullptr;
}
