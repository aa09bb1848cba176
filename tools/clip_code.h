/* The frame-number code drawn into every frame of the test clips, and its reader. A client that
 * reads a 960 x 540 BGRA frame from the block can tell which video frame it shows.
 *
 * The code is a row of large black and white cells near the top of the picture, laid out on a
 * 960 x 540 grid and scaled with the frame: a guard (white, black), then 13 bits, most
 * significant first, each as a pair of cells (white-black for 1, black-white for 0), then a
 * closing guard (black, white). The 13 bits are the 12-bit frame number and an even parity
 * bit. Each bit is carried twice (a cell and its opposite), so a lossy coder or a scaler may
 * soften the cells a lot before a bit is misread, and a picture without the code (the page's
 * background, a plain colour, noise) fails the guards, the pairs or the parity.
 *
 * Plain C99 with nothing but <stdint.h> (and C++ alike): a client in either language compiles
 * clip_code.c with it. scripts/make-clips.sh draws the same cells with ffmpeg; the tests decode
 * its clips to check that both agree. */
#ifndef TV_CLIP_CODE_H
#define TV_CLIP_CODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TV_CLIP_CODE_BITS 12 /* frame numbers 0 to 4095 */
#define TV_CLIP_CODE_CELLS (2 + 2 * (TV_CLIP_CODE_BITS + 1) + 2)

/* Geometry on the 960 x 540 reference grid. */
#define TV_CLIP_GRID_WIDTH 960
#define TV_CLIP_GRID_HEIGHT 540
#define TV_CLIP_CELL_LEFT 60
#define TV_CLIP_CELL_TOP 20
#define TV_CLIP_CELL_WIDTH 28
#define TV_CLIP_CELL_HEIGHT 40
/* The black backdrop around the cells, so that the picture beside them never touches a cell. */
#define TV_CLIP_BACKDROP_LEFT 40
#define TV_CLIP_BACKDROP_TOP 8
#define TV_CLIP_BACKDROP_WIDTH 880
#define TV_CLIP_BACKDROP_HEIGHT 64

/* The video frame number drawn into the frame (`width` x `height` BGRA pixels, rows of
 * width * 4 bytes, top row first), or -1 when the frame carries no valid code. */
int tv_clip_frame_number(const uint8_t* bgra, int width, int height);

/* Draws the code for `number` (0 to 4095; others are ignored) into the frame, backdrop
 * included, as the clips carry it. */
void tv_clip_draw_code(uint8_t* bgra, int width, int height, int number);

#ifdef __cplusplus
}
#endif

#endif
