// The client library against another process on the same names: a second client that tries to
// create them, a neighbour that shrinks or scribbles over the objects (tv-test-helper plays
// each), and the calls a game loop makes against a stand-in host: waiting for a change, a frame
// locked in place, a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_test_support.h"
#include "mirq_tv/client.h"
#include "platform_test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A live session as a game has it: header written, a video asked for, a host's progress.
struct LiveSession {
    std::string block = name_of("block");
    std::string mutex = name_of("lock");
    Session s;

    bool make() {
        if (tv_session_create(block.c_str(), mutex.c_str(), &s.session) != TV_OK) return false;
        if (tv_session_fill_header(s) != TV_OK) return false;
        if (tv_session_request_video(s, "tvSample001", 5, TV_LANG_RO) != TV_OK) return false;
        tv_session_block(s)->frames = 42;
        tv_session_block(s)->state = TV_STATE_PLAYING;
        return true;
    }
    // The header is still the one this session wrote, and its names still reach it.
    void expect_whole() const {
        const SharedFrameBlock& b = *tv_session_block(s.session);
        EXPECT_EQ(b.magic, TV_BLOCK_MAGIC);
        EXPECT_EQ(b.owner_pid, platform_process_id());
        EXPECT_EQ(b.frames, 42);
        EXPECT_EQ(b.state, TV_STATE_PLAYING);
        EXPECT_EQ(b.nav_seq, 1u);
        EXPECT_EQ(b.stop, 0);
        EXPECT_STREQ(b.video, "tvSample001");
        Session viewer;
        EXPECT_EQ(tv_session_open(block.c_str(), mutex.c_str(), &viewer.session), TV_OK)
            << "the live session's names lead to its objects";
        if (viewer.session != nullptr) {
            EXPECT_EQ(tv_session_frames(viewer), 42);
        }
    }
};

int create_in_other_process(const std::string& block, const std::string& mutex) {
    Helper helper({"create-session", block, mutex});
    return helper.wait();
}

int remove_in_other_process(const std::string& block, const std::string& mutex) {
    Helper helper({"remove-names", block, mutex});
    return helper.wait();
}

TEST(ClientNeighbour, ACreateOnTheNamesOfALiveSessionIsRefusedAndTakesNothingFromIt) {
    LiveSession live;
    ASSERT_TRUE(live.make());
    const std::string fresh_block = name_of("fresh");
    const std::string fresh_mutex = name_of("fresh");
    const struct {
        std::string block;
        std::string mutex;
        const char* what;
    } cases[] = {
        {live.block, live.mutex, "both names"},
        {live.block, fresh_mutex, "the block's name"},
        {fresh_block, live.mutex, "the mutex's name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // What the docs told a second copy of a game to do: remove the names, then create.
        EXPECT_EQ(remove_in_other_process(c.block, c.mutex), TV_ERROR_NAME_IN_USE);
        live.expect_whole();
        EXPECT_EQ(create_in_other_process(c.block, c.mutex), TV_ERROR_NAME_IN_USE);
        live.expect_whole();
        // Whatever the refused create made on its way is gone again: the names are free.
        Session again;
        if (c.block != live.block && c.mutex != live.mutex) continue;
        const std::string free_block = c.block == live.block ? name_of("b") : c.block;
        const std::string free_mutex = c.mutex == live.mutex ? name_of("m") : c.mutex;
        EXPECT_EQ(tv_session_create(free_block.c_str(), free_mutex.c_str(), &again.session), TV_OK);
    }
    // In this process too, and an attach is the explicit way to share the block.
    Session second;
    EXPECT_EQ(tv_session_create(live.block.c_str(), live.mutex.c_str(), &second.session),
              TV_ERROR_NAME_IN_USE);
    EXPECT_EQ(second.session, nullptr);
    live.expect_whole();
}

TEST(ClientNeighbour, ASecondCloseOfTheSamePointerIsHarmless) {
    LiveSession live;
    ASSERT_TRUE(live.make());
    TvSession* session = live.s.session;
    live.s.session = nullptr;
    tv_session_close(session);
    tv_session_close(session);
    tv_session_close(nullptr);
    // The names went with the first close and can be made again.
    Session again;
    EXPECT_EQ(tv_session_create(live.block.c_str(), live.mutex.c_str(), &again.session), TV_OK);
}

#if defined(_WIN32)
// Windows keeps mappings and mutexes in one namespace: a mutex by the block's name is an object
// of another kind there, refused as a name in use (OS error 6), not as a failed mapping.
TEST(ClientNeighbour, AnObjectOfAnotherKindByTheBlocksNameIsANameInUse) {
    const std::string block = name_of("block");
    NamedMutex* squatter = platform_mutex_create_or_open(utf8_to_utf16(block));
    ASSERT_NE(squatter, nullptr);
    Session s;
    EXPECT_EQ(tv_session_create(block.c_str(), name_of("lock").c_str(), &s.session), TV_ERROR_NAME_IN_USE);
    EXPECT_NE(tv_last_os_error(), 0);
    platform_mutex_close(squatter);
}
#else
bool shm_exists(const std::string& path) {
    const int fd = shm_open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// An object that the library may not use (open to others) under one of the names: the create
// is refused and removes neither that object nor anything but what it made itself.
TEST(ClientNeighbour, ACreateOverSomeoneElsesObjectRemovesOnlyWhatItMade) {
    for (const bool squat_on_block : {true, false}) {
        SCOPED_TRACE(squat_on_block ? "the block's name" : "the mutex's name");
        const std::string block = name_of("block");
        const std::string mutex = name_of("lock");
        const std::string block_path = "/" + block;
        const std::string mutex_path = "/tvmutex." + mutex;
        const std::string squatted = squat_on_block ? block_path : mutex_path;
        const int fd = shm_open(squatted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchmod(fd, 0644), 0);
        ASSERT_EQ(ftruncate(fd, TV_BLOCK_SIZE), 0);
        close(fd);
        EXPECT_EQ(create_in_other_process(block, mutex), TV_ERROR_NAME_IN_USE);
        EXPECT_TRUE(shm_exists(squatted)) << "someone else's object was removed";
        EXPECT_FALSE(shm_exists(squat_on_block ? mutex_path : block_path)) << "the create left what it made";
        shm_unlink(squatted.c_str());
    }
}

// Cut short by another process while the session holds the objects: every call reports the
// loss, none faults, and the close still ends in order.
TEST(ClientNeighbour, ABlockOrMutexShrunkByANeighbourIsReportedNotFatal) {
    const struct {
        bool block;
        uint32_t bytes;
        const char* what;
    } cases[] = {
        {true, 0, "the block to nothing"},
        {true, TV_HEADER_BYTES + 4096, "the block to its header and a page"},
        {false, 0, "the mutex object to nothing"},
    };
    std::vector<uint8_t> pixels(TV_FRAME_BYTES);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveSession live;
        ASSERT_TRUE(live.make());
        const std::string object = c.block ? "/" + live.block : "/tvmutex." + live.mutex;
        Helper shrink({"shrink", object, std::to_string(c.bytes)});
        ASSERT_EQ(shrink.wait(), 0);
        EXPECT_EQ(tv_session_read_frame(live.s, 100, pixels.data(), pixels.size(), nullptr, nullptr),
                  TV_ERROR_BLOCK_LOST);
        const uint8_t* in_place = nullptr;
        EXPECT_EQ(tv_session_lock_frame(live.s, 100, &in_place, nullptr, nullptr), TV_ERROR_BLOCK_LOST);
        EXPECT_EQ(in_place, nullptr);
        if (c.block) {
            EXPECT_EQ(tv_session_request_video(live.s, "tvSample001", 0, TV_LANG_EN), TV_ERROR_BLOCK_LOST);
            EXPECT_EQ(tv_session_set_volume(live.s, 10, 0), TV_ERROR_BLOCK_LOST);
            EXPECT_EQ(tv_session_request_stop(live.s), TV_ERROR_BLOCK_LOST);
            EXPECT_EQ(tv_session_fill_header(live.s), TV_ERROR_BLOCK_LOST);
            EXPECT_EQ(tv_session_wait(live.s, 100, nullptr), TV_ERROR_BLOCK_LOST);
            EXPECT_EQ(tv_session_state(live.s), TV_STATE_FAILED);
            EXPECT_EQ(tv_session_frames(live.s), 0);
            Session viewer;
            EXPECT_NE(tv_session_open(live.block.c_str(), live.mutex.c_str(), &viewer.session), TV_OK);
        }
    }
}

// The neighbour that ended games: it cuts the mutex object (or the block) to nothing for about
// 20 us every 2 ms and writes it back, while a game locks the frame in place, unlocks it and
// reads it, and opens a session again whenever one is lost. No signal may reach the game (a
// process of its own, as a game is): it ends by itself, having had only frames, time-outs and
// lost sessions, and some of those.
TEST(ClientNeighbour, AnObjectCutShortAndWrittenBackAgainAndAgainNeverEndsTheGame) {
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "the block" : "the mutex object");
        LiveSession live;
        ASSERT_TRUE(live.make());
        TempFolder temp;
        const std::string counts = (temp.path / "counts").string();
        Helper neighbour({"cut-storm", block ? "/" + live.block : "/tvmutex." + live.mutex, "1200"});
        Helper game({"frame-storm", live.block, live.mutex, "1000", counts});
        EXPECT_EQ(game.wait(), 0) << "5: another answer; a signal: the game was ended";
        EXPECT_EQ(neighbour.wait(), 0);
        const std::vector<std::string> lines = wait_for_lines(counts, 2, 0);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_GT(std::stol(lines[1]), 0) << "the neighbour never met the game (" << lines[0] << " calls)";
    }
}

// Garbage written into the mutex object again and again while this process locks it: every
// call returns, with an error or without. A C library that trusted the object would abort.
TEST(ClientNeighbour, AMutexObjectScribbledByANeighbourNeverEndsTheClient) {
    std::vector<uint8_t> pixels(TV_FRAME_BYTES);
    for (uint32_t seed : {1u, 77u, 4242u, 99991u, 123456789u}) {
        SCOPED_TRACE(seed);
        LiveSession live;
        ASSERT_TRUE(live.make());
        Helper scribbler({"scribble", "/tvmutex." + live.mutex, std::to_string(seed), "4000"});
        ASSERT_TRUE(scribbler.started());
        int answered = 0;
        while (platform_child_wait(scribbler.child, 0, nullptr) == false && answered < 5000) {
            const TvError e =
                tv_session_read_frame(live.s, 2, pixels.data(), pixels.size(), nullptr, nullptr);
            EXPECT_TRUE(e == TV_OK || e == TV_ERROR_TIMEOUT || e == TV_ERROR_BLOCK_LOST || e == TV_ERROR_LOCK)
                << tv_error_text(e);
            const uint8_t* in_place = nullptr;
            if (tv_session_lock_frame(live.s, 2, &in_place, nullptr, nullptr) == TV_OK)
                tv_session_unlock_frame(live.s);
            ++answered;
        }
        EXPECT_EQ(scribbler.wait(), 0);
        EXPECT_GT(answered, 0);
        // Checked before first use: a new viewer does not take the garbage for a mutex.
        Session viewer;
        EXPECT_EQ(tv_session_open(live.block.c_str(), live.mutex.c_str(), &viewer.session), TV_ERROR_MUTEX);
        EXPECT_EQ(tv_session_read_frame(live.s, 2, pixels.data(), pixels.size(), nullptr, nullptr),
                  TV_ERROR_BLOCK_LOST);
    }
}
#endif

// The stand-in host stores a frame every few ms, the byte of each pixel its count.
TEST(ClientGameLoop, WaitsForAFrameOrAStateAndLocksAFrameInPlace) {
    LiveSession live;
    ASSERT_TRUE(live.make());
    ASSERT_EQ(tv_session_fill_header(live.s), TV_OK);
    int events = -1;
    EXPECT_EQ(tv_session_wait(live.s, 30, &events), TV_ERROR_TIMEOUT);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(tv_session_wait(nullptr, 0, &events), TV_ERROR_ARGUMENT);

    const std::string helper = test_helper_path().string();
    ASSERT_EQ(tv_session_start_host(live.s, helper.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    ASSERT_EQ(tv_session_wait(live.s, TV_TEST_WAIT_MS, &events), TV_OK);
    EXPECT_TRUE(events & TV_EVENT_FRAME) << events;

    const uint8_t* pixels = nullptr;
    int32_t frames = 0;
    int changed = 0;
    ASSERT_EQ(tv_session_lock_frame(live.s, TV_TEST_WAIT_MS, &pixels, &frames, &changed), TV_OK);
    ASSERT_EQ(pixels, tv_session_block(live.s)->pixels);
    EXPECT_EQ(changed, 1);
    platform_sleep_ms(30);  // the host cannot store while we hold the frame
    EXPECT_EQ(tv_session_block(live.s)->frames, frames);
    EXPECT_EQ(pixels[0], static_cast<uint8_t>(frames & 0xFF));
    EXPECT_EQ(pixels[TV_FRAME_BYTES - 1], static_cast<uint8_t>(frames & 0xFF));
    std::vector<uint8_t> copy(TV_FRAME_BYTES);
    const uint8_t* again = nullptr;
    EXPECT_EQ(tv_session_read_frame(live.s, 0, copy.data(), copy.size(), nullptr, nullptr),
              TV_ERROR_FRAME_LOCKED);
    EXPECT_EQ(tv_session_lock_frame(live.s, 0, &again, nullptr, nullptr), TV_ERROR_FRAME_LOCKED);
    EXPECT_EQ(tv_session_unlock_frame(live.s), TV_OK);
    EXPECT_EQ(tv_session_unlock_frame(live.s), TV_ERROR_ARGUMENT) << "nothing is locked any more";

    // A wait reports what it saw once: the state seen, a frame read.
    ASSERT_EQ(tv_session_wait(live.s, TV_TEST_WAIT_MS, &events), TV_OK);
    tv_session_block(live.s)->state = TV_STATE_PLAYING;  // as the host would
    bool state_seen = false;
    for (int i = 0; i < 50 && !state_seen; ++i) {
        ASSERT_EQ(tv_session_wait(live.s, TV_TEST_WAIT_MS, &events), TV_OK);
        state_seen = (events & TV_EVENT_STATE) != 0;
    }
    EXPECT_TRUE(state_seen);

    ASSERT_EQ(tv_session_request_stop(live.s), TV_OK);
    bool ended = false;
    for (int i = 0; i < 10000 && !ended; ++i) {
        const TvError e = tv_session_wait(live.s, TV_TEST_WAIT_MS, &events);
        ASSERT_TRUE(e == TV_OK) << tv_error_text(e);
        ended = (events & TV_EVENT_HOST_ENDED) != 0;
        tv_session_read_frame(live.s, 100, copy.data(), copy.size(), nullptr, nullptr);
    }
    EXPECT_TRUE(ended);
    // The stand-in keeps no log: its exit code 0 is there, but no orderly end can be confirmed.
    int code = -1;
    EXPECT_EQ(tv_session_wait_host(live.s, 0, &code), TV_ERROR_NO_OWN_LOG);
    EXPECT_EQ(code, 0);
}

}  // namespace
