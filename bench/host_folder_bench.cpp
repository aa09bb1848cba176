// What a host folder of one TV's own costs: tv_prepare_host_folder from a shipped folder into a
// parent (on the same file system: hard links; on another: copies), then tv_remove_host_folder,
// each timed over a few repetitions, with the files copied and the bytes they take.
//
//   tv-bench-host-folder SHIPPED PARENT [REPETITIONS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_timing.h"
#include "mirq_tv/client.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tv-bench-host-folder SHIPPED PARENT [REPETITIONS]\n");
        return 2;
    }
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 5;
    uint64_t bytes = 0;
    size_t files = 0;
    std::error_code failed;
    for (const auto& entry : fs::recursive_directory_iterator(argv[1], failed)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        bytes += entry.file_size();
    }
    BenchFigure prepare{"host_folder_prepare", "tv_prepare_host_folder", "ms", {}};
    BenchFigure remove{"host_folder_remove", "tv_remove_host_folder", "ms", {}};
    int copies = 0;
    for (int i = 0; i < repetitions; ++i) {
        char folder[4096];
        const uint64_t begin = bench_now_ns();
        const TvError made = tv_prepare_host_folder(argv[1], argv[2], folder, sizeof folder, &copies);
        const uint64_t laid_out = bench_now_ns();
        if (made != TV_OK) {
            std::fprintf(stderr, "tv_prepare_host_folder: %s (OS error %d)\n", tv_error_text(made),
                         tv_last_os_error());
            return 1;
        }
        const TvError removed = tv_remove_host_folder(folder);
        const uint64_t end = bench_now_ns();
        if (removed != TV_OK) {
            std::fprintf(stderr, "tv_remove_host_folder: %s (OS error %d)\n", tv_error_text(removed),
                         tv_last_os_error());
            return 1;
        }
        prepare.samples.push_back(static_cast<double>(laid_out - begin) / 1e6);
        remove.samples.push_back(static_cast<double>(end - laid_out) / 1e6);
    }
    std::fprintf(stderr, "%zu files, %.1f MB; %d copied (%.1f MB of disk per folder when all are)\n", files,
                 static_cast<double>(bytes) / 1e6, copies,
                 copies == 0 ? 0.0 : static_cast<double>(bytes) / 1e6);
    bench_print_json(stdout, "host folder", {prepare, remove});
    return 0;
}
