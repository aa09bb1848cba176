/*
 * Draws a frame number into a BGRA picture as light and dark cells, and reads it back. Both
 * directions place the cells through cell_rect, so they agree on positions when the frame is
 * scaled. The reader averages the luma of each cell, sorts it into light, dark or neither, and
 * returns -1 when a guard, a pair or the parity does not fit.
 */
#include "clip_code.h"

#include <stddef.h>

/* A cell's rectangle on the frame, scaled from the reference grid: [x0, x1) x [y0, y1). */
typedef struct ClipRect {
    int x0, y0, x1, y1;
} ClipRect;

static ClipRect scaled(int left, int top, int width, int height, int frame_width, int frame_height) {
    ClipRect r;
    /* Both edges are scaled from grid positions, not from a rounded cell width, so neighbours meet
       without gap or overlap: at width 480, cell 0 spans 30 to 44 and cell 1 starts at 44. */
    r.x0 = left * frame_width / TV_CLIP_GRID_WIDTH;
    r.y0 = top * frame_height / TV_CLIP_GRID_HEIGHT;
    r.x1 = (left + width) * frame_width / TV_CLIP_GRID_WIDTH;
    r.y1 = (top + height) * frame_height / TV_CLIP_GRID_HEIGHT;
    return r;
}

static ClipRect cell_rect(int cell, int frame_width, int frame_height) {
    return scaled(TV_CLIP_CELL_LEFT + cell * TV_CLIP_CELL_WIDTH, TV_CLIP_CELL_TOP, TV_CLIP_CELL_WIDTH,
                  TV_CLIP_CELL_HEIGHT, frame_width, frame_height);
}

/* Mean luma of the middle half of a cell in both directions: its edges are where coding and
 * scaling smear the neighbours in. */
static int cell_luma(const uint8_t* bgra, int width, int height, int cell) {
    const ClipRect r = cell_rect(cell, width, height);
    const int x0 = r.x0 + (r.x1 - r.x0) / 4;
    const int x1 = r.x1 - (r.x1 - r.x0) / 4;
    const int y0 = r.y0 + (r.y1 - r.y0) / 4;
    const int y1 = r.y1 - (r.y1 - r.y0) / 4;
    long sum = 0;
    long count = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = bgra + (size_t)y * (size_t)width * 4;
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = row + (size_t)x * 4;
            /* The weights for blue, green and red add up to 256, so the shift keeps the luma
               within 0 to 255. */
            sum += (p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8;
            ++count;
        }
    }
    /* An empty area gives -1, which is neither dark nor light, so the reader rejects it. */
    return count == 0 ? -1 : (int)(sum / count);
}

/* A luma from 101 to 155 is neither, which makes the frame unreadable instead of guessing a bit. */
#define TV_CLIP_DARK_MAX 100
#define TV_CLIP_LIGHT_MIN 156

static int is_dark(int luma) {
    return luma >= 0 && luma <= TV_CLIP_DARK_MAX;
}

static int is_light(int luma) {
    return luma >= TV_CLIP_LIGHT_MIN;
}

/* Does no clipping: the rectangle must lie within the frame. */
static void fill(uint8_t* bgra, int width, ClipRect r, uint8_t value) {
    for (int y = r.y0; y < r.y1; ++y) {
        uint8_t* row = bgra + (size_t)y * (size_t)width * 4;
        for (int x = r.x0; x < r.x1; ++x) {
            uint8_t* p = row + (size_t)x * 4;
            p[0] = p[1] = p[2] = value;
            p[3] = 255;
        }
    }
}

int tv_clip_frame_number(const uint8_t* bgra, int width, int height) {
    /* Below a quarter of the grid the cells' middles shrink to nothing. */
    if (bgra == NULL || width < TV_CLIP_GRID_WIDTH / 4 || height < TV_CLIP_GRID_HEIGHT / 4) return -1;
    int luma[TV_CLIP_CODE_CELLS];
    for (int cell = 0; cell < TV_CLIP_CODE_CELLS; ++cell) luma[cell] = cell_luma(bgra, width, height, cell);
    const int last = TV_CLIP_CODE_CELLS - 1;
    if (!is_light(luma[0]) || !is_dark(luma[1]) || !is_dark(luma[last - 1]) || !is_light(luma[last]))
        return -1;

    int value = 0;
    int ones = 0;
    for (int bit = 0; bit <= TV_CLIP_CODE_BITS; ++bit) {
        /* Pairs follow the two guard cells: bit 0 is in cells 2 and 3, the parity in 26 and 27. */
        const int first = luma[2 + 2 * bit];
        const int second = luma[3 + 2 * bit];
        int b;
        if (is_light(first) && is_dark(second)) {
            b = 1;
        } else if (is_dark(first) && is_light(second)) {
            b = 0;
        } else {
            return -1;
        }
        ones += b;
        if (bit < TV_CLIP_CODE_BITS) value = value * 2 + b;
    }
    return ones % 2 == 0 ? value : -1;
}

void tv_clip_draw_code(uint8_t* bgra, int width, int height, int number) {
    if (bgra == NULL || width <= 0 || height <= 0 || number < 0 || number >= (1 << TV_CLIP_CODE_BITS)) return;
    /* Must come first: it also supplies the black cells, so only white ones are painted after it. */
    fill(bgra, width,
         scaled(TV_CLIP_BACKDROP_LEFT, TV_CLIP_BACKDROP_TOP, TV_CLIP_BACKDROP_WIDTH, TV_CLIP_BACKDROP_HEIGHT,
                width, height),
         0);
    /* Example: 5 has two ones, so the parity is 0 and cell 27 turns white; 7 has three, so cell 26
       does. */
    int parity = 0;
    for (int bit = 0; bit < TV_CLIP_CODE_BITS; ++bit) parity ^= (number >> bit) & 1;
    const int last = TV_CLIP_CODE_CELLS - 1;
    fill(bgra, width, cell_rect(0, width, height), 255);
    fill(bgra, width, cell_rect(last, width, height), 255);
    for (int bit = 0; bit <= TV_CLIP_CODE_BITS; ++bit) {
        const int b = bit < TV_CLIP_CODE_BITS ? (number >> (TV_CLIP_CODE_BITS - 1 - bit)) & 1 : parity;
        fill(bgra, width, cell_rect(b == 1 ? 2 + 2 * bit : 3 + 2 * bit, width, height), 255);
    }
}
