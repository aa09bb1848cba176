// tv-test-helper: the second process of the tests. Each subcommand plays one part that needs a
// process of its own (a mutex holder, a holder that dies, an owner process, a child whose
// arguments or exit code are checked, a stand-in host). Prints nothing; exit 2 on bad usage.
//
//   hold-mutex NAME MS [MARKER [RELEASE]]
//       Locks NAME, creates MARKER once it holds it, and holds it for MS ms or, when RELEASE is
//       given, until the file RELEASE exists (MS then bounds the wait). Unlocks, exits 0.
//   abandon-mutex NAME [MARKER]
//       Locks NAME, creates MARKER, and exits 0 still holding it.
//   lock-mutex NAME TIMEOUT_MS
//       One lock attempt; unlocks again at once. Exits 0 acquired, 3 abandoned, 4 timed out,
//       5 failed.
//   sleep MS          Sleeps, then exits 0 (an owner process to end or kill).
//   exit CODE         Exits with CODE.
//   echo-args FILE ARG...
//       Writes each ARG, as this process received it, UTF-8 and followed by a zero byte, to FILE.
//   echo-env FILE
//       Writes each entry of its environment, UTF-8 and followed by a zero byte, to FILE.
//   signal-state FILE (POSIX)
//       Writes "blocked:" and "ignored:" each followed by the numbers (1 to 31) of the signals
//       this process started with blocked or ignored, one line each, to FILE.
//   exec SETTING... -- PROGRAM ARG...
//       Replaces itself with PROGRAM (same process id, so its exit code is PROGRAM's) after
//       making the start a careless or hostile parent gives: `block-stop` blocks SIGTERM, SIGINT
//       and SIGHUP; `close-std` closes descriptors 0, 1 and 2; `stdout=PATH` and `stderr=PATH`
//       put that stream on the file PATH; `stderr-broken` puts it on a pipe whose reader has gone; `fsize=N`
//       limits every file to N bytes, with SIGXFSZ ignored (as a full disk: writes past N fail). Exits 127
//       when PROGRAM cannot be started, 2 on a bad setting. `after=FILE` waits (at most a
//       minute) until FILE exists, so that the caller can prepare what PROGRAM meets by the
//       process id it knows already; `uid=N` (last) runs PROGRAM as the user and group N, with no
//       supplementary groups. `pid=PATH` writes PROGRAM's process id to PATH once it runs. On
//       Windows, which cannot replace a process, only `stdout=PATH`, `stderr=PATH`, `pid=PATH` and
//       `no-job`: PROGRAM runs as a child with those streams, and this process waits for it and
//       exits with its exit code; PROGRAM and what it starts end with this process unless
//       `no-job` is given (a crash of PROGRAM alone then leaves its children running, as a
//       player's crash leaves a game's hosts).
//   create-session BLOCK MUTEX [HOLD_MS]
//       tv_session_create and tv_session_fill_header on the two names; on success holds the
//       session HOLD_MS ms and closes it. Exits with the TvError of the create (0: created).
//   remove-names BLOCK MUTEX
//       tv_remove_names on the two names; exits with its TvError.
//   made-session TAG MARKER HOLD_MS
//       tv_make_names with TAG, then as create-session; once the session is made writes the
//       block's and the mutex's name (the session's, tv_session_names), one line each, to
//       MARKER. Exits with the TvError.
//   remove-stale TAG MARKER
//       tv_remove_stale_names with TAG; writes the number of pairs it removed to MARKER. Exits
//       with its TvError.
//   squat TAG FIRST LAST (POSIX)
//       Makes the empty objects "/<TAG>.<pid>.1.block" and "/tvmutex.<TAG>.<pid>.1.lock", mode
//       0644, for every pid from FIRST to LAST, that are not there yet: the names that 3.0's
//       tv_make_names gave a process of that id. Exits 0.
//   serve-host BLOCK MUTEX MARKER HOST [ARG...]
//       A game with one TV: creates the session, fills the header, starts HOST (in its own
//       folder, with this process's environment) with the ARGs, writes the host's process id
//       to MARKER and waits to be killed (at most 10 minutes; then stops the host and exits 0).
//       Exits with the TvError of a step that failed.
//   shrink OBJECT BYTES [ROUNDS]
//       (Linux) Cuts the shared-memory object OBJECT ("/name") to BYTES; with ROUNDS, cuts it and
//       gives it back the size it had, ROUNDS times in a row. Exits 0.
//   scribble OBJECT SEED ROUNDS
//       (Linux) Writes pseudo-random bytes over the first 40 bytes of OBJECT (a mutex object's
//       pthread mutex), ROUNDS times a few microseconds apart. Exits 0.
//   cut-storm OBJECT MS
//       (Linux) For MS ms, every 2 ms: cuts OBJECT to nothing, gives it its size back about
//       20 us later and writes back its first page as it was at the start. Exits 0.
//   frame-storm BLOCK MUTEX MS OUT
//       (Linux) A game's thread for MS ms, through the client library alone: opens a session on
//       the two names (again whenever the last one was lost), locks the frame in place and
//       unlocks it, reads it and looks at the frame counter and the state. Writes the number of
//       calls and of lost sessions, one line each, to OUT. Exits 0, or 5 on a call that gave
//       anything but a frame, a time-out or TV_ERROR_BLOCK_LOST.
//   --mapping=M --mutex=X [--linger-ms=MS] [--stop-exit=CODE] ...
//       A stand-in host: opens block M and mutex X and, until `stop` is set, stores a frame of
//       bytes equal to the low byte of the new frame count every few ms. On stop it goes on
//       storing for MS more ms (a slow shutdown), then exits CODE (default 0). Exits 3 when the
//       block or mutex cannot be opened, 4 when the owner process ends first. It writes no log.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/frame_block.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace {

constexpr int TV_BAD_USAGE = 2;
constexpr uint32_t TV_HELPER_LOCK_WAIT_MS = 60000;

bool parse_number(const std::string& text, uint32_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0') return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool file_exists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

void create_marker(const std::string& path) {
    if (path.empty()) return;
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) std::fclose(file);
}

bool lock_held(LockResult result) {
    return result == LockResult::acquired || result == LockResult::abandoned;
}

int hold_mutex(const std::vector<std::string>& a) {
    uint32_t ms = 0;
    if (a.size() < 4 || a.size() > 6 || !parse_number(a[3], ms)) return TV_BAD_USAGE;
    const std::string marker = a.size() > 4 ? a[4] : "";
    const std::string release = a.size() > 5 ? a[5] : "";
    NamedMutex* mutex = platform_mutex_create_or_open(utf8_to_utf16(a[2]));
    if (mutex == nullptr || !lock_held(platform_mutex_lock(mutex, TV_HELPER_LOCK_WAIT_MS))) return 1;
    create_marker(marker);
    const uint32_t begin = platform_tick_ms();
    while (platform_tick_ms() - begin < ms) {
        if (!release.empty() && file_exists(release)) break;
        platform_sleep_ms(release.empty() ? 1 : 5);
    }
    platform_mutex_unlock(mutex);
    platform_mutex_close(mutex);
    return 0;
}

// Held to the end on purpose (and reachable, so that leak checkers do not count it).
NamedMutex* abandoned_mutex = nullptr;

int abandon_mutex(const std::vector<std::string>& a) {
    if (a.size() < 3 || a.size() > 4) return TV_BAD_USAGE;
    abandoned_mutex = platform_mutex_create_or_open(utf8_to_utf16(a[2]));
    if (abandoned_mutex == nullptr ||
        !lock_held(platform_mutex_lock(abandoned_mutex, TV_HELPER_LOCK_WAIT_MS))) {
        return 1;
    }
    create_marker(a.size() > 3 ? a[3] : "");
    // Neither unlocked nor closed: the mutex must stay mapped for its end to be noticed.
    return 0;
}

int lock_mutex(const std::vector<std::string>& a) {
    uint32_t timeout = 0;
    if (a.size() != 4 || !parse_number(a[3], timeout)) return TV_BAD_USAGE;
    NamedMutex* mutex = platform_mutex_create_or_open(utf8_to_utf16(a[2]));
    if (mutex == nullptr) return 5;
    const LockResult result = platform_mutex_lock(mutex, timeout);
    if (lock_held(result)) platform_mutex_unlock(mutex);
    platform_mutex_close(mutex);
    switch (result) {
        case LockResult::acquired:
            return 0;
        case LockResult::abandoned:
            return 3;
        case LockResult::timed_out:
            return 4;
        default:
            return 5;
    }
}

int echo_args(const std::vector<std::string>& a) {
    if (a.size() < 3) return TV_BAD_USAGE;
    std::FILE* file = std::fopen(a[2].c_str(), "wb");
    if (file == nullptr) return 1;
    for (size_t i = 3; i < a.size(); ++i) std::fwrite(a[i].c_str(), 1, a[i].size() + 1, file);
    return std::fclose(file) == 0 ? 0 : 1;
}

int echo_env(const std::vector<std::string>& a) {
    if (a.size() != 3) return TV_BAD_USAGE;
    std::FILE* file = std::fopen(a[2].c_str(), "wb");
    if (file == nullptr) return 1;
    for (const std::u16string& entry : platform_environment()) {
        const std::string text = utf16_to_utf8(entry);
        std::fwrite(text.c_str(), 1, text.size() + 1, file);
    }
    return std::fclose(file) == 0 ? 0 : 1;
}

int create_session(const std::vector<std::string>& a) {
    uint32_t hold = 0;
    if (a.size() < 4 || a.size() > 5 || (a.size() == 5 && !parse_number(a[4], hold))) return TV_BAD_USAGE;
    TvSession* session = nullptr;
    TvError error = tv_session_create(a[2].c_str(), a[3].c_str(), &session);
    if (error == TV_OK) error = tv_session_fill_header(session);
    if (error == TV_OK) platform_sleep_ms(hold);
    tv_session_close(session);
    return static_cast<int>(error);
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
    // Written whole under another name first: a reader that sees the marker sees all of it.
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) return;
    for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
    std::rename(partial.c_str(), path.c_str());
}

int remove_names(const std::vector<std::string>& a) {
    if (a.size() != 4) return TV_BAD_USAGE;
    return static_cast<int>(tv_remove_names(a[2].c_str(), a[3].c_str()));
}

int made_session(const std::vector<std::string>& a) {
    uint32_t hold = 0;
    if (a.size() != 5 || !parse_number(a[4], hold)) return TV_BAD_USAGE;
    char block[TV_NAME_BYTES];
    char lock[TV_NAME_BYTES];
    TvError error = tv_make_names(a[2].c_str(), block, lock, sizeof block);
    TvSession* session = nullptr;
    if (error == TV_OK) error = tv_session_create(block, lock, &session);
    if (error == TV_OK) error = tv_session_fill_header(session);
    if (error == TV_OK) error = tv_session_names(session, block, lock, sizeof block);
    if (error == TV_OK) {
        write_lines(a[3], {block, lock});
        platform_sleep_ms(hold);
    }
    tv_session_close(session);
    return static_cast<int>(error);
}

int remove_stale(const std::vector<std::string>& a) {
    if (a.size() != 4) return TV_BAD_USAGE;
    int removed = -1;
    const TvError error = tv_remove_stale_names(a[2].c_str(), &removed);
    write_lines(a[3], {std::to_string(removed)});
    return static_cast<int>(error);
}

int serve_host(const std::vector<std::string>& a) {
    constexpr uint32_t TV_SERVE_AT_MOST_MS = 600000;
    if (a.size() < 6) return TV_BAD_USAGE;
    std::vector<const char*> args;
    for (size_t i = 6; i < a.size(); ++i) args.push_back(a[i].c_str());
    TvSession* session = nullptr;
    TvError error = tv_session_create(a[2].c_str(), a[3].c_str(), &session);
    if (error == TV_OK) error = tv_session_fill_header(session);
    if (error == TV_OK) error = tv_session_request_video(session, "tvSample001", 0, TV_LANG_EN);
    if (error == TV_OK)
        error = tv_session_start_host(session, a[5].c_str(), args.data(), args.size(), nullptr, nullptr);
    if (error == TV_OK) {
        write_lines(a[4], {std::to_string(tv_session_host_pid(session))});
        platform_sleep_ms(TV_SERVE_AT_MOST_MS);
        tv_session_stop_host(session, TV_HELPER_LOCK_WAIT_MS, nullptr);
    }
    tv_session_close(session);
    return static_cast<int>(error);
}

#if !defined(_WIN32)
int shrink(const std::vector<std::string>& a) {
    uint32_t bytes = 0;
    uint32_t rounds = 0;
    if (a.size() < 4 || a.size() > 5 || !parse_number(a[3], bytes) ||
        (a.size() == 5 && !parse_number(a[4], rounds)))
        return TV_BAD_USAGE;
    const int fd = shm_open(a[2].c_str(), O_RDWR, 0);
    if (fd < 0) return 1;
    const off_t size = lseek(fd, 0, SEEK_END);
    bool ok = size >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    for (uint32_t round = 0; ok && round < rounds; ++round)
        ok = ftruncate(fd, size) == 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (ok && rounds > 0) ok = ftruncate(fd, size) == 0;
    close(fd);
    return ok ? 0 : 1;
}

int squat(const std::vector<std::string>& a) {
    uint32_t first = 0;
    uint32_t last = 0;
    if (a.size() != 5 || !parse_number(a[3], first) || !parse_number(a[4], last)) return TV_BAD_USAGE;
    for (uint32_t pid = first; pid <= last && pid != 0; ++pid) {
        const std::string stem = a[2] + "." + std::to_string(pid) + ".1";
        for (const std::string& path : {"/" + stem + ".block", "/tvmutex." + stem + ".lock"}) {
            const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                fchmod(fd, 0644);  // whatever the umask
                close(fd);
            }
        }
    }
    return 0;
}

int scribble(const std::vector<std::string>& a) {
    uint32_t seed = 0;
    uint32_t rounds = 0;
    if (a.size() != 5 || !parse_number(a[3], seed) || !parse_number(a[4], rounds)) return TV_BAD_USAGE;
    const int fd = shm_open(a[2].c_str(), O_RDWR, 0);
    if (fd < 0) return 1;
    constexpr size_t TV_SCRIBBLED_BYTES = 40;
    void* view = mmap(nullptr, TV_SCRIBBLED_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return 1;
    auto* bytes = static_cast<volatile uint8_t*>(view);
    uint32_t state = seed | 1u;
    for (uint32_t round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < TV_SCRIBBLED_BYTES; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes[i] = static_cast<uint8_t>(state);
        }
        usleep(20);
    }
    munmap(view, TV_SCRIBBLED_BYTES);
    return 0;
}
#endif

#if !defined(_WIN32)
// The neighbour of the storm tests: a process of the user's that cuts a game's objects short
// and writes them back, again and again.
int cut_storm(const std::vector<std::string>& a) {
    uint32_t ms = 0;
    if (a.size() != 4 || !parse_number(a[3], ms)) return TV_BAD_USAGE;
    const int fd = shm_open(a[2].c_str(), O_RDWR, 0);
    if (fd < 0) return 1;
    const off_t size = lseek(fd, 0, SEEK_END);
    std::vector<unsigned char> first(static_cast<size_t>(std::min<off_t>(size, 4096)));
    if (size <= 0 || pread(fd, first.data(), first.size(), 0) != static_cast<ssize_t>(first.size())) return 1;
    auto spin_us = [](int64_t us) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ok = true;
    while (ok && std::chrono::steady_clock::now() < end) {
        ok = ftruncate(fd, 0) == 0;
        spin_us(20);
        ok = ok && ftruncate(fd, size) == 0 &&
             pwrite(fd, first.data(), first.size(), 0) == static_cast<ssize_t>(first.size());
        spin_us(2000);
    }
    close(fd);
    return ok ? 0 : 1;
}

// The game of the storm tests, in a process of its own, as a game is: the client library's
// guard is the only one here.
int frame_storm(const std::vector<std::string>& a) {
    uint32_t ms = 0;
    if (a.size() != 6 || !parse_number(a[4], ms)) return TV_BAD_USAGE;
    std::vector<uint8_t> pixels(TV_FRAME_BYTES);
    TvSession* session = nullptr;
    long calls = 0;
    long lost = 0;
    bool unexpected = false;
    auto answer = [&](TvError e) {
        ++calls;
        if (e == TV_OK || e == TV_ERROR_TIMEOUT) return true;
        unexpected = unexpected || e != TV_ERROR_BLOCK_LOST;
        ++lost;
        tv_session_close(session);
        session = nullptr;
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!unexpected && std::chrono::steady_clock::now() < end) {
        if (session == nullptr && tv_session_open(a[2].c_str(), a[3].c_str(), &session) != TV_OK) continue;
        const uint8_t* in_place = nullptr;
        const TvError locked = tv_session_lock_frame(session, 1, &in_place, nullptr, nullptr);
        if (!answer(locked)) continue;
        if (locked == TV_OK && !answer(tv_session_unlock_frame(session))) continue;
        if (!answer(tv_session_read_frame(session, 1, pixels.data(), pixels.size(), nullptr, nullptr)))
            continue;
        tv_session_frames(session);
        tv_session_state(session);
    }
    tv_session_close(session);
    std::FILE* out = std::fopen(a[5].c_str(), "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%ld\n%ld\n", calls, lost);
    std::fclose(out);
    return unexpected ? 5 : 0;
}
#endif

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The stand-in host's loop; its exit code.
int serve_block(SharedFrameBlock& block, NamedMutex* mutex, ProcessWatch* owner, uint32_t linger_ms,
                uint32_t stop_exit) {
    int result = 0;
    uint32_t stop_seen = 0;
    bool stopping = false;
    for (;;) {
        if (!stopping && shared_load(block.stop) != 0) {
            stopping = true;
            stop_seen = platform_tick_ms();
        }
        if (stopping && platform_tick_ms() - stop_seen >= linger_ms) {
            result = static_cast<int>(stop_exit);
            break;
        }
        if (owner == nullptr || platform_process_ended(owner)) {
            result = 4;
            break;
        }
        if (platform_mutex_lock(mutex, TV_FRAME_WAIT_MS) == LockResult::acquired) {
            const int32_t next = shared_load(block.frames) + 1;
            std::memset(block.pixels, next & 0xFF, TV_FRAME_BYTES);
            __atomic_add_fetch(&block.frames, 1, __ATOMIC_RELEASE);
            platform_mutex_unlock(mutex);
        }
        platform_sleep_ms(5);
    }
    return result;
}

int stand_in_host(const std::vector<std::string>& a) {
    std::string mapping_name, mutex_name;
    uint32_t linger_ms = 0, stop_exit = 0;
    for (size_t i = 1; i < a.size(); ++i) {
        if (starts_with(a[i], "--mapping=")) mapping_name = a[i].substr(10);
        if (starts_with(a[i], "--mutex=")) mutex_name = a[i].substr(8);
        if (starts_with(a[i], "--linger-ms=") && !parse_number(a[i].substr(12), linger_ms))
            return TV_BAD_USAGE;
        if (starts_with(a[i], "--stop-exit=") && !parse_number(a[i].substr(12), stop_exit))
            return TV_BAD_USAGE;
    }
    NamedMapping* mapping = platform_mapping_open(utf8_to_utf16(mapping_name));
    void* view = mapping ? platform_mapping_map(mapping, TV_BLOCK_SIZE) : nullptr;
    NamedMutex* mutex = view ? platform_mutex_create_or_open(utf8_to_utf16(mutex_name)) : nullptr;
    auto* found = static_cast<SharedFrameBlock*>(view);
    ProcessWatch* owner = nullptr;
    int result = 3;
    if (mutex != nullptr && shared_load(found->magic) == TV_BLOCK_MAGIC &&
        shared_load(found->width) == TV_WIDTH && shared_load(found->height) == TV_HEIGHT) {
        owner = platform_process_watch(shared_load(found->owner_pid));
        result = serve_block(*found, mutex, owner, linger_ms, stop_exit);
    }
    platform_process_watch_close(owner);
    platform_mutex_close(mutex);
    if (view != nullptr) platform_mapping_unmap(view, TV_BLOCK_SIZE);
    platform_mapping_close(mapping);
    return result;
}

#ifndef _WIN32
int signal_state(const std::vector<std::string>& a) {
    if (a.size() != 3) return TV_BAD_USAGE;
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string blocked_line = "blocked:", ignored_line = "ignored:";
    for (int signal = 1; signal < 32; ++signal) {
        if (sigismember(&blocked, signal) == 1) blocked_line.append(" ").append(std::to_string(signal));
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
            action.sa_handler == SIG_IGN) {
            ignored_line.append(" ").append(std::to_string(signal));
        }
    }
    std::FILE* file = std::fopen(a[2].c_str(), "wb");
    if (file == nullptr) return 1;
    std::fprintf(file, "%s\n%s\n", blocked_line.c_str(), ignored_line.c_str());
    return std::fclose(file) == 0 ? 0 : 1;
}

int exec_program(const std::vector<std::string>& a) {
    size_t i = 2;
    for (; i < a.size() && a[i] != "--"; ++i) {
        const std::string& setting = a[i];
        uint32_t limit = 0;
        if (setting == "block-stop") {
            sigset_t set;
            sigemptyset(&set);
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
            sigprocmask(SIG_BLOCK, &set, nullptr);
        } else if (setting == "close-std") {
            for (int fd = 0; fd <= 2; ++fd) close(fd);
        } else if (starts_with(setting, "stdout=") || starts_with(setting, "stderr=")) {
            const int target = starts_with(setting, "stdout=") ? 1 : 2;
            const int fd = open(setting.substr(7).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, target) != target) return 1;
            close(fd);
        } else if (setting == "stderr-broken") {
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], 2) != 2) return 1;
            close(ends[0]);
            close(ends[1]);
        } else if (starts_with(setting, "fsize=") && parse_number(setting.substr(6), limit)) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit files{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &files) != 0) return 1;
        } else if (starts_with(setting, "pid=")) {
            write_lines(setting.substr(4), {std::to_string(getpid())});
        } else if (starts_with(setting, "after=")) {
            const std::string file = setting.substr(6);
            for (int waited = 0; !file_exists(file); waited += 5) {
                if (waited > 60000) return 1;
                platform_sleep_ms(5);
            }
        } else if (starts_with(setting, "uid=") && parse_number(setting.substr(4), limit)) {
            if (setgroups(0, nullptr) != 0 || setresgid(limit, limit, limit) != 0 ||
                setresuid(limit, limit, limit) != 0)
                return 1;
        } else {
            return TV_BAD_USAGE;
        }
    }
    if (i + 1 >= a.size()) return TV_BAD_USAGE;
    std::vector<char*> argv;
    std::vector<std::string> args(a.begin() + static_cast<std::ptrdiff_t>(i) + 1, a.end());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
}
#else
int exec_program(const std::vector<std::string>& a) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string pid_file;
    bool in_job = true;
    size_t i = 2;
    for (; i < a.size() && a[i] != "--"; ++i) {
        if (starts_with(a[i], "pid=")) {
            pid_file = a[i].substr(4);
            continue;
        }
        if (a[i] == "no-job") {
            in_job = false;
            continue;
        }
        const bool out = starts_with(a[i], "stdout=");
        if (!out && !starts_with(a[i], "stderr=")) return TV_BAD_USAGE;
        const std::u16string path = utf8_to_utf16(a[i].substr(7));
        HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        (out ? startup.hStdOutput : startup.hStdError) = file;
    }
    if (i + 1 >= a.size()) return TV_BAD_USAGE;
    std::vector<std::u16string> args;
    for (size_t k = i + 2; k < a.size(); ++k) args.push_back(utf8_to_utf16(a[k]));
    // In a job that ends with this process, so that a test that kills this process on a
    // time-out kills PROGRAM (and what it started) too.
    HANDLE job = nullptr;
    if (in_job) {
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job == nullptr ||
            !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
            return 1;
    }
    const std::u16string program = utf8_to_utf16(a[i + 1]);
    std::u16string line = platform_command_line(program, args);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(reinterpret_cast<const wchar_t*>(program.c_str()),
                        reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &info)) {
        return 127;
    }
    if (job != nullptr) AssignProcessToJobObject(job, info.hProcess);
    if (!pid_file.empty()) write_lines(pid_file, {std::to_string(info.dwProcessId)});
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 127;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a;
    for (const std::u16string& arg : platform_command_line_args(argc, argv)) a.push_back(utf16_to_utf8(arg));
    if (a.size() < 2) return TV_BAD_USAGE;
    const std::string& command = a[1];
    uint32_t value = 0;
    if (command == "hold-mutex") return hold_mutex(a);
    if (command == "abandon-mutex") return abandon_mutex(a);
    if (command == "lock-mutex") return lock_mutex(a);
    if (command == "echo-args") return echo_args(a);
    if (command == "echo-env") return echo_env(a);
    if (command == "create-session") return create_session(a);
    if (command == "remove-names") return remove_names(a);
    if (command == "made-session") return made_session(a);
    if (command == "remove-stale") return remove_stale(a);
    if (command == "serve-host") return serve_host(a);
#ifndef _WIN32
    if (command == "signal-state") return signal_state(a);
    if (command == "shrink") return shrink(a);
    if (command == "squat") return squat(a);
    if (command == "scribble") return scribble(a);
    if (command == "cut-storm") return cut_storm(a);
    if (command == "frame-storm") return frame_storm(a);
#endif
    if (command == "exec") return exec_program(a);
    if (command == "sleep" && a.size() == 3 && parse_number(a[2], value)) {
        platform_sleep_ms(value);
        return 0;
    }
    if (command == "exit" && a.size() == 3 && parse_number(a[2], value)) return static_cast<int>(value);
    if (starts_with(command, "--mapping=") || starts_with(command, "--mutex=")) return stand_in_host(a);
    return TV_BAD_USAGE;
}
