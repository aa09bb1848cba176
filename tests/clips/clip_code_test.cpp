// The frame-number code on made-up frames: it reads back what was drawn at any scale, through
// lossy coding and noise, and gives -1 for every picture that does not carry it whole.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <random>
#include <vector>

#include "clip_code.h"

namespace {

std::vector<uint8_t> plain_frame(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = b;
        frame[i + 1] = g;
        frame[i + 2] = r;
        frame[i + 3] = 255;
    }
    return frame;
}

std::vector<uint8_t> noise_frame(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    for (uint8_t& byte : frame) byte = static_cast<uint8_t>(random());
    return frame;
}

// Through JPEG at a low quality and back: blocks, ringing and softened edges.
std::vector<uint8_t> through_jpeg(const std::vector<uint8_t>& frame, int width, int height, int quality) {
    tjhandle coder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    EXPECT_EQ(tjCompress2(coder, frame.data(), width, 0, height, TJPF_BGRA, &jpeg, &jpeg_size, TJSAMP_420,
                          quality, 0),
              0);
    tjDestroy(coder);
    std::vector<uint8_t> out(frame.size());
    tjhandle decoder = tjInitDecompress();
    EXPECT_EQ(tjDecompress2(decoder, jpeg, jpeg_size, out.data(), width, 0, height, TJPF_BGRA, 0), 0);
    tjDestroy(decoder);
    tjFree(jpeg);
    return out;
}

// Pulls every pixel towards grey and adds noise: a washed-out, grainy copy.
void wash_out(std::vector<uint8_t>& frame, int amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    for (size_t i = 0; i < frame.size(); ++i) {
        if (i % 4 == 3) continue;
        const int value = 128 + (frame[i] - 128) * 5 / 8 + noise(random);
        frame[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
}

struct Size {
    int width, height;
};

}  // namespace

TEST(ClipCode, ReadsBackEveryDrawnNumberAtEveryScale) {
    for (const Size size :
         {Size{960, 540}, Size{640, 360}, Size{1920, 1080}, Size{480, 270}, Size{1280, 540}}) {
        std::vector<uint8_t> frame = noise_frame(size.width, size.height, 7);
        for (int number : {0, 1, 2, 119, 120, 239, 1365, 2730, 4094, 4095}) {
            tv_clip_draw_code(frame.data(), size.width, size.height, number);
            EXPECT_EQ(tv_clip_frame_number(frame.data(), size.width, size.height), number)
                << size.width << "x" << size.height;
        }
    }
}

TEST(ClipCode, SurvivesLossyCodingAndNoise) {
    for (int number : {0, 1, 77, 239, 4095}) {
        std::vector<uint8_t> frame = noise_frame(960, 540, static_cast<unsigned>(number));
        tv_clip_draw_code(frame.data(), 960, 540, number);
        const std::vector<uint8_t> coded = through_jpeg(frame, 960, 540, 20);
        EXPECT_EQ(tv_clip_frame_number(coded.data(), 960, 540), number) << "JPEG at quality 20";
        std::vector<uint8_t> washed = coded;
        wash_out(washed, 30, 3);
        EXPECT_EQ(tv_clip_frame_number(washed.data(), 960, 540), number) << "washed out and grainy";
    }
}

TEST(ClipCode, PicturesWithoutAWholeCodeGiveMinusOne) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
    };
    std::vector<Case> cases = {
        {"black page", plain_frame(960, 540, 0, 0, 0)},
        {"white page", plain_frame(960, 540, 255, 255, 255)},
        {"grey page", plain_frame(960, 540, 128, 128, 128)},
        {"blue page", plain_frame(960, 540, 120, 40, 30)},
    };
    for (unsigned seed = 1; seed <= 20; ++seed) cases.push_back({"noise", noise_frame(960, 540, seed)});

    // A drawn code with one bit's pair of cells swapped: the parity no longer holds.
    std::vector<uint8_t> flipped = plain_frame(960, 540, 0, 0, 0);
    tv_clip_draw_code(flipped.data(), 960, 540, 1000);
    std::vector<uint8_t> other = plain_frame(960, 540, 0, 0, 0);
    tv_clip_draw_code(other.data(), 960, 540, 1000 ^ 8);
    // Only the row band of the code is taken from the other frame, for the flipped bit's cells.
    const int bit = TV_CLIP_CODE_BITS - 1 - 3;
    for (int y = TV_CLIP_CELL_TOP; y < TV_CLIP_CELL_TOP + TV_CLIP_CELL_HEIGHT; ++y) {
        const int x0 = TV_CLIP_CELL_LEFT + (2 + 2 * bit) * TV_CLIP_CELL_WIDTH;
        for (int x = x0; x < x0 + 2 * TV_CLIP_CELL_WIDTH; ++x) {
            for (int c = 0; c < 4; ++c) flipped[(y * 960 + x) * 4 + c] = other[(y * 960 + x) * 4 + c];
        }
    }
    cases.push_back({"one bit flipped", flipped});

    // A code whose closing guard is painted over, as by a caption or a control bar.
    std::vector<uint8_t> covered = plain_frame(960, 540, 0, 0, 0);
    tv_clip_draw_code(covered.data(), 960, 540, 5);
    for (int y = 0; y < 100; ++y) {
        for (int x = 860; x < 960; ++x) {
            for (int c = 0; c < 3; ++c) covered[(y * 960 + x) * 4 + c] = 0;
        }
    }
    cases.push_back({"closing guard covered", covered});

    // Half the cells at mid grey: neither light nor dark.
    std::vector<uint8_t> faded = plain_frame(960, 540, 0, 0, 0);
    tv_clip_draw_code(faded.data(), 960, 540, 4095);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 480; ++x) {
            for (int c = 0; c < 3; ++c) faded[(y * 960 + x) * 4 + c] = faded[(y * 960 + x) * 4 + c] / 8 + 112;
        }
    }
    cases.push_back({"faded to grey", faded});

    for (const Case& c : cases) EXPECT_EQ(tv_clip_frame_number(c.frame.data(), 960, 540), -1) << c.name;
}

TEST(ClipCode, RefusesFramesItCannotRead) {
    EXPECT_EQ(tv_clip_frame_number(nullptr, 960, 540), -1);
    std::vector<uint8_t> tiny(16 * 9 * 4, 255);
    EXPECT_EQ(tv_clip_frame_number(tiny.data(), 16, 9), -1);
    EXPECT_EQ(tv_clip_frame_number(tiny.data(), 0, 0), -1);
    EXPECT_EQ(tv_clip_frame_number(tiny.data(), -960, 540), -1);

    // Out-of-range numbers draw nothing.
    std::vector<uint8_t> frame = plain_frame(960, 540, 0, 0, 0);
    tv_clip_draw_code(frame.data(), 960, 540, 4096);
    tv_clip_draw_code(frame.data(), 960, 540, -1);
    EXPECT_EQ(frame, plain_frame(960, 540, 0, 0, 0));
}
