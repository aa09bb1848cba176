// End-to-end harness: a fresh run folder per test with the real host executable and a chosen
// stand-in runtime beside it, the runtime's scenario and journal, the host's log and result
// files, and starting the host with or without a real block made by the client library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/frame_block.h"  // the host's shared_load/shared_store for header fields
#include "support_environment.h"
#include "tv_client.h"

// Long enough for a first start under Wine (which creates its prefix) on a loaded machine.
constexpr uint32_t TV_E2E_HOST_TIMEOUT_MS = 90000;

enum class Runtime { none, scripted, scripted_no_request_create };

// One line of the stand-in runtime's journal.
struct JournalEntry {
    uint64_t ms = 0;
    uint32_t pid = 0;
    std::string event;
    std::vector<std::string> fields;  // unescaped
    // Field `i`, or an empty string when the line has fewer fields.
    const std::string& field(size_t i) const;
};

std::vector<JournalEntry> parse_journal(const std::string& text);

// The host's log, split into its messages. `well_formed` tells whether every line had the form
// "<tick> <message>" with a decimal tick without leading zeros, or continued the message before
// (the log's indent, for a line feed inside it: the message then holds a line feed there), and
// ended with this platform's line end (CR LF on Windows, LF elsewhere); `problem` names the
// first line that did not.
struct HostLog {
    std::vector<std::string> messages;
    bool well_formed = true;
    std::string problem;
};

HostLog parse_host_log(const std::string& bytes);

// The line end the host writes to its log on this platform.
const char* host_log_line_end();

struct HostExit {
    bool ended = false;
    int code = -1;
};

class RunFolder {
  public:
    explicit RunFolder(Runtime runtime);
    ~RunFolder();  // removes the folder, unless the test failed: then keeps it and prints its path
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    std::filesystem::path host_path() const;
    // The folder as the host names it: no trailing separator.
    std::string folder_text() const;

    // A name for a block or mutex that no other test uses; removed again at the end.
    std::u16string unique_name(const char* what);

    // The environment every host of this run starts with: a fresh machine's (see
    // fresh_machine_environment) with its HOME in "home" and, on Windows, its temporary folder
    // in "temp" of the run folder. Tests change it before they start the host.
    Environment& environment() { return environment_; }
    const Environment& environment() const { return environment_; }
    std::filesystem::path home() const { return folder_ / "home"; }
    std::filesystem::path temp() const { return folder_ / "temp"; }

    void write_scenario(const std::string& text) const;
    void write_file(const std::string& name, const std::string& bytes) const;
    bool has_file(const std::string& name) const;
    std::string read_file(const std::string& name) const;

    std::vector<JournalEntry> journal() const;
    std::vector<JournalEntry> journal(const std::string& event) const;
    std::string log_bytes() const { return read_file("mirq-tv-host.log"); }
    HostLog log() const { return parse_host_log(log_bytes()); }

    // Starts the host here with exactly `args` (no block) and waits for its end.
    HostExit run_host(const std::vector<std::u16string>& args,
                      uint32_t timeout_ms = TV_E2E_HOST_TIMEOUT_MS) const;

  private:
    std::filesystem::path folder_;
    std::vector<std::u16string> names_;
    Environment environment_;
};

// A client with a real block and mutex under names unique to the test; the host started by
// it runs in the run folder. Everything is closed and removed when it goes.
class ClientRun {
  public:
    explicit ClientRun(RunFolder& folder, uint32_t block_bytes = TV_BLOCK_SIZE, bool fill_header = true);
    ~ClientRun();
    ClientRun(const ClientRun&) = delete;
    ClientRun& operator=(const ClientRun&) = delete;

    bool created() const { return created_; }
    SharedFrameBlock& block() { return *client.block; }
    bool start(const std::vector<std::u16string>& extra_args = {});
    uint32_t host_pid() const;
    HostExit wait(uint32_t timeout_ms = TV_E2E_HOST_TIMEOUT_MS);

    TvClient client;

  private:
    RunFolder& folder_;
    bool created_ = false;
};

// Polls `condition` every 10 ms until it holds or `timeout_ms` has passed.
bool wait_until(const std::function<bool()>& condition, uint32_t timeout_ms = TV_E2E_HOST_TIMEOUT_MS);

std::u16string u16(const std::string& utf8);

// The 960 x 540 picture the scripted runtime paints with sequence number `seq`.
std::vector<uint8_t> scripted_frame(uint32_t seq);

// Sequence number of the last 960 x 540 view paint with a buffer in `journal`; 0 when none.
uint32_t last_full_view_paint(const std::vector<JournalEntry>& journal);

// The id of a process that has ended and whose handle is closed: it names no process any more
// (an owner that has gone). 0 when the helper process could not be run.
uint32_t ended_process_id();
