// tv-frame-to-png: turns a raw 960 x 540 BGRA frame (the "tv-test.bgra" a test run leaves)
// into a PNG a person can look at. Usage: tv-frame-to-png [--] FRAME.bgra OUT.png
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirq_tv/protocol.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "png_file.h"
#include "tool_conventions.h"

namespace {

const char* const TV_USAGE =
    "Usage: tv-frame-to-png [--] FRAME.bgra OUT.png\n"
    "Turns a raw 960 x 540 BGRA frame (2073600 bytes, such as the tv-test.bgra of a test-mode\n"
    "run or tv-client's --frame) into a PNG.\n"
    "\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Exit code 0 when the PNG was written; 1 when the frame could not be read or is not 2073600\n"
    "bytes, or the PNG could not be written; 2 for a bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
    // The command line arrives as UTF-16 and is carried on as UTF-8, the form that the option
    // checks and the messages use. Index 0 is the program's name, so the copy starts at 1.
    const std::vector<std::u16string> args = platform_command_line_args(argc, argv);
    std::vector<std::string> utf8;
    for (size_t i = 1; i < args.size(); ++i) utf8.push_back(utf16_to_utf8(args[i]));
    // Asked before the operands are counted, so that --help alone is not turned down for lacking
    // two files.
    switch (find_tool_convention(utf8)) {
        case ToolConvention::help:
            std::fputs(TV_USAGE, stdout);
            return 0;
        case ToolConvention::version:
            print_tool_version("tv-frame-to-png");
            return 0;
        case ToolConvention::none:
            break;
    }
    std::vector<std::string> files;
    std::string error;
    // A false result brings its own error text. With good options but a wrong number of files
    // `error` is still empty, and the text is chosen here.
    if (!tool_operands(utf8, files, error) || files.size() != 2) {
        if (error.empty())
            error = files.size() < 2 ? "give the frame and the PNG to write" : "too many arguments";
        std::fprintf(stderr, "tv-frame-to-png: %s\nTry 'tv-frame-to-png --help'.\n", error.c_str());
        return 2;
    }
    const std::filesystem::path in_path(utf8_to_utf16(files[0]));
    const std::string& in_name = files[0];
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tv-frame-to-png: cannot open %s\n", in_name.c_str());
        return 1;
    }
    // One byte more than a frame (960 * 540 * 4 = 2073600), so that a longer file is noticed
    // without being read whole: it yields 2073601 bytes. A shorter file puts the stream in a
    // failed state, but gcount still tells how much came.
    std::vector<char> bgra(TV_FRAME_BYTES + 1);
    in.read(bgra.data(), static_cast<std::streamsize>(bgra.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got != TV_FRAME_BYTES) {
        // Reading stopped one byte past a frame, so the real size of a longer file is unknown and
        // the text says "more than 2073600".
        std::fprintf(stderr, "tv-frame-to-png: %s holds %s%zu bytes, a frame is %u\n", in_name.c_str(),
                     got > TV_FRAME_BYTES ? "more than " : "",
                     got > TV_FRAME_BYTES ? size_t{TV_FRAME_BYTES} : got, TV_FRAME_BYTES);
        return 1;
    }
    if (!png_write_bgra_file(std::filesystem::path(utf8_to_utf16(files[1])),
                             reinterpret_cast<const uint8_t*>(bgra.data()), TV_WIDTH, TV_HEIGHT, error)) {
        std::fprintf(stderr, "tv-frame-to-png: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
