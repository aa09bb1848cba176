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

int main(int argc, char** argv) {
    const std::vector<std::u16string> args = platform_command_line_args(argc, argv);
    if (args.size() != 4) return 2;
    TvSession* session = nullptr;
    const TvError opened =
        tv_session_open(utf16_to_utf8(args[1]).c_str(), utf16_to_utf8(args[2]).c_str(), &session);
    if (opened != TV_OK) {
        std::fprintf(stderr, "%s (OS error %d)\n", tv_error_text(opened), tv_last_os_error());
        return 3;
    }
    std::vector<char> pixels(TV_FRAME_BYTES);
    int32_t frames = 0;
    const TvError read = tv_session_read_frame(session, 5000, pixels.data(), pixels.size(), &frames, nullptr);
    tv_session_close(session);
    if (read != TV_OK) {
        std::fprintf(stderr, "%s\n", tv_error_text(read));
        return 4;
    }
    std::ofstream out(std::filesystem::path(args[3]), std::ios::binary | std::ios::trunc);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    out.close();
    if (!out) return 5;
    std::printf("frames %d\n", frames);
    return 0;
}
