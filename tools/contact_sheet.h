// A contact sheet: frames read from the block, shrunk to a third, in a grid with a line of text
// under each, saved as a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SheetFrame {
    std::vector<uint8_t> thumbnail;  // TV_SHEET_THUMB_WIDTH x TV_SHEET_THUMB_HEIGHT BGRA
    std::string label;
};

constexpr int TV_SHEET_COLUMNS = 4;
constexpr int TV_SHEET_THUMB_WIDTH = 320;
constexpr int TV_SHEET_THUMB_HEIGHT = 180;

// Shrinks a 960 x 540 BGRA frame to a thumbnail (each pixel the mean of a 3 x 3 block).
std::vector<uint8_t> sheet_thumbnail(const uint8_t* bgra);

// Writes the frames, TV_SHEET_COLUMNS to a row, to `path`; false when the file cannot be written.
bool write_contact_sheet(const std::string& path, const std::vector<SheetFrame>& frames);
