/*
 * Decodes base64 into a buffer the caller keeps and can reuse from call to call. base64_decode
 * sizes the buffer, takes whole groups of four through a look-up table, then hands whatever
 * remains, possibly nothing, to base64_careful, which carries on with the same output pointer and
 * byte count. On failure size is left untouched, though buffer may already have been grown and
 * partly overwritten.
 */
#include "base64.h"

namespace {

// 0..63 for the base64 alphabet, 64 for anything else.
struct Base64Table {
    uint8_t value[256];
    constexpr Base64Table() : value() {
        // Valid values use bits 0 to 5 only, so 64 is a separate flag bit: base64_decode can OR
        // four look-ups and test them all at once.
        for (int i = 0; i < 256; ++i) value[i] = 64;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    }
};
constexpr Base64Table TV_BASE64;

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
    // Two left-over characters hold 12 bits: one byte and 4 spare bits, which are dropped. Three
    // hold 18: for "TWE=" bits is 79236, giving 77 and 97, "Ma". A single one holds only 6 bits,
    // too few for a byte, so it fails.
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

}  // namespace

bool base64_decode(const char* text, size_t length, std::vector<uint8_t>& buffer, size_t& size) {
    // Neither path checks bounds while writing, so this must cover the worst case: length 7
    // reserves 6 bytes and yields at most 5.
    if (buffer.size() < length / 4 * 3 + 3) buffer.resize(length / 4 * 3 + 3);
    uint8_t* out = buffer.data();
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
    size = written;
    return true;
}
