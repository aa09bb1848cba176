/*
 * Makes the test clips by running a shell script and decodes them through a pipe from ffmpeg.
 * test_clips_folder first checks that the needed programs are on the PATH, then runs the script on
 * the cache folder; make_clips_into does the same for any folder, without that check.
 */
#include "test_clips.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool on_path(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::string test_clips_missing() {
    for (const char* program : {"ffmpeg", "flock"}) {
        if (!on_path(program)) return std::string("no ") + program + " on PATH to make the test clips";
    }
    return {};
}

bool make_clips_into(const fs::path& folder, std::string& error) {
    fs::create_directories(folder);
    const fs::path output = folder / ".make-clips.out";
    const std::string command = "bash " + quoted(TV_MAKE_CLIPS_SCRIPT) + " " + quoted(folder.string()) +
                                " >" + quoted(output.string()) + " 2>&1";
    if (std::system(command.c_str()) == 0) return true;
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    error = "make-clips.sh failed: " + text.str();
    return false;
}

fs::path test_clips_folder(std::string& error) {
    error = test_clips_missing();
    if (!error.empty()) return {};
    const fs::path folder = TV_CLIP_CACHE_DIR;
    return make_clips_into(folder, error) ? folder : fs::path();
}

bool decode_clip_frames(const fs::path& clip, int width, int height,
                        std::vector<std::vector<uint8_t>>& frames) {
    frames.clear();
    const std::string command = "ffmpeg -v error -nostdin -i " + quoted(clip.string()) +
                                " -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                                " -f rawvideo -pix_fmt bgra -";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    const size_t frame_bytes = static_cast<size_t>(width) * height * 4;
    std::vector<uint8_t> frame(frame_bytes);
    size_t got = 0;
    while ((got = std::fread(frame.data(), 1, frame_bytes, pipe)) == frame_bytes) frames.push_back(frame);
    // The loop ends on the first short read, which must be empty. At 2 x 2 a frame is 16 bytes, so
    // 40 bytes give two frames and a rest of 8, and the result is false with those two still in
    // `frames`.
    return pclose(pipe) == 0 && got == 0;
}
