// The frame path and the client's side of it, each beside a bare memcpy of the same bytes in
// the same run: the real paint handler (through the host's render handler object, into a real
// named block opened as the host opens it, under the real named mutex) against memcpy into
// that same mapping, with a warm source and with a cold one rotating through more memory than
// any cache; the machine's large-copy bandwidth as the physical limit for one frame; the
// client's read under the mutex; an uncontended lock and unlock of the cross-process mutex.
// Compared figures run interleaved, repetition by repetition, so a busy machine slows both.
//
// Usage: tv-bench-frame-path [repetitions]. Prints one JSON object (bench_timing.h).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const double batch_ms = 20;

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
    std::vector<uint8_t> read_into(TV_FRAME_BYTES, 3);

    std::vector<BenchFigure> figures = {
        {"memcpy_warm",
         "memcpy of 2073600 bytes from one source into the shared mapping's pixel area",
         "us",
         {}},
        {"on_paint_warm",
         "the host's render handler on_paint with one 960x540 view frame from one source: 10 ms-bounded lock "
         "of the "
         "named mutex, copy into the shared mapping, atomic frame count, unlock",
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
        {"client_read",
         "the client library's tv_session_read_frame: lock, copy of the pixel area and count, unlock",
         "us",
         {}},
        {"client_memcpy",
         "memcpy of 2073600 bytes from the shared mapping into the client's buffer",
         "us",
         {}},
        {"mutex_lock_unlock",
         "an uncontended lock (10 ms bound) and unlock of the cross-process named mutex",
         "ns",
         {}},
        {"scripted_fill",
         "the scripted runtime filling one 960x540 paint buffer (its share of the painting figures, not the "
         "host's)",
         "us",
         {}},
    };
    auto figure = [&](const char* id) -> BenchFigure& {
        for (BenchFigure& f : figures)
            if (f.id == id) return f;
        fail("unknown figure");
        return figures[0];
    };

    // One untimed pass brings every page of every buffer in, so no figure pays first-touch faults.
    for (int i = 0; i < TV_COLD_FRAMES; ++i) std::memcpy(destination, cold_source(i), TV_FRAME_BYTES);
    std::memcpy(large_to.data(), large_from.data(), TV_LARGE_COPY_BYTES);

    int32_t frames_read = 0;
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
        figure("client_read").samples.push_back(bench_time_us(batch_ms, [&](int) {
            if (!tv_client_read_frame(client, 10, &frames_read, read_into))
                fail("the client could not read a frame");
        }));
        figure("client_memcpy").samples.push_back(bench_time_us(batch_ms, [&](int) {
            std::memcpy(read_into.data(), destination, TV_FRAME_BYTES);
        }));
        figure("mutex_lock_unlock").samples.push_back(1000.0 * bench_time_us(batch_ms, [&](int) {
                                                          if (platform_mutex_lock(opened.mutex, 10) !=
                                                              LockResult::acquired)
                                                              fail("the mutex was not acquired");
                                                          platform_mutex_unlock(opened.mutex);
                                                      }));
        figure("scripted_fill").samples.push_back(bench_time_us(batch_ms, [&](int i) {
            scripted_paint_fill(static_cast<uint32_t>(i), TV_WIDTH, TV_HEIGHT, read_into.data());
        }));
    }

    // A dropped paint would mean the figures timed the refusal rather than the copy.
    if (shared_load(opened.block->frames) != painted) fail("a painted frame did not reach the block");
    bench_print_json(stdout, TV_BENCH_TARGET, figures);
    globals = HostGlobals{};
    platform_mutex_close(opened.mutex);
    platform_process_watch_close(opened.owner_process);
    platform_mapping_unmap(opened.block, TV_BLOCK_SIZE);
    platform_mapping_close(opened.mapping);
    tv_client_close(client);
    return 0;
}
