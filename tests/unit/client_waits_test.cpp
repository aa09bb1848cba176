// The client library's waits: each event reported once, one thread waiting on several sessions,
// a wait that another thread's close or wake ends, and stopping many hosts at once (tv-test-helper
// plays the hosts: it stores a frame every few ms until it is asked to stop).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_test_support.h"
#include "mirq_tv/client.h"
#include "platform_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// The stand-in host keeps no log, so its exit code 0 is an end that the library cannot confirm
// as orderly.
constexpr TvError TV_HELPER_ENDED_WITH_0 = TV_ERROR_NO_OWN_LOG;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A session with a header: without a host its fields are written by the test, as a host would.
struct Tv {
    std::string block = name_of("block");
    std::string mutex = name_of("lock");
    Session s;
    explicit Tv(bool header = true) {
        EXPECT_EQ(tv_session_create(block.c_str(), mutex.c_str(), &s.session), TV_OK);
        if (s.session != nullptr && header) {
            EXPECT_EQ(tv_session_fill_header(s), TV_OK);
        }
    }
    SharedFrameBlock& b() const { return *tv_session_block(s.session); }
    void store(int32_t& field, int32_t value) const { __atomic_store_n(&field, value, __ATOMIC_RELEASE); }
    TvError start(const std::vector<std::string>& args = {}) const {
        std::vector<const char*> argv;
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        const std::string helper = test_helper_path().string();
        return tv_session_start_host(s.session, helper.c_str(), argv.data(), argv.size(), nullptr, nullptr);
    }
    // Until the stand-in host has stored a frame.
    bool painting() const {
        const auto begin = Clock::now();
        while (tv_session_frames(s.session) == 0) {
            if (ms_since(begin) > TV_TEST_WAIT_MS ||
                tv_session_wait_host(s.session, 0, nullptr) != TV_ERROR_TIMEOUT)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

std::vector<TvSession*> sessions_of(const std::vector<std::unique_ptr<Tv>>& tvs) {
    std::vector<TvSession*> out;
    for (const auto& tv : tvs) out.push_back(tv->s.session);
    return out;
}

// Every change is reported by the one wait that sees it, and by no later one: a loop on the
// wait never spins on something it was told already.
TEST(ClientWaits, EachThingThatHappenedIsReportedOnce) {
    Tv tv;
    ASSERT_NE(tv.s.session, nullptr);
    std::vector<uint8_t> pixels(TV_FRAME_BYTES);
    const struct Step {
        const char* what;
        std::function<void()> act;
        int events;
    } steps[] = {
        {"nothing yet", [] {}, 0},
        {"a frame", [&] { tv.store(tv.b().frames, 1); }, TV_EVENT_FRAME},
        {"the same frame again", [] {}, 0},
        {"a frame the game read already",
         [&] {
             tv.store(tv.b().frames, 2);
             tv_session_read_frame(tv.s, 1000, pixels.data(), pixels.size(), nullptr, nullptr);
         },
         0},
        {"a state", [&] { tv.store(tv.b().state, TV_STATE_PLAYING); }, TV_EVENT_STATE},
        {"the same state again", [] {}, 0},
        {"three wakes",
         [&] {
             for (int i = 0; i < 3; ++i) tv_session_wake(tv.s);
         },
         TV_EVENT_WAKE},
        {"after the wakes", [] {}, 0},
        {"a frame, a state and a wake at once",
         [&] {
             tv.store(tv.b().frames, 3);
             tv.store(tv.b().state, TV_STATE_LOADED);
             tv_session_wake(tv.s);
         },
         TV_EVENT_FRAME | TV_EVENT_STATE | TV_EVENT_WAKE},
        {"after all of them", [] {}, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        int events = -1;
        EXPECT_EQ(tv_session_wait(tv.s, 0, &events), step.events != 0 ? TV_OK : TV_ERROR_TIMEOUT);
        EXPECT_EQ(events, step.events);
    }
}

// A host that ended is reported once per end: afterwards the wait waits its whole time (a
// loop on it used to spin at a full core), and a restarted host's end is reported again.
TEST(ClientWaits, TheEndOfAHostIsReportedOncePerHost) {
    Tv tv(false);  // no magic: the stand-in host ends at once with 3
    ASSERT_NE(tv.s.session, nullptr);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(tv.start(), TV_OK);
        int events = 0;
        ASSERT_EQ(tv_session_wait(tv.s, TV_TEST_WAIT_MS, &events), TV_OK);
        EXPECT_EQ(events, TV_EVENT_HOST_ENDED);
        const auto begin = Clock::now();
        EXPECT_EQ(tv_session_wait(tv.s, 300, &events), TV_ERROR_TIMEOUT);
        EXPECT_EQ(events, 0);
        EXPECT_GE(ms_since(begin), 250.0) << "the wait returned without waiting";
        int code = 0;
        EXPECT_EQ(tv_session_wait_host(tv.s, 0, &code), TV_ERROR_HOST_EXIT);
        EXPECT_EQ(code, 3);
    }
}

TEST(ClientWaits, OneWaitOnSeveralSessionsSaysWhatHappenedToEach) {
    std::vector<std::unique_ptr<Tv>> tvs;
    for (int i = 0; i < 3; ++i) tvs.push_back(std::make_unique<Tv>());
    std::vector<TvSession*> all = sessions_of(tvs);
    int events[3] = {-1, -1, -1};
    EXPECT_EQ(tv_wait_sessions(all.data(), 3, 50, events), TV_ERROR_TIMEOUT);
    EXPECT_EQ(events[0] | events[1] | events[2], 0);

    // From another thread while the wait sleeps: the wait wakes for it, long before its end.
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tvs[1]->store(tvs[1]->b().frames, 1);
    });
    const auto begin = Clock::now();
    EXPECT_EQ(tv_wait_sessions(all.data(), 3, TV_TEST_WAIT_MS, events), TV_OK);
    host.join();
    EXPECT_LT(ms_since(begin), 5000.0);
    EXPECT_EQ(events[0], 0);
    EXPECT_EQ(events[1], TV_EVENT_FRAME);
    EXPECT_EQ(events[2], 0);

    tvs[0]->store(tvs[0]->b().state, TV_STATE_NAVIGATING);
    tvs[2]->store(tvs[2]->b().frames, 7);
    ASSERT_EQ(tv_session_wake(all[1]), TV_OK);
    EXPECT_EQ(tv_wait_sessions(all.data(), 3, 0, events), TV_OK);
    EXPECT_EQ(events[0], TV_EVENT_STATE);
    EXPECT_EQ(events[1], TV_EVENT_WAKE);
    EXPECT_EQ(events[2], TV_EVENT_FRAME);
    EXPECT_EQ(tv_wait_sessions(all.data(), 3, 0, events), TV_ERROR_TIMEOUT);

    std::vector<TvSession*> with_null = {all[0], nullptr};
    const struct {
        TvSession* const* sessions;
        size_t count;
        int* events;
        const char* what;
    } refused[] = {
        {nullptr, 3, events, "no sessions"},
        {all.data(), 0, events, "a count of 0"},
        {all.data(), 3, nullptr, "no events"},
        {with_null.data(), 2, events, "a null session"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(tv_wait_sessions(r.sessions, r.count, 0, r.events), TV_ERROR_ARGUMENT);
    }
    EXPECT_EQ(events[0], 0);
    EXPECT_EQ(events[1], TV_EVENT_ERROR) << "the null session is the one marked";
}

#if !defined(_WIN32)
// A neighbour that cuts one block short stops no other TV: the wait says which one is lost.
TEST(ClientWaits, ALostBlockIsMarkedAndTheOthersReportNothingLost) {
    std::vector<std::unique_ptr<Tv>> tvs;
    for (int i = 0; i < 3; ++i) tvs.push_back(std::make_unique<Tv>());
    std::vector<TvSession*> all = sessions_of(tvs);
    tvs[0]->store(tvs[0]->b().frames, 1);
    Helper shrink({"shrink", "/" + tvs[2]->block, "0"});
    ASSERT_EQ(shrink.wait(), 0);
    int events[3] = {-1, -1, -1};
    EXPECT_EQ(tv_wait_sessions(all.data(), 3, 100, events), TV_ERROR_BLOCK_LOST);
    EXPECT_EQ(events[0], 0) << "the frame stays to be reported";
    EXPECT_EQ(events[1], 0);
    EXPECT_EQ(events[2], TV_EVENT_ERROR);
    EXPECT_EQ(tv_wait_sessions(all.data(), 2, 100, events), TV_OK);
    EXPECT_EQ(events[0], TV_EVENT_FRAME);
}
#endif

// Three TVs served by one thread: one of them is asked to stop while the thread keeps waiting
// on all three; its end comes once, to it alone, and the others' frames keep coming.
TEST(ClientWaits, OneTvStopsWhileOneThreadKeepsServingTheOthers) {
    std::vector<std::unique_ptr<Tv>> tvs;
    for (int i = 0; i < 3; ++i) {
        tvs.push_back(std::make_unique<Tv>());
        ASSERT_EQ(tvs.back()->start({"--linger-ms=200"}), TV_OK);
    }
    for (const auto& tv : tvs) ASSERT_TRUE(tv->painting());
    std::vector<TvSession*> all = sessions_of(tvs);
    ASSERT_EQ(tv_session_request_stop(all[1]), TV_OK);
    int ended = 0;
    int frames_after_end[3] = {0, 0, 0};
    const auto begin = Clock::now();
    while (ms_since(begin) < TV_TEST_WAIT_MS && frames_after_end[0] < 5) {
        int events[3] = {0, 0, 0};
        const TvError e = tv_wait_sessions(all.data(), 3, 1000, events);
        ASSERT_TRUE(e == TV_OK || e == TV_ERROR_TIMEOUT) << tv_error_text(e);
        for (int i = 0; i < 3; ++i) {
            if (i != 1) {
                EXPECT_EQ(events[i] & TV_EVENT_HOST_ENDED, 0) << "not this TV's host";
            }
            if (events[i] & TV_EVENT_HOST_ENDED) ++ended;
            if (ended > 0 && (events[i] & TV_EVENT_FRAME)) ++frames_after_end[i];
        }
    }
    EXPECT_EQ(ended, 1);
    EXPECT_GE(frames_after_end[0], 5);
    EXPECT_GE(frames_after_end[2], 1);
    EXPECT_EQ(frames_after_end[1], 0);
    int code = -1;
    EXPECT_EQ(tv_session_wait_host(all[1], 0, &code), TV_HELPER_ENDED_WITH_0);
    EXPECT_EQ(code, 0);
    int codes[3] = {};
    EXPECT_EQ(tv_stop_hosts(all.data(), 3, TV_TEST_WAIT_MS, codes), TV_HELPER_ENDED_WITH_0);
}

// Every host is asked at once and waited for together: three slow shutdowns take about as long
// as one, and the result says how each ended.
TEST(ClientWaits, StoppingManyHostsAsksThemAllAtOnceAndSaysHowEachEnded) {
    const struct Case {
        const char* what;
        std::vector<std::vector<std::string>> hosts;  // the stand-in's arguments; "none": no host
        uint32_t timeout_ms;
        TvError result;
        std::vector<int> codes;
    } cases[] = {
        {"three slow shutdowns at once",
         {{"--linger-ms=1500"}, {"--linger-ms=1500"}, {"--linger-ms=1500"}},
         TV_TEST_WAIT_MS,
         TV_HELPER_ENDED_WITH_0,
         {0, 0, 0}},
        {"one ends with an error code",
         {{}, {"--stop-exit=7"}, {}},
         TV_TEST_WAIT_MS,
         TV_ERROR_HOST_EXIT,
         {0, 7, 0}},
        {"one is still ending at the timeout",
         {{}, {"--linger-ms=60000"}, {}},
         1000,
         TV_ERROR_TIMEOUT,
         {0, -1, 0}},
        {"a session without a host", {{}, {"none"}, {}}, TV_TEST_WAIT_MS, TV_HELPER_ENDED_WITH_0, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<Tv>> tvs;
        for (const auto& args : c.hosts) {
            tvs.push_back(std::make_unique<Tv>());
            if (args != std::vector<std::string>{"none"}) {
                ASSERT_EQ(tvs.back()->start(args), TV_OK);
                ASSERT_TRUE(tvs.back()->painting());
            }
        }
        std::vector<TvSession*> all = sessions_of(tvs);
        std::vector<int> codes(all.size(), 99);
        const auto begin = Clock::now();
        EXPECT_EQ(tv_stop_hosts(all.data(), all.size(), c.timeout_ms, codes.data()), c.result);
        EXPECT_EQ(codes, c.codes);
        // One after another the first case would take 4.5 s at least.
        EXPECT_LT(ms_since(begin), c.timeout_ms == TV_TEST_WAIT_MS ? 4000.0 : c.timeout_ms + 3000.0);
    }
    int code = 5;
    EXPECT_EQ(tv_stop_hosts(nullptr, 0, 0, &code), TV_OK);
    std::vector<TvSession*> with_null = {nullptr};
    EXPECT_EQ(tv_stop_hosts(nullptr, 1, 0, nullptr), TV_ERROR_ARGUMENT);
    EXPECT_EQ(tv_stop_hosts(with_null.data(), 1, 0, nullptr), TV_ERROR_ARGUMENT);
}

// A close from another thread during a wait: the waiter returns promptly and touches nothing of
// the freed session (ASan sees any access), many times at different moments of the wait.
TEST(ClientWaits, ACloseDuringAWaitEndsTheWaitWithoutTouchingTheClosedSession) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Tv tv;
        ASSERT_NE(tv.s.session, nullptr);
        std::atomic<int> result{-1};
        TvSession* session = tv.s.session;
        std::thread waiter([&] {
            int events = 0;
            result = tv_session_wait(session, TV_TEST_WAIT_MS, &events);
        });
        std::this_thread::sleep_for(std::chrono::microseconds((round % 20) * 250));
        const auto closing = Clock::now();
        tv_session_close(tv.s.session);
        tv.s.session = nullptr;
        waiter.join();
        EXPECT_LT(ms_since(closing), 5000.0);
        EXPECT_EQ(result.load(), TV_ERROR_CLOSED);
    }
}

// The calls of the frame wait for the mutex too: a close from another thread while another
// process holds the mutex ends them promptly, the session untouched once freed (ASan sees any
// access), and a later call on the closed pointer is refused the same way.
TEST(ClientWaits, ACloseEndsALockOrAReadOfTheFrameThatWaitsForTheMutex) {
    const struct {
        const char* what;
        TvError (*call)(TvSession*);
    } calls[] = {
        {"tv_session_lock_frame",
         [](TvSession* s) {
             const uint8_t* pixels = nullptr;
             return tv_session_lock_frame(s, TV_TEST_WAIT_MS, &pixels, nullptr, nullptr);
         }},
        {"tv_session_read_frame",
         [](TvSession* s) {
             std::vector<uint8_t> pixels(TV_FRAME_BYTES);
             return tv_session_read_frame(s, TV_TEST_WAIT_MS, pixels.data(), pixels.size(), nullptr, nullptr);
         }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        Tv tv;
        ASSERT_NE(tv.s.session, nullptr);
        TempFolder temp;
        const std::filesystem::path held = temp.path / "held";
        Helper holder({"hold-mutex", tv.mutex, "60000", held.string(), (temp.path / "release").string()});
        ASSERT_TRUE(wait_for_file(held));
        TvSession* session = tv.s.session;
        std::atomic<int> result{-1};
        std::thread caller([&] { result = c.call(session); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(result.load(), -1) << "the call did not wait for the mutex";
        const auto closing = Clock::now();
        tv_session_close(tv.s.session);
        tv.s.session = nullptr;
        caller.join();
        EXPECT_LT(ms_since(closing), 5000.0);
        EXPECT_EQ(result.load(), TV_ERROR_CLOSED);
        EXPECT_EQ(c.call(session), TV_ERROR_CLOSED) << "the closed pointer is known";
    }
}

#if !defined(_WIN32)
// A frame held in place by one thread while another closes the session: the close gives the
// mutex back (a Windows mutex can be given back only by the thread that took it).
TEST(ClientWaits, ACloseFromAnotherThreadGivesBackAFrameHeldInPlace) {
    Tv tv;
    ASSERT_NE(tv.s.session, nullptr);
    Session viewer;
    ASSERT_EQ(tv_session_open(tv.block.c_str(), tv.mutex.c_str(), &viewer.session), TV_OK);
    // The game's thread lives on: a thread that ends holding the mutex gives it up by itself.
    std::atomic<int> step{0};
    std::thread game([&] {
        const uint8_t* pixels = nullptr;
        EXPECT_EQ(tv_session_lock_frame(tv.s.session, 0, &pixels, nullptr, nullptr), TV_OK);
        step = 1;
        while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (step == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint8_t* pixels = nullptr;
    EXPECT_EQ(tv_session_lock_frame(viewer, 0, &pixels, nullptr, nullptr), TV_ERROR_TIMEOUT);
    tv_session_close(tv.s.session);
    tv.s.session = nullptr;
    EXPECT_EQ(tv_session_lock_frame(viewer, 0, &pixels, nullptr, nullptr), TV_OK);
    EXPECT_EQ(tv_session_unlock_frame(viewer), TV_OK);
    step = 2;
    game.join();
}
#endif

// A frame unlocked by another thread than the one that locked it, while that one is in no call:
// Linux gives the mutex back; a Windows mutex only its owner can give back, so the call says so
// and the frame stays locked for the locking thread (never TV_OK with the mutex still held).
TEST(ClientWaits, AnUnlockFromAnotherThreadGivesTheMutexBackOrSaysThatItCannot) {
    Tv tv;
    ASSERT_NE(tv.s.session, nullptr);
    Session viewer;
    ASSERT_EQ(tv_session_open(tv.block.c_str(), tv.mutex.c_str(), &viewer.session), TV_OK);
    std::atomic<int> step{0};
    std::atomic<int> own_unlock{-1};
    std::thread game([&] {
        const uint8_t* pixels = nullptr;
        EXPECT_EQ(tv_session_lock_frame(tv.s.session, 0, &pixels, nullptr, nullptr), TV_OK);
        step = 1;
        while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        own_unlock = tv_session_unlock_frame(tv.s.session);
    });
    while (step == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint8_t* pixels = nullptr;
#if defined(_WIN32)
    EXPECT_EQ(tv_session_unlock_frame(tv.s.session), TV_ERROR_LOCK);
    EXPECT_EQ(tv_last_os_error(), 288);  // ERROR_NOT_OWNER
    EXPECT_EQ(tv_session_lock_frame(viewer, 0, &pixels, nullptr, nullptr), TV_ERROR_TIMEOUT);
    const TvError expected_own_unlock = TV_OK;
#else
    EXPECT_EQ(tv_session_unlock_frame(tv.s.session), TV_OK);
    const TvError expected_own_unlock = TV_ERROR_ARGUMENT;  // nothing locked any more
#endif
    step = 2;
    game.join();
    EXPECT_EQ(own_unlock.load(), expected_own_unlock);
    EXPECT_EQ(tv_session_lock_frame(viewer, 0, &pixels, nullptr, nullptr), TV_OK);
    EXPECT_EQ(tv_session_unlock_frame(viewer), TV_OK);
}

// The same for the other waits, with hosts that run: the closed session is marked, the
// others' news stay for the next wait, and the closed session's host is killed.
TEST(ClientWaits, ACloseEndsEveryKindOfWaitOnTheSessionAndOnlyThatSession) {
    const struct {
        const char* what;
        std::function<TvError(const std::vector<TvSession*>&)> wait;
    } waits[] = {
        {"a loop on tv_wait_sessions",
         [](const std::vector<TvSession*>& all) {
             for (;;) {
                 int events[2] = {};
                 const TvError e = tv_wait_sessions(all.data(), 2, TV_TEST_WAIT_MS, events);
                 if (e == TV_OK) continue;
                 EXPECT_EQ(events[0], TV_EVENT_ERROR);
                 EXPECT_EQ(events[1], 0);
                 return e;
             }
         }},
        {"tv_session_wait_host",
         [](const std::vector<TvSession*>& all) {
             return tv_session_wait_host(all[0], TV_TEST_WAIT_MS, nullptr);
         }},
        {"tv_session_stop_host",
         [](const std::vector<TvSession*>& all) {
             return tv_session_stop_host(all[0], TV_TEST_WAIT_MS, nullptr);
         }},
        {"tv_stop_hosts",
         [](const std::vector<TvSession*>& all) {
             int codes[2] = {};
             const TvError e = tv_stop_hosts(all.data(), 2, TV_TEST_WAIT_MS, codes);
             EXPECT_EQ(codes[0], -1);
             EXPECT_EQ(codes[1], -1);
             return e;
         }},
    };
    for (const auto& w : waits) {
        SCOPED_TRACE(w.what);
        std::vector<std::unique_ptr<Tv>> tvs;
        for (int i = 0; i < 2; ++i) {
            tvs.push_back(std::make_unique<Tv>());
            ASSERT_EQ(tvs.back()->start({"--linger-ms=60000"}), TV_OK);
            ASSERT_TRUE(tvs.back()->painting());
        }
        const std::vector<TvSession*> all = sessions_of(tvs);
        int events[2] = {};
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = w.wait(all); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto closing = Clock::now();
        tv_session_close(tvs[0]->s.session);
        tvs[0]->s.session = nullptr;
        waiter.join();
        EXPECT_LT(ms_since(closing), 10000.0);
        EXPECT_EQ(result.load(), TV_ERROR_CLOSED);
        EXPECT_EQ(tv_wait_sessions(&all[1], 1, TV_TEST_WAIT_MS, events), TV_OK) << "the other TV goes on";
        EXPECT_EQ(tv_session_wait(all[0], 0, events), TV_ERROR_CLOSED) << "the closed pointer is known";
        EXPECT_EQ(tv_session_wake(all[0]), TV_ERROR_CLOSED);
    }
}

// The way to end a thread that serves TVs: a flag, then a wake. The wake is never lost, also
// when it comes just before the thread waits again.
TEST(ClientWaits, AWakeEndsTheThreadThatWaitsWhenEverItComes) {
    Tv tv;
    ASSERT_NE(tv.s.session, nullptr);
    EXPECT_EQ(tv_session_wake(nullptr), TV_ERROR_ARGUMENT);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> quit{false};
        std::atomic<int> wakes{0};
        std::thread loop([&] {
            while (!quit.load()) {
                int events = 0;
                const TvError e = tv_session_wait(tv.s, TV_TEST_WAIT_MS, &events);
                if (e != TV_OK) break;
                if (events & TV_EVENT_WAKE) ++wakes;
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds((round % 10) * 300));
        const auto asked = Clock::now();
        quit = true;
        ASSERT_EQ(tv_session_wake(tv.s), TV_OK);
        loop.join();
        EXPECT_LT(ms_since(asked), 5000.0);
        EXPECT_LE(wakes.load(), 1);
        int events = 0;
        tv_session_wait(tv.s, 0, &events);  // a wake the loop did not take
    }
}

// Separate sessions on separate threads, each with its own host, while another thread calls the
// calls that take no session: nothing one thread does reaches another's session.
TEST(ClientWaits, SeparateSessionsServeSeparateThreadsSideBySide) {
    constexpr int TV_THREADS = 4;
    std::atomic<bool> done{false};
    std::thread globals([&] {
        const std::string a = name_of("a"), b = name_of("b");
        while (!done.load()) {
            EXPECT_EQ(tv_check_names(a.c_str(), b.c_str()), TV_OK);
            EXPECT_EQ(tv_remove_names(a.c_str(), b.c_str()), TV_OK);
            EXPECT_NE(tv_error_text(TV_ERROR_CLOSED), nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> served{0};
    for (int t = 0; t < TV_THREADS; ++t) {
        threads.emplace_back([&] {
            Tv tv;
            if (tv.s.session == nullptr || tv.start() != TV_OK) return;
            std::vector<uint8_t> pixels(TV_FRAME_BYTES);
            int read = 0;
            const auto begin = Clock::now();
            while (read < 20 && ms_since(begin) < TV_TEST_WAIT_MS) {
                int events = 0;
                if (tv_session_wait(tv.s, 1000, &events) != TV_OK || !(events & TV_EVENT_FRAME)) continue;
                int32_t frames = 0;
                if (tv_session_read_frame(tv.s, 1000, pixels.data(), pixels.size(), &frames, nullptr) !=
                    TV_OK)
                    continue;
                EXPECT_EQ(pixels[0], static_cast<uint8_t>(frames & 0xFF));
                ++read;
            }
            int code = -1;
            EXPECT_EQ(tv_session_stop_host(tv.s, TV_TEST_WAIT_MS, &code), TV_HELPER_ENDED_WITH_0);
            if (read == 20) ++served;
        });
    }
    for (std::thread& t : threads) t.join();
    done = true;
    globals.join();
    EXPECT_EQ(served.load(), TV_THREADS);
}

}  // namespace
