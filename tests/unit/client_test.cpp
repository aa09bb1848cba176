// The client library against a second view of the block (what the host sees) and against
// tv-test-helper playing the host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/utf.h"
#include "platform_test_support.h"
#include "tv_client.h"

namespace {

// The host's view of a client's block.
struct HostView {
    NamedMapping* mapping = nullptr;
    SharedFrameBlock* block = nullptr;

    explicit HostView(const std::u16string& name) {
        // The block stays null when the name cannot be opened, so a test must check it before
        // reading a field through this view.
        mapping = platform_mapping_open(name);
        if (mapping) block = static_cast<SharedFrameBlock*>(platform_mapping_map(mapping, TV_BLOCK_SIZE));
    }
    ~HostView() {
        // The view goes before the mapping it was made from.
        platform_mapping_unmap(block, TV_BLOCK_SIZE);
        platform_mapping_close(mapping);
    }
};

// Closes the client however the test ends, so that a failed assertion leaves no names behind.
struct CloseAtEnd {
    TvClient& client;
    // Declared right after its client, it is destroyed first, while the client still exists. It
    // also runs after a test has closed the client itself, or after a create that failed.
    ~CloseAtEnd() { tv_client_close(client); }
};

// Polls the count every 5 ms and reads it before looking at the clock, so frames that are already
// there count even when the deadline has passed. False means that the count stayed below at_least
// for TV_TEST_WAIT_MS.
bool wait_for_frames(const TvClient& client, int32_t at_least) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TV_TEST_WAIT_MS);
    while (tv_client_frames(client) < at_least) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(Client, WritesTheHeaderAndRequestsTheHostSees) {
    TvClient client;
    CloseAtEnd closer{client};
    const std::u16string mapping = unique_name("block");
    ASSERT_TRUE(tv_client_create(client, mapping, unique_name("lock")));
    HostView host(mapping);
    ASSERT_NE(host.block, nullptr);
    // Read through the second mapping, so each value checked below has gone through the shared
    // block and not just through the client's own fields.
    const SharedFrameBlock& b = *host.block;
    EXPECT_EQ(b.magic, TV_BLOCK_MAGIC);
    EXPECT_EQ(b.width, 960);
    EXPECT_EQ(b.height, 540);
    EXPECT_EQ(b.owner_pid, platform_process_id());
    EXPECT_EQ(b.stop, 0);

    // Requests are counted from here, whatever number the create left: the first makes it seq + 1,
    // the third seq + 3.
    const uint32_t seq = b.nav_seq;
    tv_client_request_video(client, "tvSample001", 42, 1);
    EXPECT_STREQ(b.video, "tvSample001");
    EXPECT_EQ(b.start, 42u);
    EXPECT_EQ(b.lang, 1);
    EXPECT_EQ(b.nav_seq, seq + 1);

    // Longer than the field: 31 characters kept, the rest of the field zero.
    const std::string long_id(40, 'v');
    tv_client_request_video(client, long_id.c_str(), 0, 0);
    EXPECT_EQ(std::string(b.video, 31), long_id.substr(0, 31));
    EXPECT_EQ(b.video[31], 0);
    tv_client_request_video(client, "short", 0, 0);
    EXPECT_STREQ(b.video, "short");
    // "short" fills bytes 0 to 4 and its terminator byte 5, so byte 6 is the first that would
    // still hold a 'v' if only the string were copied.
    EXPECT_EQ(b.video[6], 0) << "no tail of the longer id left behind";
    EXPECT_EQ(b.nav_seq, seq + 3);

    tv_client_set_volume(client, 55, true);
    EXPECT_EQ(b.volume, 55);
    EXPECT_NE(b.muted, 0);
    tv_client_set_volume(client, 20, false);
    EXPECT_EQ(b.muted, 0);

    // Now the other way round: the host's view writes and the client reads.
    host.block->state = TV_STATE_PLAYING;
    host.block->frames = 12;
    EXPECT_EQ(tv_client_state(client), TV_STATE_PLAYING);
    EXPECT_EQ(tv_client_frames(client), 12);

    tv_client_request_stop(client);
    EXPECT_NE(b.stop, 0);
}

TEST(Client, ReadsFramesAndPixelsAsAPairAndStopsTheHost) {
    TvClient client;
    CloseAtEnd closer{client};
    ASSERT_TRUE(tv_client_create(client, unique_name("block"), unique_name("lock")));
    ASSERT_TRUE(
        tv_client_start_host(client, test_helper_path().u16string(), {}, test_bin_folder().u16string()));
    ASSERT_TRUE(wait_for_frames(client, 3));

    // The stand-in host fills each frame with the low byte of its frame number.
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 3; ++i) {
        int32_t frames = -1;
        ASSERT_TRUE(tv_client_read_frame(client, TV_TEST_WAIT_MS, &frames, pixels));
        ASSERT_EQ(pixels.size(), TV_FRAME_BYTES);
        // The count is wider than a pixel byte: frame 258 is filled with 258 & 0xFF = 2.
        const auto expected = static_cast<uint8_t>(frames & 0xFF);
        // Counted first and checked once, so a torn frame gives one failure and not one for each
        // wrong byte.
        size_t mismatches = 0;
        for (uint8_t p : pixels) mismatches += p != expected;
        EXPECT_EQ(mismatches, 0u) << "frame " << frames;
    }

    tv_client_request_stop(client);
    int code = -1;
    EXPECT_TRUE(tv_client_wait_host(client, TV_TEST_WAIT_MS, &code));
    EXPECT_EQ(code, 0);
}

TEST(Client, ReadFrameWaitsForTheMutexAndTakesAnAbandonedOne) {
    TempFolder temp;
    TvClient client;
    CloseAtEnd closer{client};
    ASSERT_TRUE(tv_client_create(client, unique_name("block"), unique_name("lock")));
    // No host runs and no helper has the mutex yet, so the pixels can be written without taking
    // it.
    std::memset(client.block->pixels, 0x77, TV_FRAME_BYTES);
    const std::string mutex = utf16_to_utf8(client.mutex_name);
    std::vector<uint8_t> pixels;

    Helper holder(
        {"hold-mutex", mutex, "120000", (temp.path / "held").string(), (temp.path / "release").string()});
    // Without this wait the read below could get the mutex before the helper does and succeed.
    ASSERT_TRUE(wait_for_file(temp.path / "held"));
    EXPECT_FALSE(tv_client_read_frame(client, 50, nullptr, pixels));
    // The temporary stream is closed at the end of this statement, so the file is there before the
    // next read starts to wait.
    std::ofstream(temp.path / "release").put('x');
    EXPECT_TRUE(tv_client_read_frame(client, TV_TEST_WAIT_MS, nullptr, pixels));
    EXPECT_EQ(holder.wait(), 0);

    // A host that died while copying still left its last frame.
    Helper dying({"abandon-mutex", mutex});
    ASSERT_EQ(dying.wait(), 0);
    // Emptied so that the 0x77 below must come from this read and not from the one before.
    pixels.clear();
    ASSERT_TRUE(tv_client_read_frame(client, TV_TEST_WAIT_MS, nullptr, pixels));
    EXPECT_EQ(pixels.at(TV_FRAME_BYTES - 1), 0x77);
    EXPECT_TRUE(tv_client_read_frame(client, 0, nullptr, pixels)) << "and the mutex works again";
}

TEST(Client, CloseEndsARunningHostAndLeavesNoNames) {
    TvClient client;
    CloseAtEnd closer{client};
    const std::u16string mapping = unique_name("block");
    const std::u16string mutex = unique_name("lock");
    ASSERT_TRUE(tv_client_create(client, mapping, mutex));
    ASSERT_TRUE(
        tv_client_start_host(client, test_helper_path().u16string(), {}, test_bin_folder().u16string()));
    ASSERT_TRUE(wait_for_frames(client, 1));
    // Opened while the host still runs, because the client gives its pid as 0 once it is closed.
    ProcessWatch* watch = platform_process_watch(tv_client_host_pid(client));
    ASSERT_NE(watch, nullptr);

    tv_client_close(client);
    // Asked without waiting: the host must have ended by the time the close returns.
    EXPECT_TRUE(platform_process_ended(watch));
    platform_process_watch_close(watch);
    EXPECT_EQ(tv_client_host_pid(client), 0u);
    EXPECT_EQ(client.block, nullptr);
    EXPECT_EQ(platform_mapping_open(mapping), nullptr);
}

TEST(Client, RefusesAHeaderThatDoesNotFitAndReadsNoFrameFromASmallBlock) {
    TvClient tiny;
    CloseAtEnd tiny_closer{tiny};
    EXPECT_FALSE(tv_client_create(tiny, unique_name("block"), unique_name("lock"), TV_HEADER_BYTES - 4));

    TvClient small;
    CloseAtEnd small_closer{small};
    // One byte short of a whole block: the header fits, so the create succeeds, but a frame cannot
    // be read. Nobody holds this mutex, so the refusal below is not a timeout.
    ASSERT_TRUE(tv_client_create(small, unique_name("block"), unique_name("lock"), TV_BLOCK_SIZE - 1));
    std::vector<uint8_t> pixels;
    EXPECT_FALSE(tv_client_read_frame(small, 0, nullptr, pixels));
}

}  // namespace
