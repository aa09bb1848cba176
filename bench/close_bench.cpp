// What the close of a session costs: one while another session of the process stays open, and
// the close of the process's last session, which then removes what its hosts left (here the
// cache folder of a browser profile of FILES files of 12 kB each, about what a browser leaves
// after a short play) and what ended processes left. Each repetition starts a host first, this
// program itself as a stand-in that ends at once, so that the process counts as a user of its
// cache folders.
//
//   tv-bench-close [REPETITIONS [FILES]]
//   tv-bench-close --mapping=...   (the stand-in host: ends at once)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench_timing.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t TV_PROFILE_FILE_BYTES = 12000;
constexpr uint32_t TV_STOP_WAIT_MS = 10000;

TvSession* new_session() {
    char block[TV_NAME_BYTES];
    char lock[TV_NAME_BYTES];
    TvSession* session = nullptr;
    TvError e = tv_make_names("tv-bench-close", block, lock, sizeof block);
    if (e == TV_OK) e = tv_session_create(block, lock, &session);
    if (e == TV_OK) e = tv_session_fill_header(session);
    if (e != TV_OK) {
        std::fprintf(stderr, "tv-bench-close: a session: %s\n", tv_error_text(e));
        std::exit(1);
    }
    return session;
}

// The folder a host of this process leaves, laid out as a browser leaves it.
void leave_profile(const fs::path& parent, int files) {
    const fs::path folder = parent / (TV_CACHE_FOLDER_PREFIX + std::to_string(platform_process_id()));
    fs::create_directories(folder / "Default" / "Cache");
    const std::string bytes(TV_PROFILE_FILE_BYTES, 'x');
    for (int i = 0; i < files; ++i)
        std::ofstream(folder / "Default" / "Cache" / ("f_" + std::to_string(i)), std::ios::binary) << bytes;
}

// A host started and ended, then the session closed: milliseconds of the close alone.
double timed_close(TvSession* session, const std::string& self, const fs::path& parent, int files) {
    if (tv_session_start_host(session, self.c_str(), nullptr, 0, nullptr, nullptr) != TV_OK) {
        std::fprintf(stderr, "tv-bench-close: the stand-in host did not start (OS error %d)\n",
                     tv_last_os_error());
        std::exit(1);
    }
    tv_session_wait_host(session, TV_STOP_WAIT_MS, nullptr);
    leave_profile(parent, files);
    const uint64_t begin = bench_now_ns();
    tv_session_close(session);
    return static_cast<double>(bench_now_ns() - begin) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strncmp(argv[1], "--mapping=", 10) == 0) return 0;
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 10;
    const int files = argc > 2 ? std::atoi(argv[2]) : 200;
    std::u16string parent;
    if (repetitions < 1 || files < 0 || !platform_cache_parent(parent)) {
        std::fprintf(stderr, "usage: tv-bench-close [REPETITIONS [FILES]], with a cache parent\n");
        return 2;
    }
    const std::string self = utf16_to_utf8(platform_module_path());
    BenchFigure not_last{
        "session_close", "tv_session_close of a session while another of the process stays open", "ms", {}};
    BenchFigure last{
        "last_session_close",
        "tv_session_close of the process's last session, which removes its host's cache folder (" +
            std::to_string(files) + " files of 12 kB) and what ended processes left",
        "ms",
        {}};
    for (int i = 0; i < repetitions; ++i) {
        TvSession* stays = new_session();
        not_last.samples.push_back(timed_close(new_session(), self, fs::path(parent), files));
        last.samples.push_back(timed_close(stays, self, fs::path(parent), files));
        std::error_code left;
        if (fs::exists(fs::path(parent) / (TV_CACHE_FOLDER_PREFIX + std::to_string(platform_process_id())),
                       left)) {
            std::fprintf(stderr, "tv-bench-close: the last close left the cache folder\n");
            return 1;
        }
    }
    bench_print_json(stdout, "session close", {not_last, last});
    return 0;
}
