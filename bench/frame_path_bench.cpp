// The frame path and the client's side of it, each beside a bare memcpy of the same bytes in
// the same run: the real paint handler (through the host's render handler object, into a real
// named block opened as the host opens it, under the real named mutex) against memcpy into
// that same mapping, with a warm source and with a cold one rotating through more memory than
// any cache; the machine's large-copy bandwidth as the physical limit for one frame; the
// platform layer's uncontended lock and unlock of the cross-process mutex, as the host takes it.
// Then, in a process of its own as in a game (Linux; in-process on Windows), the client's read
// under the mutex, warm and cold, against memcpy from the same mapping and (Linux) against its
// safe slow path, which it takes when the program has a SIGBUS handler of its own; the library's
// lock of the frame in place beside the bare mutex and (Linux) one system call. Compared figures
// run interleaved, repetition by repetition, so a busy machine slows both. Last (Linux), the
// library's copies while another process cuts the block short and gives it back its size in a
// loop: each copy must give a whole frame or TV_ERROR_BLOCK_LOST, and the program ends with an
// error on anything else.
//
// Usage: tv-bench-frame-path [repetitions [stress-seconds]]. Prints one JSON object
// (bench_timing.h). Started by itself as `tv-bench-frame-path --shrink NAME SECONDS FILE` it is that
// other process, and as `tv-bench-frame-path --game REPETITIONS STRESS-SECONDS FILE` the game's,
// which writes its figures to FILE.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "bench_timing.h"
#include "browser/browser_start.h"
#include "host/frame_block.h"
#include "host/host_globals.h"
#include "paint_pattern.h"
#include "platform/platform.h"
#include "tv_client.h"

namespace {

#if defined(_WIN32)
const char* const TV_BENCH_TARGET = "win32";
#else
const char* const TV_BENCH_TARGET = "native";
#endif

// More than 64 MB of distinct frames, so that a rotating source is never in any cache.
constexpr int TV_COLD_FRAMES = 40;
// The large copy that measures the memory's bandwidth: far beyond the last-level cache.
constexpr size_t TV_LARGE_COPY_BYTES = size_t{128} << 20;

std::u16string bench_name(const char* prefix) {
    const std::string name = std::string(prefix) + "-" + std::to_string(platform_process_id());
    return std::u16string(name.begin(), name.end());
}

void fail(const char* what) {
    std::fprintf(stderr, "tv-bench-frame-path: %s\n", what);
    std::exit(1);
}

BenchFigure& find_figure(std::vector<BenchFigure>& figures, const char* id) {
    for (BenchFigure& f : figures)
        if (f.id == id) return f;
    fail("unknown figure");
    return figures[0];
}

// A session of the game's side, through the library's C calls alone: the project's C++ layer
// opens the mutex through the platform layer linked into this program too, whose guard would
// then take the handler's place in front of the library's.
TvSession* game_session(const char* what) {
    const std::u16string block = bench_name((std::string("tv-bench-") + what).c_str());
    const std::u16string mutex = bench_name((std::string("tv-bench-") + what + "-mutex").c_str());
    const std::string block_name(block.begin(), block.end());
    const std::string mutex_name(mutex.begin(), mutex.end());
    TvSession* session = nullptr;
    if (tv_session_create(block_name.c_str(), mutex_name.c_str(), &session) != TV_OK ||
        tv_session_fill_header(session) != TV_OK)
        fail("could not create the game's block");
    return session;
}

#if !defined(_WIN32)
// The library reads through the descriptor on a thread that blocks SIGBUS (as it does while the
// process's SIGBUS handler is not its own): timed on a thread of its own, which blocks it, so
// that what the library last saw of the timing thread stays as it was.
template <class Op>
double on_a_thread_that_blocks_bus_errors(Op op) {
    double result = 0;
    std::thread slow([&] {
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_BLOCK, &bus, nullptr);
        result = op();
    });
    slow.join();
    return result;
}

// The other process of the stress: cuts the block to half a frame and gives it back its size
// until `seconds` have passed, the block whole for about 2 ms of each cycle and cut short for
// about 20 us, so that many copies begin on a whole block and lose it half-way; writes the
// number of cycles to the file `out`.
int shrink_in_a_loop(const char* name, double seconds, const char* out) {
    const int fd = shm_open((std::string("/") + name).c_str(), O_RDWR, 0);
    if (fd < 0) return 1;
    const uint64_t end = bench_now_ns() + static_cast<uint64_t>(seconds * 1e9);
    long cycles = 0;
    auto spin_us = [](uint64_t us) {
        const uint64_t until = bench_now_ns() + us * 1000;
        while (bench_now_ns() < until) {
        }
    };
    while (bench_now_ns() < end) {
        if (ftruncate(fd, TV_HEADER_BYTES + TV_FRAME_BYTES / 2) != 0) return 1;
        spin_us(20);
        if (ftruncate(fd, TV_BLOCK_SIZE) != 0) return 1;
        spin_us(2000);
        ++cycles;
    }
    close(fd);
    std::FILE* f = std::fopen(out, "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "%ld\n", cycles);
    return std::fclose(f) == 0 ? 0 : 1;
}

// Copies frames for `seconds` while the other process shrinks and regrows the block. A session
// that lost its block stays lost, so each loss is followed by a new session on the same names,
// as a game would open one.
void copies_while_shrinking(double seconds, std::vector<BenchFigure>& figures) {
    TvSession* const owner = game_session("shrink");
    const std::u16string block = bench_name("tv-bench-shrink");
    const std::string name(block.begin(), block.end());
    const std::u16string mutex = bench_name("tv-bench-shrink-mutex");
    const std::string mutex_name(mutex.begin(), mutex.end());
    char seconds_text[32];
    std::snprintf(seconds_text, sizeof seconds_text, "%.3f", seconds);
    const std::string out = std::string("/tmp/tv-bench-shrink-") + std::to_string(platform_process_id());
    auto wide = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
    ChildProcess* shrinker =
        platform_spawn(platform_module_path(), {u"--shrink", block, wide(seconds_text), wide(out)}, u"/");
    if (shrinker == nullptr) fail("could not start the shrinking process");
    std::vector<uint8_t> pixels(TV_FRAME_BYTES);
    long whole = 0, lost = 0;
    TvSession* reader = nullptr;
    const uint64_t start = bench_now_ns();
    int code = -1;
    while (!platform_child_wait(shrinker, 0, &code)) {
        // Refused while the block is cut short.
        if (reader == nullptr && tv_session_open(name.c_str(), mutex_name.c_str(), &reader) != TV_OK)
            continue;
        const TvError e = tv_session_read_frame(reader, 100, pixels.data(), pixels.size(), nullptr, nullptr);
        if (e == TV_OK) {
            ++whole;
        } else if (e == TV_ERROR_BLOCK_LOST) {
            ++lost;
            tv_session_close(reader);
            reader = nullptr;
        } else {
            fail("a copy under shrinking gave neither a frame nor TV_ERROR_BLOCK_LOST");
        }
    }
    const double elapsed_s = static_cast<double>(bench_now_ns() - start) / 1e9;
    tv_session_close(reader);
    platform_child_close(shrinker);
    long cycles = -1;
    if (std::FILE* f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &cycles) != 1) cycles = -1;
        std::fclose(f);
    }
    std::remove(out.c_str());
    tv_session_close(owner);
    if (code != 0 || cycles < 0) fail("the shrinking process failed");
    const std::string during =
        " while another process cut the block to half a frame (about 20 us) and gave it back its size (about "
        "2 ms) " +
        std::to_string(cycles) + " times in " + std::to_string(elapsed_s).substr(0, 4) + " s";
    figures.push_back({"shrink_whole",
                       "copies of tv_session_read_frame that gave a whole frame" + during,
                       "copies",
                       {static_cast<double>(whole)}});
    figures.push_back({"shrink_lost",
                       "copies that gave TV_ERROR_BLOCK_LOST" + during +
                           ", each followed by a new session; no other result, no fault",
                       "copies",
                       {static_cast<double>(lost)}});
    figures.push_back({"shrink_cycles_per_s",
                       "shrink-and-regrow cycles of the other process per second",
                       "per s",
                       {static_cast<double>(cycles) / elapsed_s}});
}
#endif

// The game's side: the client library's copies and locks, in a process where its fault guard is
// the only one, as in a game (in the benchmark's own process the host's platform layer, linked
// beside the library, keeps the handler in front); the library's figures beside a bare memcpy
// and a system call of the same process, repetition by repetition.
std::vector<BenchFigure> game_side(int repetitions, double stress_seconds, double batch_ms) {
    TvSession* const client = game_session("game");
    uint8_t* const pixels = tv_session_block(client)->pixels;
    std::memset(pixels, 7, TV_FRAME_BYTES);
    std::vector<uint8_t> read_into(TV_FRAME_BYTES, 3);
    // The cold source: as many sessions as cold frames, read in turn.
    std::vector<TvSession*> readers(TV_COLD_FRAMES);
    for (int i = 0; i < TV_COLD_FRAMES; ++i) {
        readers[static_cast<size_t>(i)] = game_session(("cold-" + std::to_string(i)).c_str());
        std::memset(tv_session_block(readers[static_cast<size_t>(i)])->pixels, i + 1, TV_FRAME_BYTES);
    }
    auto cold_reader = [&](int i) { return readers[static_cast<size_t>(i) % TV_COLD_FRAMES]; };
    auto client_read = [&](TvSession* session) {
        if (tv_session_read_frame(session, 10, read_into.data(), read_into.size(), nullptr, nullptr) != TV_OK)
            fail("the client could not read a frame");
    };
    std::vector<BenchFigure> figures =
    { {"client_read",
       "the client library's tv_session_read_frame: lock, copy of the pixel area and count, unlock",
       "us",
       {}},
      {"client_memcpy", "memcpy of 2073600 bytes from the shared mapping into the client's buffer", "us", {}},
      {"client_read_cold",
       "as client_read, rotating through 40 sessions' blocks (83 MB), so that the source is in no cache",
       "us",
       {}},
      {"client_memcpy_cold", "as client_memcpy, rotating through the same 40 blocks", "us", {}},
#if !defined(_WIN32)
      {"client_read_slow",
       "as client_read on the library's slow path, which reads through the descriptor (pread): taken while "
       "the program's SIGBUS handler is not the library's or the thread blocks SIGBUS",
       "us",
       {}},
      {"client_read_slow_cold", "as client_read_slow, rotating through the same 40 blocks", "us", {}},
      {"bare_mutex_lock_unlock",
       "pthread_mutex_lock and unlock of a robust process-shared mutex, as the named mutex is made, with no "
       "check around it",
       "ns",
       {}},
      {"system_call",
       "one getppid in the game's process, beside session_lock_unlock: what any check by the kernel costs on "
       "this machine at the least",
       "ns",
       {}},
#else
      {"bare_mutex_lock_unlock",
       "WaitForSingleObject (10 ms bound) and ReleaseMutex of a named mutex with nothing around them: under "
       "Wine two requests to the wineserver, the floor of session_lock_unlock and mutex_lock_unlock",
       "ns",
       {}},
#endif
      {"session_lock_unlock",
       "the client library's tv_session_lock_frame and tv_session_unlock_frame, uncontended: the frame in "
       "place, in the game's process",
       "ns",
       {}},
    };
    auto figure = [&](const char* id) -> BenchFigure& { return find_figure(figures, id); };
#if !defined(_WIN32)
    pthread_mutex_t* bare = static_cast<pthread_mutex_t*>(
        mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (bare == MAP_FAILED || pthread_mutex_init(bare, &attributes) != 0)
        fail("could not make the bare mutex");
#else
    const std::u16string bare_name = bench_name("tv-bench-bare-mutex");
    const HANDLE bare = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(bare_name.c_str()));
    if (bare == nullptr) fail("could not make the bare mutex");
#endif
    auto lock_in_place = [&](int) {
        const uint8_t* in_place = nullptr;
        if (tv_session_lock_frame(client, 10, &in_place, nullptr, nullptr) != TV_OK)
            fail("the client could not lock the frame");
        tv_session_unlock_frame(client);
    };
    for (int rep = 0; rep < repetitions; ++rep) {
        figure("client_read").samples.push_back(bench_time_us(batch_ms, [&](int) { client_read(client); }));
        figure("client_memcpy").samples.push_back(bench_time_us(batch_ms, [&](int) {
            std::memcpy(read_into.data(), pixels, TV_FRAME_BYTES);
        }));
        figure("client_read_cold").samples.push_back(bench_time_us(batch_ms, [&](int i) {
            client_read(cold_reader(i + rep));
        }));
        figure("client_memcpy_cold").samples.push_back(bench_time_us(batch_ms, [&](int i) {
            std::memcpy(read_into.data(), tv_session_block(cold_reader(i + rep))->pixels, TV_FRAME_BYTES);
        }));
#if !defined(_WIN32)
        figure("client_read_slow").samples.push_back(on_a_thread_that_blocks_bus_errors([&] {
            return bench_time_us(batch_ms, [&](int) { client_read(client); });
        }));
        figure("client_read_slow_cold").samples.push_back(on_a_thread_that_blocks_bus_errors([&] {
            return bench_time_us(batch_ms, [&](int i) { client_read(cold_reader(i + rep)); });
        }));
        figure("bare_mutex_lock_unlock").samples.push_back(1000.0 * bench_time_us(batch_ms, [&](int) {
                                                               pthread_mutex_lock(bare);
                                                               pthread_mutex_unlock(bare);
                                                           }));
        figure("system_call").samples.push_back(1000.0 * bench_time_us(batch_ms, [&](int) {
                                                    volatile pid_t parent = getppid();
                                                    (void)parent;
                                                }));
#else
        figure("bare_mutex_lock_unlock").samples.push_back(1000.0 * bench_time_us(batch_ms, [&](int) {
                                                               if (WaitForSingleObject(bare, 10) !=
                                                                   WAIT_OBJECT_0)
                                                                   fail("the bare mutex was not acquired");
                                                               ReleaseMutex(bare);
                                                           }));
#endif
        figure("session_lock_unlock").samples.push_back(1000.0 * bench_time_us(batch_ms, lock_in_place));
    }
#if !defined(_WIN32)
    if (stress_seconds > 0) copies_while_shrinking(stress_seconds, figures);
#else
    CloseHandle(bare);
    (void)stress_seconds;  // sections cannot shrink
#endif
    for (TvSession* reader : readers) tv_session_close(reader);
    tv_session_close(client);
    return figures;
}

#if !defined(_WIN32)
// The game's figures, one a line: id, unit, what and the samples, separated by tabs.
void write_figures(std::FILE* out, const std::vector<BenchFigure>& figures) {
    for (const BenchFigure& f : figures) {
        std::fprintf(out, "%s\t%s\t%s\t", f.id.c_str(), f.unit.c_str(), f.what.c_str());
        for (double sample : f.samples) std::fprintf(out, " %.4f", sample);
        std::fprintf(out, "\n");
    }
}

std::vector<BenchFigure> read_figures(const std::string& path) {
    std::vector<BenchFigure> figures;
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return figures;
    std::string line;
    for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        BenchFigure f;
        const size_t unit = line.find('\t');
        const size_t what = line.find('\t', unit + 1);
        const size_t samples = line.find('\t', what + 1);
        if (samples == std::string::npos) break;
        f.id = line.substr(0, unit);
        f.unit = line.substr(unit + 1, what - unit - 1);
        f.what = line.substr(what + 1, samples - what - 1);
        const char* at = line.c_str() + samples + 1;
        char* end = nullptr;
        for (double v = std::strtod(at, &end); end != at; v = std::strtod(at, &end)) {
            f.samples.push_back(v);
            at = end;
        }
        figures.push_back(f);
        line.clear();
    }
    std::fclose(in);
    return figures;
}

// Runs the game's side in a process of its own and takes its figures.
std::vector<BenchFigure> game_side_in_its_own_process(int repetitions, double stress_seconds) {
    const std::string out = std::string("/tmp/tv-bench-game-") + std::to_string(platform_process_id());
    auto wide = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
    char stress_text[32];
    std::snprintf(stress_text, sizeof stress_text, "%.3f", stress_seconds);
    ChildProcess* game =
        platform_spawn(platform_module_path(),
                       {u"--game", wide(std::to_string(repetitions)), wide(stress_text), wide(out)}, u"/");
    if (game == nullptr) fail("could not start the game's process");
    int code = -1;
    const bool ended = platform_child_wait(game, 3600000, &code);
    platform_child_close(game);
    std::vector<BenchFigure> figures = read_figures(out);
    std::remove(out.c_str());
    if (!ended || code != 0 || figures.empty()) fail("the game's process failed");
    return figures;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const double batch_ms = 20;
#if !defined(_WIN32)
    if (argc == 5 && std::strcmp(argv[1], "--shrink") == 0)
        return shrink_in_a_loop(argv[2], std::atof(argv[3]), argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "--game") == 0) {
        std::FILE* out = std::fopen(argv[4], "w");
        if (out == nullptr) return 1;
        write_figures(out, game_side(std::atoi(argv[2]), std::atof(argv[3]), batch_ms));
        return std::fclose(out) == 0 ? 0 : 1;
    }
#endif
    const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const double stress_seconds = argc > 2 ? std::atof(argv[2]) : 0;

    // The client's side creates the block and the mutex, the host's side opens them exactly as
    // the host does at start-up, so the paint handler writes into a real shared mapping.
    TvClient client;
    const std::u16string mapping_name = bench_name("tv-bench-block");
    const std::u16string mutex_name = bench_name("tv-bench-mutex");
    if (!tv_client_create(client, mapping_name, mutex_name)) fail("could not create the block");
    const char no_video[TV_VIDEO_BYTES] = {};
    OpenedBlock opened;
    if (open_frame_block(mapping_name, mutex_name, false, no_video, opened) != 0)
        fail("could not open the block");
    globals.block = opened.block;
    globals.block_mutex = opened.mutex;
    init_handler_objects();
    cef_render_handler_t* handler = &host_render_handler;
    const cef_rect_t dirty = {0, 0, TV_WIDTH, TV_HEIGHT};
    uint8_t* const destination = opened.block->pixels;

    std::vector<std::vector<uint8_t>> cold(TV_COLD_FRAMES);
    for (int i = 0; i < TV_COLD_FRAMES; ++i) cold[i].assign(TV_FRAME_BYTES, static_cast<uint8_t>(i + 1));
    const uint8_t* warm = cold[0].data();
    auto cold_source = [&](int i) { return cold[static_cast<size_t>(i) % TV_COLD_FRAMES].data(); };

    std::vector<uint8_t> large_from(TV_LARGE_COPY_BYTES, 1), large_to(TV_LARGE_COPY_BYTES, 2);
    std::vector<uint8_t> fill_into(TV_FRAME_BYTES, 3);

    std::vector<BenchFigure> figures = {
        {"memcpy_warm",
         "memcpy of 2073600 bytes from one source into the shared mapping's pixel area",
         "us",
         {}},
        {"on_paint_warm",
         "the host's render handler on_paint with one 960x540 view frame from one source: 10 ms-bounded lock "
         "of the named mutex, copy into the shared mapping, atomic frame count, unlock",
         "us",
         {}},
        {"memcpy_cold", "as memcpy_warm, the source rotating through 40 frames (83 MB)", "us", {}},
        {"on_paint_cold", "as on_paint_warm, the source rotating through 40 frames (83 MB)", "us", {}},
        {"large_copy_gbps",
         "memcpy of 128 MiB between two buffers, in GB/s (10^9 bytes per second)",
         "GB/s",
         {}},
        {"frame_limit",
         "2073600 bytes at the large-copy bandwidth: the physical limit for one frame",
         "us",
         {}},
        {"mutex_lock_unlock",
         "the platform layer's uncontended lock (10 ms bound) and unlock of the cross-process named mutex, "
         "as "
         "the host's paint handler takes it",
         "ns",
         {}},
        {"scripted_fill",
         "the scripted runtime filling one 960x540 paint buffer (its share of the painting figures, not the "
         "host's)",
         "us",
         {}},
    };
    auto figure = [&](const char* id) -> BenchFigure& { return find_figure(figures, id); };

    // One untimed pass brings every page of every buffer in, so no figure pays first-touch faults.
    for (int i = 0; i < TV_COLD_FRAMES; ++i) std::memcpy(destination, cold_source(i), TV_FRAME_BYTES);
    std::memcpy(large_to.data(), large_from.data(), TV_LARGE_COPY_BYTES);

    int32_t painted = 0;
    for (int rep = 0; rep < repetitions; ++rep) {
        figure("memcpy_warm").samples.push_back(bench_time_us(batch_ms, [&](int) {
            std::memcpy(destination, warm, TV_FRAME_BYTES);
        }));
        figure("on_paint_warm").samples.push_back(bench_time_us(batch_ms, [&](int) {
            handler->on_paint(handler, nullptr, PET_VIEW, 1, &dirty, warm, TV_WIDTH, TV_HEIGHT);
            ++painted;
        }));
        figure("memcpy_cold").samples.push_back(bench_time_us(batch_ms, [&](int i) {
            std::memcpy(destination, cold_source(i + rep), TV_FRAME_BYTES);
        }));
        figure("on_paint_cold").samples.push_back(bench_time_us(batch_ms, [&](int i) {
            handler->on_paint(handler, nullptr, PET_VIEW, 1, &dirty, cold_source(i + rep), TV_WIDTH,
                              TV_HEIGHT);
            ++painted;
        }));
        const double large_us = bench_time_us(
            0, [&](int) { std::memcpy(large_to.data(), large_from.data(), TV_LARGE_COPY_BYTES); });
        const double bytes_per_us = static_cast<double>(TV_LARGE_COPY_BYTES) / large_us;
        figure("large_copy_gbps").samples.push_back(bytes_per_us / 1000.0);
        figure("frame_limit").samples.push_back(TV_FRAME_BYTES / bytes_per_us);
        figure("mutex_lock_unlock").samples.push_back(1000.0 * bench_time_us(batch_ms, [&](int) {
                                                          if (platform_mutex_lock(opened.mutex, 10) !=
                                                              LockResult::acquired)
                                                              fail("the mutex was not acquired");
                                                          platform_mutex_unlock(opened.mutex);
                                                      }));
        figure("scripted_fill").samples.push_back(bench_time_us(batch_ms, [&](int i) {
            scripted_paint_fill(static_cast<uint32_t>(i), TV_WIDTH, TV_HEIGHT, fill_into.data());
        }));
    }

    // A dropped paint would mean the figures timed the refusal rather than the copy.
    if (shared_load(opened.block->frames) != painted) fail("a painted frame did not reach the block");
#if !defined(_WIN32)
    const std::vector<BenchFigure> game = game_side_in_its_own_process(repetitions, stress_seconds);
#else
    const std::vector<BenchFigure> game = game_side(repetitions, stress_seconds, batch_ms);
#endif
    figures.insert(figures.end(), game.begin(), game.end());
    bench_print_json(stdout, TV_BENCH_TARGET, figures);
    globals = HostGlobals{};
    platform_mutex_close(opened.mutex);
    platform_process_watch_close(opened.owner_process);
    platform_mapping_unmap(opened.block, TV_BLOCK_SIZE);
    platform_mapping_close(opened.mapping);
    tv_client_close(client);
    return 0;
}
