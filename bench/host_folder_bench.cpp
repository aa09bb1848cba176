// What a host folder of one TV's own costs: tv_prepare_host_folder from a shipped folder into a
// parent (on the same file system: hard links; on another: copies), then tv_remove_host_folder,
// each timed over a few repetitions, with the files copied and the bytes they take. Then the same
// removal while another process runs from a second folder of the same files (on Windows what it
// has loaded is set aside), the sweep that takes what was set aside once that process has ended,
// and a prepare among 5,000 folders that other copies left behind.
//
//   tv-bench-host-folder SHIPPED PARENT [REPETITIONS]
//
// Started with "--mapping=" it is the stand-in that runs from a second folder: it waits to be
// ended (at most a minute).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "mirq_tv/client.h"

namespace fs = std::filesystem;

namespace {

constexpr int TV_LEFTOVERS = 5000;

bool fail(const char* what, TvError error) {
    std::fprintf(stderr, "%s: %s (OS error %d)\n", what, tv_error_text(error), tv_last_os_error());
    return false;
}

double ms_since(uint64_t begin) {
    return static_cast<double>(bench_now_ns() - begin) / 1e6;
}

// A shipped folder with this program (and on Windows the libraries beside it) in it, so that a
// process can run from a folder laid out of it.
bool make_runnable_shipped(const fs::path& self, const fs::path& folder) {
    std::error_code failed;
    fs::create_directories(folder, failed);
    fs::copy_file(self, folder / self.filename(), fs::copy_options::overwrite_existing, failed);
    for (const fs::directory_entry& entry : fs::directory_iterator(self.parent_path(), failed)) {
        if (entry.path().extension() == ".dll")
            fs::copy_file(entry.path(), folder / entry.path().filename(),
                          fs::copy_options::overwrite_existing, failed);
    }
    return !failed;
}

// A removal while another process runs from a second folder of the same files, and the sweep
// that takes what was set aside after that process has ended.
bool set_aside_rows(const fs::path& self, const fs::path& parent, int repetitions, BenchFigure& removal,
                    BenchFigure& sweep) {
    const fs::path shipped = parent / "bench-runnable";
    if (!make_runnable_shipped(self, shipped)) return fail("a runnable shipped folder", TV_ERROR_HOST_FOLDER);
    for (int i = 0; i < repetitions; ++i) {
        char ours[4096], theirs[4096];
        TvError e = tv_prepare_host_folder(shipped.string().c_str(), parent.string().c_str(), ours,
                                           sizeof ours, nullptr);
        if (e == TV_OK)
            e = tv_prepare_host_folder(shipped.string().c_str(), parent.string().c_str(), theirs,
                                       sizeof theirs, nullptr);
        if (e != TV_OK) return fail("tv_prepare_host_folder", e);
        const std::string tag = "tv-bench-folder";
        char block[TV_NAME_BYTES], lock[TV_NAME_BYTES];
        TvSession* session = nullptr;
        e = tv_make_names(tag.c_str(), block, lock, sizeof block);
        if (e == TV_OK) e = tv_session_create(block, lock, &session);
        const std::string program = (fs::path(theirs) / self.filename()).string();
        if (e == TV_OK) e = tv_session_start_host(session, program.c_str(), nullptr, 0, nullptr, nullptr);
        if (e != TV_OK) {
            tv_session_close(session);
            return fail("starting from the second folder", e);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its files loaded
        uint64_t begin = bench_now_ns();
        e = tv_remove_host_folder(ours);
        removal.samples.push_back(ms_since(begin));
        if (e != TV_OK) {
            tv_session_close(session);
            return fail("tv_remove_host_folder beside a running process", e);
        }
        // Another session stays open, so that this close is not the last one, which sweeps too.
        TvSession* keeper = nullptr;
        e = tv_make_names(tag.c_str(), block, lock, sizeof block);
        if (e == TV_OK) e = tv_session_create(block, lock, &keeper);
        tv_session_close(session);  // ends the process
        if (e != TV_OK) return fail("tv_session_create", e);
        int removed = 0;
        begin = bench_now_ns();
        e = tv_remove_stale_host_folders(parent.string().c_str(), &removed);
        sweep.samples.push_back(ms_since(begin));
        tv_session_close(keeper);
        if (e != TV_OK) return fail("tv_remove_stale_host_folders", e);
        e = tv_remove_host_folder(theirs);
        if (e != TV_OK) return fail("tv_remove_host_folder", e);
    }
    std::error_code ignored;
    fs::remove_all(shipped, ignored);
    return true;
}

// A prepare and a removal among 5,000 folders of another copy in release 3.0's names, which a
// prepare's and a removal's look at the parent passes by (only the clean-ups judge them).
bool leftover_rows(const char* shipped, const fs::path& parent, int repetitions, BenchFigure& prepare,
                   BenchFigure& remove) {
    const fs::path crowded = parent / "bench-crowded";
    std::error_code failed;
    fs::create_directories(crowded, failed);
    const std::string stem = std::string(TV_HOST_FOLDER_PREFIX) + "1" + "-";
    for (int n = 1; n <= TV_LEFTOVERS && !failed; ++n)
        fs::create_directory(crowded / (stem + std::to_string(n)), failed);
    if (failed) return fail("5,000 folders", TV_ERROR_HOST_FOLDER);
    for (int i = 0; i < repetitions; ++i) {
        char folder[4096];
        uint64_t begin = bench_now_ns();
        TvError e = tv_prepare_host_folder(shipped, crowded.string().c_str(), folder, sizeof folder, nullptr);
        prepare.samples.push_back(ms_since(begin));
        if (e != TV_OK) return fail("tv_prepare_host_folder among 5,000", e);
        begin = bench_now_ns();
        e = tv_remove_host_folder(folder);
        remove.samples.push_back(ms_since(begin));
        if (e != TV_OK) return fail("tv_remove_host_folder among 5,000", e);
    }
    fs::remove_all(crowded, failed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strncmp(argv[1], "--mapping=", 10) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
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
    BenchFigure set_aside{"host_folder_remove_beside_running",
                          "tv_remove_host_folder while another process runs from a second folder of the same "
                          "files (Windows: what it loaded is set aside)",
                          "ms",
                          {}};
    BenchFigure sweep{
        "host_folder_sweep",
        "tv_remove_stale_host_folders once that process has ended: takes what was set aside (Windows)",
        "ms",
        {}};
    BenchFigure crowded_prepare{"host_folder_prepare_among_5000",
                                "tv_prepare_host_folder in a parent with 5,000 folders of another copy",
                                "ms",
                                {}};
    BenchFigure crowded_remove{"host_folder_remove_among_5000",
                               "tv_remove_host_folder in a parent with 5,000 folders of another copy",
                               "ms",
                               {}};
    int copies = 0;
    for (int i = 0; i < repetitions; ++i) {
        char folder[4096];
        const uint64_t begin = bench_now_ns();
        const TvError made = tv_prepare_host_folder(argv[1], argv[2], folder, sizeof folder, &copies);
        const uint64_t laid_out = bench_now_ns();
        if (made != TV_OK) return fail("tv_prepare_host_folder", made) ? 0 : 1;
        const TvError removed = tv_remove_host_folder(folder);
        const uint64_t end = bench_now_ns();
        if (removed != TV_OK) return fail("tv_remove_host_folder", removed) ? 0 : 1;
        prepare.samples.push_back(static_cast<double>(laid_out - begin) / 1e6);
        remove.samples.push_back(static_cast<double>(end - laid_out) / 1e6);
    }
    const fs::path self = fs::absolute(fs::path(argv[0]));
    if (!set_aside_rows(self, fs::path(argv[2]), repetitions, set_aside, sweep)) return 1;
    if (!leftover_rows(argv[1], fs::path(argv[2]), repetitions, crowded_prepare, crowded_remove)) return 1;
    std::fprintf(stderr, "%zu files, %.1f MB; %d copied (%.1f MB of disk per folder when all are)\n", files,
                 static_cast<double>(bytes) / 1e6, copies,
                 copies == 0 ? 0.0 : static_cast<double>(bytes) / 1e6);
    bench_print_json(stdout, "host folder",
                     {prepare, remove, set_aside, sweep, crowded_prepare, crowded_remove});
    return 0;
}
