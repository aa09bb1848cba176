// Small fixtures for the tests of the OS layer and the client library: unique names (tests run
// in parallel, one process each), a temporary folder, and tv-test-helper as a second process.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/utf.h"
#include "test_paths.h"

// A generous bound for anything that involves starting a process (under Wine, too).
constexpr uint32_t TV_TEST_WAIT_MS = 30000;

inline int next_test_counter() {
    static int counter = 0;
    return ++counter;
}

inline std::u16string unique_name(const char* what) {
    return utf8_to_utf16("tvtest." + std::string(what) + "." + std::to_string(platform_process_id()) + "." +
                         std::to_string(next_test_counter()));
}

// Removes a block's and a mutex's name however the test ends (POSIX names outlive their holders).
struct RemoveNamesAtEnd {
    std::u16string name;
    ~RemoveNamesAtEnd() {
        platform_mapping_remove_name(name);
        platform_mutex_remove_name(name);
    }
};

struct TempFolder {
    std::filesystem::path path;

    TempFolder() {
        path = std::filesystem::temp_directory_path() / ("tvtest-" + std::to_string(platform_process_id()) +
                                                         "-" + std::to_string(next_test_counter()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// A file for the host's log, in the test's own folder: the Windows C runtime's tmpfile() makes
// its files in the root of the current drive, which every test running at once shares, and
// under Wine it failed there now and then.
inline std::FILE* scratch_log(const TempFolder& folder) {
    return std::fopen((folder.path / "host.log").string().c_str(), "w+b");
}

inline bool wait_for_file(const std::filesystem::path& path, uint32_t bound_ms = TV_TEST_WAIT_MS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The first `count` lines of a file that another process writes (tv-test-helper puts it in place
// whole, by a rename), once there are that many: under Wine the file may show before a read of it
// succeeds. Fewer lines when the bound runs out.
inline std::vector<std::string> wait_for_lines(const std::filesystem::path& path, size_t count,
                                               uint32_t bound_ms = TV_TEST_WAIT_MS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    for (;;) {
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; lines.size() < count && std::getline(in, line);) lines.push_back(line);
        if (lines.size() == count || std::chrono::steady_clock::now() > deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// tv-test-helper running one subcommand; killed and reaped when the test is done with it.
struct Helper {
    ChildProcess* child = nullptr;

    explicit Helper(const std::vector<std::string>& args,
                    const std::filesystem::path& folder = test_bin_folder(),
                    const std::vector<std::u16string>* environment = nullptr) {
        std::vector<std::u16string> wide;
        for (const std::string& arg : args) wide.push_back(utf8_to_utf16(arg));
        child = platform_spawn(test_helper_path().u16string(), wide, folder.u16string(), environment);
    }
    Helper(Helper&& other) noexcept : child(std::exchange(other.child, nullptr)) {}
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() { close(); }

    bool started() const { return child != nullptr; }

    // The exit code, or -1000 when the helper did not start or did not end in time.
    int wait(uint32_t bound_ms = TV_TEST_WAIT_MS) {
        int code = 0;
        return child != nullptr && platform_child_wait(child, bound_ms, &code) ? code : -1000;
    }

    void close() {
        if (child == nullptr) return;
        if (!platform_child_wait(child, 0, nullptr)) {
            platform_child_kill(child);
            platform_child_wait(child, TV_TEST_WAIT_MS, nullptr);
        }
        platform_child_close(child);
        child = nullptr;
    }
};
