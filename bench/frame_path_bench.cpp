// The frame path's cost: what one accepted paint costs the host's only thread (mutex, one
// 2073600-byte copy, atomic increment, release), and the handler's checks around it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/handlers.h"
#include "host/frame_block.h"
#include "host/host_globals.h"
#include "platform/platform.h"

namespace {

std::u16string bench_name(const char* prefix) {
    const std::string name = std::string(prefix) + "-" + std::to_string(platform_process_id());
    return std::u16string(name.begin(), name.end());
}

struct BenchBlock {
    std::unique_ptr<SharedFrameBlock> block{new SharedFrameBlock()};
    std::u16string mutex_name = bench_name("tv-bench-mutex");
    NamedMutex* mutex = platform_mutex_create_or_open(mutex_name);
    ~BenchBlock() {
        platform_mutex_close(mutex);
        platform_mutex_remove_name(mutex_name);
    }
};

void BM_CopyFrame(benchmark::State& state) {
    BenchBlock bench;
    std::vector<uint8_t> frame(TV_FRAME_BYTES, 0x7F);
    for (auto _ : state) {
        benchmark::DoNotOptimize(copy_frame(*bench.block, bench.mutex, frame.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TV_FRAME_BYTES);
}
BENCHMARK(BM_CopyFrame);

void BM_OnPaintDroppedSize(benchmark::State& state) {
    BenchBlock bench;
    globals.block = bench.block.get();
    globals.block_mutex = bench.mutex;
    std::vector<uint8_t> frame(TV_FRAME_BYTES, 0x7F);
    for (auto _ : state) {
        on_paint(nullptr, nullptr, PET_VIEW, 0, nullptr, frame.data(), 961, 540);
    }
    globals = HostGlobals{};
}
BENCHMARK(BM_OnPaintDroppedSize);

void BM_MutexLockUnlock(benchmark::State& state) {
    BenchBlock bench;
    for (auto _ : state) {
        if (platform_mutex_lock(bench.mutex, 10) == LockResult::acquired) platform_mutex_unlock(bench.mutex);
    }
}
BENCHMARK(BM_MutexLockUnlock);

}  // namespace

BENCHMARK_MAIN();
