// The clips that scripts/make-clips.sh makes: their format, the frame number in every frame
// as ffmpeg decodes it (also scaled), and the script's idempotence.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

#include "clip_code.h"
#include "test_clips.h"

namespace fs = std::filesystem;

namespace {

// Checks the clips from outside: ffprobe's JSON gives the format, decoded frames give the numbers
// drawn in them, and a second run of the making step shows what it leaves alone. Tests that need
// the clips begin with TV_NEED_CLIPS, which declares the folder under the given name, skips when
// test_clips_missing reports something and otherwise fails if there is no folder. It is a macro
// because the skip and the assertion must return from the test itself. The remaking test works in
// its own copy of the folder.
#define TV_NEED_CLIPS(folder)                                         \
    std::string tv_clip_error;                                        \
    const fs::path folder = test_clips_folder(tv_clip_error);         \
    if (!test_clips_missing().empty()) GTEST_SKIP() << tv_clip_error; \
    ASSERT_FALSE(folder.empty()) << tv_clip_error

nlohmann::json probe(const fs::path& clip) {
    // The shell sees the path in single quotes, so spaces are fine but the path must not contain a
    // single quote.
    const std::string command =
        "ffprobe -v error -of json -show_streams -show_format '" + clip.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while (pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    if (pipe != nullptr) pclose(pipe);
    // With exceptions off, empty or broken output gives a discarded value, which the caller's
    // is_object check turns into a test failure.
    return nlohmann::json::parse(text, nullptr, false);
}

struct ClipCase {
    const char* file;
    const char* video_codec;
    const char* audio_codec;
};

const ClipCase TV_CLIPS[] = {
    {"mirqclipvp9.webm", "vp9", "opus"},
    {"mirqcliph64.mp4", "h264", "aac"},
};

}  // namespace

TEST(ClipFiles, FormatIsTheAgreedOne) {
    TV_NEED_CLIPS(folder);
    for (const ClipCase& c : TV_CLIPS) {
        const nlohmann::json info = probe(folder / c.file);
        ASSERT_TRUE(info.is_object()) << c.file;
        // Without these flags a file with no streams would pass, as the loop would check nothing.
        bool saw_video = false;
        bool saw_audio = false;
        for (const nlohmann::json& stream : info["streams"]) {
            if (stream["codec_type"] == "video") {
                saw_video = true;
                EXPECT_EQ(stream["codec_name"], c.video_codec) << c.file;
                EXPECT_EQ(stream["width"], 960) << c.file;
                EXPECT_EQ(stream["height"], 540) << c.file;
                EXPECT_EQ(stream["r_frame_rate"], "24/1") << c.file;
            } else if (stream["codec_type"] == "audio") {
                saw_audio = true;
                EXPECT_EQ(stream["codec_name"], c.audio_codec) << c.file;
            }
        }
        EXPECT_TRUE(saw_video && saw_audio) << c.file;
        // ffprobe writes the duration as text, hence the conversion.
        EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 10.0, 0.1) << c.file;
    }
}

TEST(ClipFiles, EveryFrameCarriesItsOwnNumber) {
    TV_NEED_CLIPS(folder);
    struct Scale {
        int width, height;
    };
    for (const ClipCase& c : TV_CLIPS) {
        for (const Scale scale : {Scale{960, 540}, Scale{640, 360}}) {
            std::vector<std::vector<uint8_t>> frames;
            ASSERT_TRUE(decode_clip_frames(folder / c.file, scale.width, scale.height, frames)) << c.file;
            // 10 seconds at 24 frames a second.
            ASSERT_EQ(frames.size(), 240u) << c.file;
            int wrong = 0;
            for (size_t i = 0; i < frames.size(); ++i) {
                const int number = tv_clip_frame_number(frames[i].data(), scale.width, scale.height);
                // The counter goes up only on a mismatch, and only the first five are reported one
                // by one, so a clip that is wrong throughout does not flood the log.
                if (number != static_cast<int>(i) && ++wrong <= 5) {
                    ADD_FAILURE() << c.file << " at " << scale.width << "x" << scale.height << ": frame " << i
                                  << " reads as " << number;
                }
            }
            EXPECT_EQ(wrong, 0) << c.file;
        }
    }
}

// Makes only what is missing: the good clips are copied in (newer than the script, so up to
// date) and the corrupt one is an empty file, which counts as missing.
TEST(ClipFiles, MakingAgainRedoesOnlyWhatIsMissingOrEmpty) {
    TV_NEED_CLIPS(folder);
    // The process id keeps test runs going on at the same time out of each other's folders.
    const fs::path mine = fs::path(::testing::TempDir()) / ("tv-clips-" + std::to_string(getpid()));
    fs::remove_all(mine);
    fs::create_directories(mine);
    for (const ClipCase& c : TV_CLIPS) fs::copy_file(folder / c.file, mine / c.file);
    std::ofstream(mine / "mirqclipbad.webm").close();
    const auto vp9_time = fs::last_write_time(mine / "mirqclipvp9.webm");
    const auto h64_time = fs::last_write_time(mine / "mirqcliph64.mp4");

    std::string error;
    ASSERT_TRUE(make_clips_into(mine, error)) << error;
    // An unchanged time stamp shows that the file was not written again.
    EXPECT_EQ(fs::last_write_time(mine / "mirqclipvp9.webm"), vp9_time);
    EXPECT_EQ(fs::last_write_time(mine / "mirqcliph64.mp4"), h64_time);
    EXPECT_GT(fs::file_size(mine / "mirqclipbad.webm"), 4096u);
    // No file with .part in its name may remain once the making has succeeded.
    for (const fs::directory_entry& entry : fs::directory_iterator(mine)) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
            << "left behind: " << entry.path();
    }
    fs::remove_all(mine);
}

TEST(ClipFiles, ScriptRefusesAMissingArgument) {
    EXPECT_NE(std::system("bash '" TV_MAKE_CLIPS_SCRIPT "' >/dev/null 2>&1"), 0);
}
