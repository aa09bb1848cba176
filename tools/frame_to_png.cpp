// tv-frame-to-png: turns a raw 960 x 540 BGRA frame (the "tv-test.bgra" a test run leaves)
// into a PNG a person can look at. Usage: tv-frame-to-png FRAME.bgra OUT.png
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirq_tv/protocol.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "png_file.h"

int main(int argc, char** argv) {
    const std::vector<std::u16string> args = platform_command_line_args(argc, argv);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: tv-frame-to-png FRAME.bgra OUT.png\n");
        return 2;
    }
    const std::filesystem::path in_path(args[1]);
    const std::string in_name = utf16_to_utf8(args[1]);
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tv-frame-to-png: cannot open %s\n", in_name.c_str());
        return 1;
    }
    std::vector<char> bgra(TV_FRAME_BYTES + 1);
    in.read(bgra.data(), static_cast<std::streamsize>(bgra.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got != TV_FRAME_BYTES) {
        std::fprintf(stderr, "tv-frame-to-png: %s holds %s%zu bytes, a frame is %u\n", in_name.c_str(),
                     got > TV_FRAME_BYTES ? "more than " : "",
                     got > TV_FRAME_BYTES ? size_t{TV_FRAME_BYTES} : got, TV_FRAME_BYTES);
        return 1;
    }
    std::string error;
    if (!png_write_bgra_file(std::filesystem::path(args[2]), reinterpret_cast<const uint8_t*>(bgra.data()),
                             TV_WIDTH, TV_HEIGHT, error)) {
        std::fprintf(stderr, "tv-frame-to-png: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
