/*
 * Shrinks BGRA frames to thumbnails and lays them out in a labelled grid that is written as one
 * PNG. Thumbnails keep the BGRA order; red and blue are swapped only when the pixels are copied
 * onto the canvas. All drawing, text included, goes through one clipped rectangle fill, which also
 * makes the pixels opaque.
 */
#include "contact_sheet.h"

#include <algorithm>

#include <stb_easy_font.h>

#include "host/frame_block.h"
#include "platform/utf.h"
#include "png_file.h"

namespace {

constexpr int TV_SHEET_GAP = 8;
constexpr int TV_SHEET_LABEL_HEIGHT = 24;
constexpr int TV_TEXT_SCALE = 2;  // stb_easy_font's letters are 7 pixels high

// RGBA pixels, as the PNG writer (png_file.h) takes them.
struct Canvas {
    int width, height;
    std::vector<uint8_t> rgba;

    // The end edges are exclusive. Clipping goes by width and height, not by the vector's size, so
    // rgba must be allocated before the first call.
    void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
                p[0] = r;
                p[1] = g;
                p[2] = b;
                p[3] = 255;
            }
        }
    }

    // White text from (x, y), cut off at `max_x`.
    void text(int x, int y, int max_x, const std::string& line) {
        // stb_easy_font gives each stroke as a quad of four vertices of 16 bytes (x, y, z, colour).
        static float vertices[4 * 4 * 2000];
        std::string copy = line;
        unsigned char white[4] = {255, 255, 255, 255};
        // The buffer holds 2000 quads of 16 floats, and its size in bytes caps the output. Being
        // static, it is shared by all calls.
        const int quads = stb_easy_font_print(0, 0, copy.data(), white, vertices, sizeof vertices);
        for (int q = 0; q < quads; ++q) {
            // Vertices 0 and 2, at floats 0 and 8, are opposite corners of the quad, which is
            // enough for an upright rectangle.
            const float* v = &vertices[q * 16];
            const int qx0 = static_cast<int>(v[0]) * TV_TEXT_SCALE;
            const int qy0 = static_cast<int>(v[1]) * TV_TEXT_SCALE;
            const int qx1 = static_cast<int>(v[8]) * TV_TEXT_SCALE;
            const int qy1 = static_cast<int>(v[9]) * TV_TEXT_SCALE;
            // A stroke that starts past max_x gets an end before its start, so nothing is drawn
            // for it.
            fill(x + qx0, y + qy0, std::min(x + qx1, max_x), y + qy1, 255, 255, 255);
        }
    }
};

}  // namespace

// Averages each 3 x 3 block per channel, rounding down. The frame needs rows of TV_WIDTH pixels
// and at least three times the thumbnail's size each way.
std::vector<uint8_t> sheet_thumbnail(const uint8_t* bgra) {
    std::vector<uint8_t> thumb(static_cast<size_t>(TV_SHEET_THUMB_WIDTH) * TV_SHEET_THUMB_HEIGHT * 4);
    for (int ty = 0; ty < TV_SHEET_THUMB_HEIGHT; ++ty) {
        for (int tx = 0; tx < TV_SHEET_THUMB_WIDTH; ++tx) {
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 3; ++dy) {
                    for (int dx = 0; dx < 3; ++dx)
                        sum += bgra[((static_cast<size_t>(ty) * 3 + dy) * TV_WIDTH + tx * 3 + dx) * 4 + c];
                }
                thumb[(static_cast<size_t>(ty) * TV_SHEET_THUMB_WIDTH + tx) * 4 + c] =
                    static_cast<uint8_t>(sum / 9);
            }
        }
    }
    return thumb;
}

bool write_contact_sheet(const std::string& path, const std::vector<SheetFrame>& frames) {
    if (frames.empty()) return false;
    // Rounds up, so one frame more than a full row gives 2 rows.
    const int rows = (static_cast<int>(frames.size()) + TV_SHEET_COLUMNS - 1) / TV_SHEET_COLUMNS;
    const int cell_width = TV_SHEET_THUMB_WIDTH + TV_SHEET_GAP;
    const int cell_height = TV_SHEET_THUMB_HEIGHT + TV_SHEET_LABEL_HEIGHT + TV_SHEET_GAP;
    // Each cell brings the gap after it; the extra one is the margin at the left and top.
    Canvas canvas{TV_SHEET_COLUMNS * cell_width + TV_SHEET_GAP, rows * cell_height + TV_SHEET_GAP, {}};
    canvas.rgba.assign(static_cast<size_t>(canvas.width) * canvas.height * 4, 0);
    canvas.fill(0, 0, canvas.width, canvas.height, 32, 32, 36);
    for (size_t i = 0; i < frames.size(); ++i) {
        const int x0 = TV_SHEET_GAP + static_cast<int>(i % TV_SHEET_COLUMNS) * cell_width;
        const int y0 = TV_SHEET_GAP + static_cast<int>(i / TV_SHEET_COLUMNS) * cell_height;
        const std::vector<uint8_t>& thumb = frames[i].thumbnail;
        for (int y = 0; y < TV_SHEET_THUMB_HEIGHT; ++y) {
            for (int x = 0; x < TV_SHEET_THUMB_WIDTH; ++x) {
                // Indexed by the fixed thumbnail size, so each entry must be as large as
                // sheet_thumbnail makes it.
                const uint8_t* p = &thumb[(static_cast<size_t>(y) * TV_SHEET_THUMB_WIDTH + x) * 4];
                canvas.fill(x0 + x, y0 + y, x0 + x + 1, y0 + y + 1, p[2], p[1], p[0]);
            }
        }
        canvas.text(x0 + 2, y0 + TV_SHEET_THUMB_HEIGHT + 5, x0 + TV_SHEET_THUMB_WIDTH, frames[i].label);
    }
    std::string error;
    return png_write_rgba_file(std::filesystem::path(utf8_to_utf16(path)), canvas.rgba.data(), canvas.width,
                               canvas.height, error);
}
