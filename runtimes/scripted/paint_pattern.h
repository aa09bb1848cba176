// The picture the stand-in runtime paints, shared with the tests that compare a copied frame
// with the paint it came from. Every paint carries a sequence number; each BGRA pixel holds
// its low 16 bits (blue = low byte, green = high byte), red varies with the position so that
// a shifted or partial copy shows, and alpha is opaque.
#pragma once

#include <cstddef>
#include <cstdint>

inline void scripted_paint_pixel(uint32_t seq, int x, int y, uint8_t out[4]) {
    out[0] = static_cast<uint8_t>(seq & 0xFF);
    out[1] = static_cast<uint8_t>((seq >> 8) & 0xFF);
    out[2] = static_cast<uint8_t>((x + 3 * y) & 0xFF);
    out[3] = 0xFF;
}

// Fills a width x height BGRA buffer (rows of width * 4 bytes, top row first).
inline void scripted_paint_fill(uint32_t seq, int width, int height, uint8_t* buffer) {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (int x = 0; x < width; ++x) scripted_paint_pixel(seq, x, y, row + static_cast<size_t>(x) * 4);
    }
}

// The sequence number a pixel of such a paint carries.
inline uint32_t scripted_paint_seq(const uint8_t pixel[4]) {
    return static_cast<uint32_t>(pixel[0]) | (static_cast<uint32_t>(pixel[1]) << 8);
}
