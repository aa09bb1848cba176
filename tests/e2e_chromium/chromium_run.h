// Equipment for running the real host (native, or the Windows executable under Wine) beside
// the Chromium-backed runtime: a fresh run folder with the host and its runtime in it, the runtime's settings
// in its environment variables, a local HTTPS server for player pages, and a look at which Chromium processes
// are left.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/frame_block.h"  // shared_load/shared_store for header fields

struct ChildProcess;

// Why the Chromium tests cannot run here, or empty when they can.
std::string chromium_missing();

#define TV_SKIP_WITHOUT_CHROMIUM()                                                         \
    do {                                                                                   \
        const std::string tv_missing = chromium_missing();                                 \
        if (!tv_missing.empty()) GTEST_SKIP() << "Chromium tests skipped: " << tv_missing; \
    } while (0)

class ChromiumRun {
  public:
    ChromiumRun();
    ~ChromiumRun();  // keeps the folder when the test failed, and says where
    ChromiumRun(const ChromiumRun&) = delete;
    ChromiumRun& operator=(const ChromiumRun&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::u16string host_path() const;
    std::u16string folder_u16() const;

    // A block or mutex name that no other test uses; removed again at the end.
    std::u16string unique_name(const char* what);

    // Starts this run's host in test mode (`mode` is "--test" or "--test-video=<id>") on a block
    // and mutex with names of their own, handed back through `mapping` and `mutex` if asked.
    ChildProcess* start_test_mode_host(const std::u16string& mode = u"--test",
                                       std::u16string* mapping = nullptr, std::u16string* mutex = nullptr);

    // The runtime's settings for the next host start: the resolver rules that keep every
    // name but localhost and 127.0.0.1 off the network, plus `extra_args`, and any other
    // TV_CHROMIUM_ variable given as "NAME=value".
    void configure_runtime(const std::vector<std::string>& extra_args,
                           const std::vector<std::string>& variables = {});

    std::string read_file(const std::string& name) const;
    // The messages of the host's log, without their ticks.
    std::vector<std::string> log_messages() const;
    bool log_has(const std::string& message) const;
    int log_count(const std::string& message) const;

    // Live (not zombie) processes whose command line mentions this run folder: Chromium
    // gets its profile folder, which lies inside it, on its command line.
    std::vector<int> processes_left() const;
    // Kills them all at once (SIGKILL): Chromium dies as a whole.
    void kill_chromium() const;
    // The watchdog in front of this run's Chromium (the Windows build's), 0 when there is none.
    int watchdog_pid() const;

    // The run folder, and a path in it, as Chromium (a Linux program) sees them.
    std::string unix_folder() const;
    std::string chromium_path_of(const std::filesystem::path& path) const;

  private:
    // Live processes of Chromium's tree (and the watchdog) that name this run folder: their id
    // and program's name.
    std::vector<std::pair<int, std::string>> chromium_processes() const;
    // Sets (or removes) a variable of this process until the run ends.
    void remember_and_set(const std::string& name, const std::string& value);
    void remember_and_unset(const std::string& name);

    std::filesystem::path folder_;
    std::vector<std::u16string> names_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // variables to restore
};

// The local HTTPS player server (tests/player_server/serve.py) for the files under `root`, with
// byte ranges and a self-signed certificate made for the run.
class PageServer {
  public:
    PageServer() = default;
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Why a server cannot run here, or empty.
    static std::string missing();
    bool start(const std::filesystem::path& root, const std::filesystem::path& work);
    int port() const { return port_; }

  private:
    ChildProcess* child_ = nullptr;
    std::filesystem::path work_;
    int port_ = 0;
};

// The player page server's host name, without a port, as the host was built with it.
std::string player_host_name();

#ifdef _WIN32
// A Linux program started from here (detached: Wine gives nothing to wait on), and a Linux
// path as this Windows program sees it.
void start_linux_program(const std::string& program, const std::vector<std::string>& args);
std::filesystem::path linux_path_here(const std::string& unix_path);
#endif

// Writes `text` to `path`, making folders as needed.
void write_text(const std::filesystem::path& path, const std::string& text);

// Polls every 20 ms until `condition` holds or `timeout_ms` has passed.
template <class Condition>
bool eventually(Condition condition, uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
