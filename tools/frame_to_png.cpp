// tv-frame-to-png: turns a raw 960 x 540 BGRA frame (the "tv-test.bgra" a test run leaves)
// into a PNG a person can look at. Usage: tv-frame-to-png FRAME.bgra OUT.png
#include <png.h>

#include <cstdio>
#include <vector>

#include "host/frame_block.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FRAME.bgra OUT.png\n", argv[0]);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> bgra(TV_FRAME_BYTES + 1);
    const size_t got = std::fread(bgra.data(), 1, bgra.size(), in);
    std::fclose(in);
    if (got != TV_FRAME_BYTES) {
        std::fprintf(stderr, "%s holds %zu bytes, a frame is %u\n", argv[1], got, TV_FRAME_BYTES);
        return 1;
    }

    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = TV_WIDTH;
    image.height = TV_HEIGHT;
    image.format = PNG_FORMAT_BGRA;
    if (png_image_write_to_file(&image, argv[2], 0, bgra.data(), TV_WIDTH * 4, nullptr) == 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], image.message);
        return 1;
    }
    return 0;
}
