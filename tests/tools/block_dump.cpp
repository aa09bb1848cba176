// tv-block-dump: test equipment for the viewer's screenshot test. Opens an existing block and
// its mutex by name, copies the pixels under the mutex into a file and prints "frames N".
// Usage: tv-block-dump MAPPING MUTEX OUT.bgra. Exit 0; 2 bad usage; 3 no such block; 4 the
// mutex could not be had within 5 s; 5 the file could not be written.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "tool_conventions.h"

int main(int argc, char** argv) {
    const std::vector<std::u16string> args = platform_command_line_args(argc, argv);
    std::vector<std::string> utf8;
    for (size_t i = 1; i < args.size(); ++i) utf8.push_back(utf16_to_utf8(args[i]));
    switch (find_tool_convention(utf8)) {
        case ToolConvention::help:
            std::fputs(
                "Usage: tv-block-dump [--] MAPPING MUTEX OUT.bgra\n"
                "Copies the pixels of the existing block MAPPING under its mutex MUTEX into OUT.bgra\n"
                "and prints \"frames N\". Exit code 0; 2 bad usage; 3 no such block; 4 the mutex\n"
                "could not be had within 5 s; 5 the file could not be written.\n",
                stdout);
            return 0;
        case ToolConvention::version:
            print_tool_version("tv-block-dump");
            return 0;
        case ToolConvention::none:
            break;
    }
    std::vector<std::string> operands;
    std::string error;
    if (!tool_operands(utf8, operands, error) || operands.size() != 3) {
        std::fprintf(stderr, "tv-block-dump: %s\nTry 'tv-block-dump --help'.\n",
                     error.empty() ? "give MAPPING, MUTEX and OUT.bgra" : error.c_str());
        return 2;
    }
    TvSession* session = nullptr;
    const TvError opened = tv_session_open(operands[0].c_str(), operands[1].c_str(), &session);
    if (opened != TV_OK) {
        std::fprintf(stderr, "tv-block-dump: %s (OS error %d)\n", tv_error_text(opened), tv_last_os_error());
        return 3;
    }
    std::vector<char> pixels(TV_FRAME_BYTES);
    int32_t frames = 0;
    const TvError read = tv_session_read_frame(session, 5000, pixels.data(), pixels.size(), &frames, nullptr);
    tv_session_close(session);
    if (read != TV_OK) {
        std::fprintf(stderr, "tv-block-dump: %s\n", tv_error_text(read));
        return 4;
    }
    std::ofstream out(std::filesystem::path(utf8_to_utf16(operands[2])), std::ios::binary | std::ios::trunc);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "tv-block-dump: cannot write %s\n", operands[2].c_str());
        return 5;
    }
    std::printf("frames %d\n", frames);
    return 0;
}
