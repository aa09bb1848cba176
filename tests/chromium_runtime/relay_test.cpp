// The relay that carries the Windows build's DevTools traffic: frames become notices of a slot
// with the picture decoded into it, everything else passes unchanged and in order, and a frame
// that finds every slot taken waits (with what follows it) until the runtime gives one back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chromium_relay.h"
#include "console_cut.h"
#include "frame_share.h"
#include "json_units.h"
#include "message_limit.h"
#include "relay_notice.h"

namespace {

// Three bytes make 24 bits, cut into four groups of six that index the alphabet. Bytes missing at
// the end count as zero, and '=' stands for the groups that hold none of the input. The two bytes
// 0x47 0x49 give the groups 17, 52, 36 and a padded one: "R0k=". Empty input gives an empty
// string.
std::string base64(const std::vector<uint8_t>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = bytes[i];
        const uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t bits = (a << 16) | (b << 8) | c;
        out += alphabet[(bits >> 18) & 63];
        out += alphabet[(bits >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(bits >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[bits & 63] : '=';
    }
    return out;
}

// A picture whose every pixel says where it is: red = x, green = y, blue = 200, opaque.
std::vector<uint8_t> rgba_picture(int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            // The factor 4 spreads the 64 x 36 test picture over the byte's range: x = 63 gives
            // 252 and y = 35 gives 140. From 64 on the cast wraps to 0 again, so in a larger
            // picture a colour no longer names one place.
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = 200;
            p[3] = 255;
        }
    }
    return rgba;
}

// Encodes the test picture in memory. The options and the header have to be set before the encode
// call, which reads the pixels in the header's own layout (8-bit RGBA) and, with the finalize
// flag, also writes the end of the file.
std::vector<uint8_t> png_of(int width, int height) {
    std::vector<uint8_t> rgba = rgba_picture(width, height);
    spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{};
    header.width = static_cast<uint32_t>(width);
    header.height = static_cast<uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(png, &header);
    spng_encode_image(png, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t size = 0;
    int error = 0;
    auto* bytes = static_cast<uint8_t*>(spng_get_png_buffer(png, &size, &error));
    // A null buffer becomes an empty vector. The library hands the buffer over to the caller, so
    // it is copied here and freed apart from the context.
    std::vector<uint8_t> out(bytes, bytes + (bytes == nullptr ? 0 : size));
    std::free(bytes);
    spng_ctx_free(png);
    return out;
}

// Full-resolution colour (4:4:4) and quality 95 keep the loss small enough for the tolerance of 6
// that the decoding test allows; halved chroma would blend neighbouring columns, whose red differs
// by 4. JPEG has no alpha, so the 255 that the test expects in the slot has to come from the
// decoding side.
std::vector<uint8_t> jpeg_of(int width, int height) {
    std::vector<uint8_t> rgba = rgba_picture(width, height);
    tjhandle jpeg = tjInitCompress();
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. As `bytes` starts out null, the library allocates
    // the output itself, which is why tjFree releases it and not free.
    tjCompress2(jpeg, rgba.data(), width, 0, height, TJPF_RGBA, &bytes, &size, TJSAMP_444, 95, 0);
    std::vector<uint8_t> out(bytes, bytes + size);
    tjFree(bytes);
    tjDestroy(jpeg);
    return out;
}

// Takes its own copy and keeps the first `size` bytes. A PNG's signature and IHDR chunk fill 33
// bytes, so a cut at 60 leaves the dimensions readable and breaks off in what follows them.
std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// Chromium's serialisation of a screencast frame, member order included.
std::string frame_message(const std::string& data, int number) {
    // There are two members named sessionId: the one inside params is the frame's number, which
    // the runtime acknowledges, and the outer one names the DevTools session. `data` goes in
    // unescaped, so it must hold no quote or backslash; base64 has neither.
    return "{\"method\":\"Page.screencastFrame\",\"params\":{\"data\":\"" + data +
           "\",\"metadata\":{\"offsetTop\":0,\"pageScaleFactor\":1,\"deviceWidth\":960,\"deviceHeight\":540,"
           "\"scrollOffsetX\":0,\"scrollOffsetY\":0,\"timestamp\":1766314000.25},\"sessionId\":" +
           std::to_string(number) + "},\"sessionId\":\"5A3C\"}";
}

// Gives a test a fresh frame file in the temporary folder. A slot's owner word is 0 while it is
// free and 1 while the runtime has it. A test that hands slots out gives them back itself if it
// needs them again.
class RelayFrameFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        folder_ = ::testing::TempDir();
        if (!folder_.empty() && folder_.back() == '/') folder_.pop_back();
        ASSERT_TRUE(relay_frames_create(frames_, folder_, error)) << error;
    }
    // RelayLoop passes its frames on to the relay and leaves an empty RelayFrames here, so this
    // close also runs on one that holds nothing.
    void TearDown() override { relay_frames_close(frames_); }

    // Works on frames_, and so is of use only while the fixture still holds the file; once a relay
    // has it, the slots are reached through relay_.frames.
    void take_every_slot() {
        for (uint32_t slot = 0; slot < TV_FRAME_SLOTS; ++slot) frame_slot_set_owner(frames_.base, slot, 1);
    }

    std::string folder_;
    RelayFrames frames_;
};

TEST_F(RelayFrameFile, IsMadeReadyForTheRuntimeAndGoesWhenRemoved) {
    EXPECT_TRUE(frame_file_valid(frames_.base));
    for (uint32_t slot = 0; slot < TV_FRAME_SLOTS; ++slot)
        EXPECT_EQ(frame_slot_owner(frames_.base, slot), 0u);
    // The path is copied before the removal, so that the last check does not depend on what the
    // removal leaves in frames_.
    const std::string path = frames_.path;
    EXPECT_EQ(access(path.c_str(), R_OK | W_OK), 0);
    relay_frames_remove_file(frames_);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the name outlives the runtime's mapping of it";
}

// Sends the same picture through both decoders and checks the two halves of the result: the
// notice, which has slot, width, height and decode_us in place of data and keeps the other
// members, and the pixels in the slot that it names.
TEST_F(RelayFrameFile, DecodesEachFormatIntoASlotAndKeepsTheRestOfTheMessage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int tolerance;  // JPEG is lossy
    };
    const Case cases[] = {{"png", png_of(64, 36), 0}, {"jpeg", jpeg_of(64, 36), 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string notice;
        const std::string message = frame_message(base64(c.file), 17);
        ASSERT_TRUE(relay_frame_notice(frames_, message.data(), message.size(), notice));
        const nlohmann::json parsed = nlohmann::json::parse(notice, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << notice;
        const nlohmann::json& params = parsed["params"];
        EXPECT_FALSE(params.contains("data"));
        EXPECT_EQ(params["width"], 64);
        EXPECT_EQ(params["height"], 36);
        EXPECT_EQ(params["sessionId"], 17);
        EXPECT_EQ(parsed["sessionId"], "5A3C");
        EXPECT_EQ(params["metadata"]["timestamp"], 1766314000.25);
        EXPECT_GE(params["decode_us"].get<long long>(), 0);
        const int slot = params["slot"];
        ASSERT_GE(slot, 0);
        EXPECT_EQ(frame_slot_owner(frames_.base, static_cast<uint32_t>(slot)), 1u) << "handed to the runtime";
        // BGRA rows from the top, no padding.
        const uint8_t* pixels = frame_file_slot(frames_.base, static_cast<uint32_t>(slot));
        // Corners, edges and one inner point are enough to show swapped channels, a flipped
        // picture or padded rows. At x = 30, y = 17 the offset is (17 * 64 + 30) * 4 = 4472, and
        // the four bytes there are 200, 68, 120, 255: blue first, though the source was RGBA.
        for (int y : {0, 17, 35}) {
            for (int x : {0, 30, 63}) {
                const uint8_t* p = pixels + (static_cast<size_t>(y) * 64 + x) * 4;
                EXPECT_NEAR(p[0], 200, c.tolerance) << x << "," << y;
                EXPECT_NEAR(p[1], y * 4, c.tolerance) << x << "," << y;
                EXPECT_NEAR(p[2], x * 4, c.tolerance) << x << "," << y;
                EXPECT_EQ(p[3], 255);
            }
        }
        // Plays the runtime's part and frees the slot, so that the next format again starts with
        // all slots free.
        frame_slot_set_owner(frames_.base, static_cast<uint32_t>(slot), 0);
    }
}

// A picture that cannot be shown is still a success for relay_frame_notice: it returns true with
// slot -1. Returning false would mean "wait for a slot" and hold back the stream for a frame that
// no slot can help, and dropping it silently would leave it unacknowledged.
TEST_F(RelayFrameFile, AnnouncesWhatItCannotShowWithoutASlot) {
    struct Case {
        const char* name;
        std::string data;
        int width;  // what the notice says of the picture
        int height;
    };
    // The size is told only where the picture could be read: the one that is too wide by a single
    // column reports its real dimensions, while the truncated PNG reports 0 x 0 although its
    // header is whole.
    const Case cases[] = {
        {"not base64", "%%%%", 0, 0},
        {"neither PNG nor JPEG", base64({'G', 'I', 'F', '8', '9', 'a', 0, 0}), 0, 0},
        {"a truncated PNG", base64(truncated(png_of(64, 36), 60)), 0, 0},
        {"wider than a slot", base64(png_of(static_cast<int>(TV_FRAME_SLOT_MAX_WIDTH) + 1, 2)),
         static_cast<int>(TV_FRAME_SLOT_MAX_WIDTH) + 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string notice;
        const std::string message = frame_message(c.data, 3);
        ASSERT_TRUE(relay_frame_notice(frames_, message.data(), message.size(), notice));
        const nlohmann::json parsed = nlohmann::json::parse(notice, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << notice;
        EXPECT_EQ(parsed["params"]["slot"], -1);
        EXPECT_EQ(parsed["params"]["width"], c.width);
        EXPECT_EQ(parsed["params"]["height"], c.height);
        EXPECT_EQ(parsed["params"]["sessionId"], 3) << "the runtime still acknowledges it";
    }
    // A slot taken for a failed decode and not given back would be lost for good, as the runtime
    // is never told of it and so cannot free it.
    for (uint32_t slot = 0; slot < TV_FRAME_SLOTS; ++slot)
        EXPECT_EQ(frame_slot_owner(frames_.base, slot), 0u);
}

// False means "not now": the notice is left untouched and nothing of the message is used up, so
// the caller can offer the same bytes again later. Freeing slot 2 alone then leaves just one
// possible answer.
TEST_F(RelayFrameFile, WaitsWhileEverySlotIsTheRuntimes) {
    take_every_slot();
    std::string notice = "unchanged";
    const std::string message = frame_message(base64(png_of(8, 8)), 1);
    EXPECT_FALSE(relay_frame_notice(frames_, message.data(), message.size(), notice));
    EXPECT_EQ(notice, "unchanged");
    frame_slot_set_owner(frames_.base, 2, 0);
    ASSERT_TRUE(relay_frame_notice(frames_, message.data(), message.size(), notice));
    EXPECT_EQ(nlohmann::json::parse(notice)["params"]["slot"], 2);
}

// What the relay writes is what the runtime reads: the slot and size of each kind of notice,
// and the frame's number and time stamp still after the fields.
TEST_F(RelayFrameFile, TheRuntimeReadsBackEveryNotice) {
    // Covers the three outcomes a notice can tell: a picture in a slot, a known size without a
    // slot, and neither. "AAAA" is valid base64 for three zero bytes, so that row fails at the
    // picture and not at the decoding of the text.
    struct Case {
        const char* name;
        std::string data;
        bool in_slot;
        int width;
        int height;
    };
    const Case cases[] = {
        {"a picture", base64(jpeg_of(48, 27)), true, 48, 27},
        {"too large", base64(png_of(4, static_cast<int>(TV_FRAME_SLOT_MAX_HEIGHT) + 1)), false, 4,
         static_cast<int>(TV_FRAME_SLOT_MAX_HEIGHT) + 1},
        {"unreadable", "AAAA", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string notice;
        const std::string message = frame_message(c.data, 12345);
        ASSERT_TRUE(relay_frame_notice(frames_, message.data(), message.size(), notice));
        RelayedPicture picture;
        const char* fields_end = nullptr;
        ASSERT_TRUE(relay_notice_read(notice.data(), notice.size(), picture, fields_end));
        EXPECT_TRUE(picture.present);
        EXPECT_EQ(picture.slot >= 0, c.in_slot);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_GE(picture.decode_us, 0);
        // The reader takes the fields at the front and sets fields_end to where it stopped inside
        // the notice's own buffer. The frame number and time stamp must lie behind that point, and
        // the pointer is good only as long as `notice` is unchanged.
        const std::string rest(fields_end, notice.c_str() + notice.size());
        EXPECT_NE(rest.find("\"timestamp\":1766314000.25"), std::string::npos) << rest;
        EXPECT_NE(rest.find("\"sessionId\":12345"), std::string::npos) << rest;
        // A slot of -1 must not get here: cast to unsigned it would be a huge index.
        if (picture.slot >= 0) frame_slot_set_owner(frames_.base, static_cast<uint32_t>(picture.slot), 0);
    }
    // A frame that still has its data is no notice.
    const std::string plain = frame_message(base64(png_of(2, 2)), 1);
    RelayedPicture picture;
    const char* fields_end = nullptr;
    EXPECT_FALSE(relay_notice_read(plain.data(), plain.size(), picture, fields_end));
    EXPECT_FALSE(picture.present);
}

// The relay between two socket pairs standing in for Chromium's pipe and the runtime's
// connection.
class RelayLoop : public RelayFrameFile {
  protected:
    // In each pair, end 0 is the test's and end 1 the relay's. Sockets replace the pipes because
    // the test needs recv without waiting and shutdown of one direction, which a pipe does not
    // offer.
    void SetUp() override {
        RelayFrameFile::SetUp();
        int commands[2];
        int events[2];
        int runtime[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, commands), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, events), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, runtime), 0);
        chromium_in_ = commands[0];
        chromium_ = events[0];
        runtime_ = runtime[0];
        // The file must have one holder. Without the reset on the next line both the relay's close
        // and the base fixture's TearDown would release the same mapping.
        relay_.frames = frames_;
        frames_ = RelayFrames{};  // the relay's now
        relay_.to_chromium = commands[1];
        relay_.from_chromium = events[1];
        relay_.runtime = runtime[1];
        // Only the relay's ends are non-blocking. The test's own stay blocking, so that a large
        // write waits for the relay to read instead of coming back short.
        for (int fd : {relay_.from_chromium, relay_.to_chromium, relay_.runtime})
            ASSERT_TRUE(relay_make_non_blocking(fd));
    }
    // The relay goes first, while the other ends are still open; the base's TearDown comes last
    // and finds the emptied frames_.
    void TearDown() override {
        relay_close(relay_);
        for (int fd : {chromium_, chromium_in_, runtime_}) close(fd);
        RelayFrameFile::TearDown();
    }

    // Runs the relay on the test's own thread, one prepare, poll and service per turn, so it
    // stands still between calls and a test can look at its state. The count from prepare must go
    // with the same array to service. Several turns by default, as reading a message and writing
    // it on may fall into different ones.
    void step(int times = 5) {
        for (int i = 0; i < times; ++i) {
            pollfd fds[3];
            const int count = relay_prepare_poll(relay_, fds);
            poll(fds, static_cast<nfds_t>(count), relay_poll_timeout(relay_, 20));
            relay_service(relay_, fds, count);
        }
    }

    // Expects a single write to take everything. On a blocking socket that holds for any size, but
    // a text larger than the socket's buffer blocks until the relay reads, so such a write has to
    // run on another thread than step.
    static void write_all(int fd, const std::string& bytes) {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Every whole message that has arrived at `fd` (NUL-terminated); `closed` when it ended.
    static std::vector<std::string> messages_at(int fd, std::string& partial, bool* closed = nullptr) {
        // `partial` belongs to the caller and carries an unfinished message over to the next call:
        // after "ab", NUL, "c" arrive, "ab" is returned and "c" stays. A test that expects nothing
        // to be left over checks that it is empty.
        std::vector<std::string> out;
        char chunk[65536];
        while (true) {
            const ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            // Zero bytes mean that the other side has ended; -1 means, among other things, that
            // nothing is there right now. Both stop the loop, but only the first sets `closed`,
            // which is never cleared here, so callers start it at false.
            if (got == 0 && closed != nullptr) *closed = true;
            if (got <= 0) break;
            partial.append(chunk, static_cast<size_t>(got));
        }
        size_t end;
        while ((end = partial.find('\0')) != std::string::npos) {
            out.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        return out;
    }

    Relay relay_;
    int chromium_ = -1;     // Chromium's side of its pipe: what it writes
    int chromium_in_ = -1;  // and what it reads
    int runtime_ = -1;      // the runtime's side of its connection
};

TEST_F(RelayLoop, PassesEverythingOnInOrderWithFramesAsNotices) {
    const std::string event = R"({"method":"Runtime.consoleAPICalled","params":{"type":"log"}})";
    const std::string reply = R"({"id":7,"result":{}})";
    // The event is 61 bytes and its NUL one more, so the cut at 100 falls 38 bytes into the frame,
    // before its picture data. The relay must pass on the event and hold the begun frame until the
    // rest comes.
    const std::string stream = event + '\0' + frame_message(base64(png_of(16, 9)), 4) + '\0' + reply + '\0';
    // Split mid-message, as a pipe may deliver it.
    write_all(chromium_, stream.substr(0, 100));
    step();
    write_all(chromium_, stream.substr(100));
    step();
    std::string partial;
    const std::vector<std::string> got = messages_at(runtime_, partial);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], event);
    EXPECT_EQ(nlohmann::json::parse(got[1])["params"]["width"], 16);
    EXPECT_EQ(got[2], reply);
    EXPECT_TRUE(partial.empty());

    // The runtime's commands reach Chromium byte for byte.
    const std::string command = std::string(R"({"id":8,"method":"Page.reload","params":{}})") + '\0';
    write_all(runtime_, command);
    step();
    char back[256] = {};
    // The size includes the terminating NUL, so this also proves that the terminator is passed on
    // and that nothing comes after it.
    EXPECT_EQ(recv(chromium_in_, back, sizeof back, MSG_DONTWAIT), static_cast<ssize_t>(command.size()));
    EXPECT_EQ(std::string(back, command.size()), command);
}

TEST_F(RelayLoop, AFrameWithoutASlotHoldsBackWhatFollowsUntilOneIsFree) {
    // Goes through relay_.frames, as the fixture's own frames_ is empty by now.
    for (uint32_t slot = 0; slot < TV_FRAME_SLOTS; ++slot) frame_slot_set_owner(relay_.frames.base, slot, 1);
    const std::string after = R"({"method":"Page.loadEventFired","params":{}})";
    write_all(chromium_, frame_message(base64(png_of(16, 9)), 5) + '\0' + after + '\0');
    step();
    std::string partial;
    EXPECT_TRUE(messages_at(runtime_, partial).empty()) << "nothing may overtake the waiting frame";
    // Chromium sends nothing more from here on, so the relay has to notice the freed slot by
    // itself and retry the frame it holds, not wait for new input.
    frame_slot_set_owner(relay_.frames.base, 1, 0);
    step();
    const std::vector<std::string> got = messages_at(runtime_, partial);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(got[0])["params"]["slot"], 1);
    EXPECT_EQ(got[1], after);
}

TEST_F(RelayLoop, ChromiumsEndReachesTheRuntimeAfterItsLastMessage) {
    const std::string last = R"({"method":"Target.targetDestroyed","params":{}})";
    write_all(chromium_, last + '\0');
    // Ends only the writing direction: the relay reads the last message and then the end of the
    // stream, and must deliver them in that order.
    shutdown(chromium_, SHUT_WR);
    step();
    std::string partial;
    bool closed = false;
    const std::vector<std::string> got = messages_at(runtime_, partial, &closed);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], last);
    EXPECT_TRUE(closed);
}

// A message past the limit is no frame and nothing a page needs: the relay takes it for a lost
// Chromium, stops reading after the limit, and ends the runtime's connection after what came
// before it, as when Chromium ends.
TEST_F(RelayLoop, AMessageOverTheLimitIsALostChromium) {
    const std::string before = R"({"method":"Page.loadEventFired","params":{}})";
    std::atomic<size_t> written{0};
    // Chromium needs a thread of its own: its blocking sends fill the socket's buffer and go on
    // only as the relay, stepped on the test's thread, reads. It offers twice the limit, so a
    // relay that never stopped reading would be seen in `written`.
    std::thread chromium([&] {
        const std::string head =
            before + '\0' + R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"value":")";
        const std::string chunk(1 << 20, 'x');
        size_t total = 0;
        for (const std::string* part = &head; total < TV_DEVTOOLS_MESSAGE_LIMIT * 2; part = &chunk) {
            size_t sent = 0;
            while (sent < part->size()) {
                // Without MSG_NOSIGNAL, a send after the relay has closed its end would raise
                // SIGPIPE and end the whole test program instead of returning an error.
                const ssize_t got = send(chromium_, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
                if (got <= 0) return;  // the relay has let go of Chromium's pipe
                sent += static_cast<size_t>(got);
                written += static_cast<size_t>(got);
            }
            total += part->size();
        }
    });
    std::string partial;
    std::vector<std::string> got;
    bool closed = false;
    // The bound on the turns makes a relay that never closes fail the checks below instead of
    // looping for ever.
    for (int i = 0; i < 2000 && !closed; ++i) {
        step(1);
        for (std::string& message : messages_at(runtime_, partial, &closed))
            got.push_back(std::move(message));
    }
    // Wakes a send that is still blocked; without it the join could wait without end when the
    // relay has stopped reading but not closed.
    shutdown(chromium_, SHUT_RDWR);
    chromium.join();
    EXPECT_TRUE(closed) << "the runtime's connection stayed open";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], before);
    EXPECT_TRUE(partial.empty()) << "part of the long message reached the runtime";
    // `written` counts what the socket accepted, not what the relay read, so there are 4 MiB of
    // room for bytes still in the socket's buffer and for the relay's last read.
    EXPECT_LT(written.load(), TV_DEVTOOLS_MESSAGE_LIMIT + (4u << 20)) << "the relay read on past the limit";
    // Capacity and not size, since a buffer can be emptied and still hold on to its memory.
    EXPECT_LT(relay_.inbox.capacity(), size_t{1} << 20) << "the relay kept what it had read";
}

// A console message too long to keep is cut while the relay reads it: the runtime gets one short
// message of the same call, with the start of the page's text and the session it belongs to,
// and the relay keeps no more than a read's worth of it.
TEST_F(RelayLoop, ALongConsoleMessageIsCutWhileItIsRead) {
    const std::string after = R"({"method":"Page.loadEventFired","params":{}})";
    const std::string head =
        R"({"method":"Runtime.consoleAPICalled","params":{"type":"error","args":[{"type":"string","value":"MIRQTV_ERROR:)";
    const std::string end = R"("}],"executionContextId":1,"stackTrace":{"callFrames":[]}},"sessionId":"S1"})";
    std::atomic<size_t> capacity{0};
    // One write of more than 31 MiB, which blocks until the relay has taken nearly all of it; the
    // loop below has to run at the same time.
    std::thread chromium([&] {
        const std::string chunk(1 << 20, 'x');
        std::string all = head;
        for (int i = 0; i < 31; ++i) all += chunk;
        all += end + '\0' + after + '\0';
        write_all(chromium_, all);
    });
    std::string partial;
    std::vector<std::string> got;
    for (int i = 0; i < 4000 && got.size() < 2; ++i) {
        step(1);
        // Sampled after each turn, because a buffer that grew in the middle of the message could
        // be small again by the end.
        capacity = std::max(capacity.load(), relay_.inbox.capacity());
        for (std::string& message : messages_at(runtime_, partial)) got.push_back(std::move(message));
    }
    chromium.join();
    ASSERT_EQ(got.size(), 2u);
    const nlohmann::json cut = nlohmann::json::parse(got[0], nullptr, false);
    ASSERT_TRUE(cut.is_object()) << got[0].substr(0, 200);
    EXPECT_EQ(cut["method"], "Runtime.consoleAPICalled");
    EXPECT_EQ(cut["sessionId"], "S1");
    EXPECT_EQ(cut["params"]["type"], "error");
    const std::string text = cut["params"]["args"][0]["value"];
    // rfind with position 0 can match only at the start, so this asks whether the text begins so.
    EXPECT_EQ(text.rfind("MIRQTV_ERROR:xxx", 0), 0u);
    // Together the two bounds say that the kept part is used almost in full for the page's text:
    // the envelope around it adds less than 256 bytes, and the cut loses less than 256 from the
    // text.
    EXPECT_LT(got[0].size(), TV_CONSOLE_KEEP_BYTES + 256);
    EXPECT_GT(text.size(), TV_CONSOLE_KEEP_BYTES - 256);
    EXPECT_EQ(got[1], after);
    EXPECT_LT(capacity.load(), size_t{4} << 20) << "the relay kept the message";
}

// Where the kept head ends inside the text, the text ends at the last whole character.
TEST(ConsoleCut, TheTextEndsAtTheLastWholeCharacter) {
    struct Row {
        const char* name;
        std::string text_head;  // the text as the head holds it
        std::string kept;       // what the cut message's text is, as JSON text
    };
    const std::string call =
        R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":")";
    // Stands for the end of the long message: the last of its text, the closing brackets and the
    // session. The head supplies the type and the start of the text, the tail supplies the
    // session.
    const std::string tail = R"(xx"}]},"sessionId":"ABC"})";
    for (const Row& row :
         {Row{"plain", "MIRQTV_abc", "MIRQTV_abc"}, Row{"inside_an_escape", "MIRQTV_a\\u00", "MIRQTV_a"},
          Row{"after_an_escape", "MIRQTV_a\\u00e9", "MIRQTV_a\\u00e9"},
          Row{"inside_a_two_byte_escape", "MIRQTV_a\\", "MIRQTV_a"},
          Row{"inside_utf8", "MIRQTV_a\xe2\x82", "MIRQTV_a"},
          Row{"after_utf8", "MIRQTV_a\xe2\x82\xac", "MIRQTV_a\xe2\x82\xac"}}) {
        SCOPED_TRACE(row.name);
        const std::string head = call + row.text_head;
        std::string message;
        ASSERT_TRUE(json_cut_console_call(head.data(), head.size(), tail.data(), tail.size(), message));
        EXPECT_EQ(
            message,
            R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":")" +
                row.kept + R"("}]},"sessionId":"ABC"})");
    }
    // Nothing that is not such a call, or without its session, is made up.
    std::string message;
    // Has a "type" in its params like a console call, so it is the method that must turn it away.
    const std::string other = R"({"method":"Page.frameNavigated","params":{"type":"log"}})";
    EXPECT_FALSE(json_cut_console_call(other.data(), other.size(), tail.data(), tail.size(), message));
    const std::string head = call + "MIRQTV_a";
    // The 7 bytes of this tail close the message properly but name no session, and the head alone
    // cannot supply it.
    EXPECT_FALSE(json_cut_console_call(head.data(), head.size(), "xx\"}]}}", 7, message));
}

// Anyone who can reach the frame file can shrink it or write over it. The relay neither ends
// by the fault nor hands on a picture it no longer has: the frame file is lost, and with it
// Chromium, as the runtime sees it.
struct Tampering {
    const char* name;
    // Gets both ways to the file: its name, as another process would open it, and the relay's own
    // mapping. A plain function pointer is enough, as none of the lambdas captures anything.
    void (*apply)(const std::string& path, void* base);
};

// RelayLoop already derives from the Test class, so the parameter comes in through the interface
// alone; TestWithParam would bring a second Test base.
class RelayTamperedFrameFile : public RelayLoop, public ::testing::WithParamInterface<Tampering> {};

TEST_P(RelayTamperedFrameFile, IsALostChromium) {
    const std::string before = R"({"method":"Page.loadEventFired","params":{}})";
    write_all(chromium_, before + '\0');
    // Lets the earlier message through while the file is still whole. The runtime has sent nothing
    // yet, so the file still has its name, which the ways of tampering that open or truncate it
    // need.
    step(2);
    GetParam().apply(relay_.frames.path, relay_.frames.base);
    // The reply behind the frame is a harmless one that needs no slot; it must stay away too,
    // since nothing may come after a lost frame.
    write_all(chromium_, frame_message(base64(png_of(64, 36)), 9) + '\0' + R"({"id":3,"result":{}})" + '\0');
    std::string partial;
    std::vector<std::string> got;
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
        step(1);
        for (std::string& message : messages_at(runtime_, partial, &closed))
            got.push_back(std::move(message));
    }
    EXPECT_TRUE(closed) << "the runtime's connection stayed open";
    ASSERT_EQ(got.size(), 1u) << "a notice (or what follows it) came through";
    EXPECT_EQ(got[0], before);
    EXPECT_FALSE(relay_frames_intact(relay_.frames));
}

// The ways differ in how they show. Touching a mapped page beyond the end of a shrunk file raises
// SIGBUS, in the slots or, for an empty file, already in the header. The other two leave the size
// alone and cause no fault, so they can be found only by checking the values: a header of
// nonsense, and an owner of 7 where 0 and 1 are known.
INSTANTIATE_TEST_SUITE_P(
    Ways, RelayTamperedFrameFile,
    ::testing::Values(Tampering{"ShrunkToItsHeader",
                                [](const std::string& path, void*) {
                                    ASSERT_EQ(truncate(path.c_str(), TV_FRAME_FILE_HEADER_BYTES), 0);
                                }},
                      Tampering{"ShrunkToNothing", [](const std::string& path,
                                                      void*) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
                      Tampering{"OverwrittenWithNonsense",
                                [](const std::string& path, void*) {
                                    const int fd = open(path.c_str(), O_WRONLY);
                                    ASSERT_GE(fd, 0);
                                    const std::string nonsense(TV_FRAME_FILE_HEADER_BYTES, '\x5a');
                                    EXPECT_EQ(pwrite(fd, nonsense.data(), nonsense.size(), 0),
                                              static_cast<ssize_t>(nonsense.size()));
                                    close(fd);
                                }},
                      Tampering{"AnOwnerWordOfNeitherSide",
                                [](const std::string&, void* base) { frame_slot_set_owner(base, 2, 7); }}),
    [](const ::testing::TestParamInfo<Tampering>& info) { return std::string(info.param.name); });

// The file's name is needed only until the runtime has mapped it, and its first command is the
// sign of that. The path is copied at the start so that the check does not rely on what the relay
// keeps of it afterwards.
TEST_F(RelayLoop, TheRuntimesEndClosesChromiumsPipeAndRemovesTheFrameFile) {
    const std::string path = relay_.frames.path;
    write_all(runtime_, std::string(R"({"id":1,"method":"Browser.getVersion","params":{}})") + '\0');
    step();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the runtime has mapped it once it speaks";
    shutdown(runtime_, SHUT_WR);
    step();
    char rest[256];
    ssize_t got = 0;
    // The command sent earlier is still waiting in this socket, so it has to be read away before
    // the end can be seen. The loop then stops with 0 if the relay has closed its end, or with -1
    // if it is open and merely silent.
    while ((got = recv(chromium_in_, rest, sizeof rest, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_EQ(got, 0) << "Chromium's pipe stays open";
}

}  // namespace
