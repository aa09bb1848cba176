/*
 * Sets up a separate folder for a test, runs the host in it, and turns the files left there into
 * values a test can compare. RunFolder copies in the host and the chosen runtime, prepares the
 * environment and hands out names for shared objects; ClientRun takes its block and mutex names
 * from it and starts the host there. Afterwards the journal is split into entries and the host's
 * log into messages. ClientRun keeps a reference to its RunFolder, so the folder must outlive it.
 */
#include "support_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "../../runtimes/scripted/paint_pattern.h"
#include "diag/log.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// Undoes backslash escapes: \t, \n and \r become control characters and \x41 becomes A, its two
// digits having to be hexadecimal. Any other escaped character stands for itself, so a doubled
// backslash gives one; a lone backslash at the end is kept.
std::string unescape_field(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char e = text[++i];
        if (e == 't') {
            out += '\t';
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 'r') {
            out += '\r';
        } else if (e == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += e;
        }
    }
    return out;
}

// Keeps empty parts, so N separators give N + 1 parts and field positions do not shift: "a,,b"
// split at commas gives "a", "" and "b", and an empty line gives one empty part.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(separator, start);
        parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::atomic<unsigned> name_counter{0};

}  // namespace

const std::string& JournalEntry::field(size_t i) const {
    // Static because a reference to it is returned and must stay valid after the call.
    static const std::string empty;
    return i < fields.size() ? fields[i] : empty;
}

std::vector<JournalEntry> parse_journal(const std::string& text) {
    std::vector<JournalEntry> entries;
    for (const std::string& line : split(text, '\n')) {
        if (line.empty()) continue;
        // Splits before unescaping, so a tab written as \t inside a field does not cut it in two.
        // The line "1200, 77, on_paint, 5, 0", with tabs for the commas, gives ms 1200, pid 77,
        // event on_paint and the fields "5" and "0". Lines with fewer than three parts are
        // skipped.
        std::vector<std::string> parts = split(line, '\t');
        if (parts.size() < 3) continue;
        JournalEntry entry;
        entry.ms = std::stoull(parts[0]);
        entry.pid = static_cast<uint32_t>(std::stoul(parts[1]));
        entry.event = parts[2];
        for (size_t i = 3; i < parts.size(); ++i) entry.fields.push_back(unescape_field(parts[i]));
        entries.push_back(entry);
    }
    return entries;
}

const char* host_log_line_end() {
#if defined(_WIN32)
    return "\r\n";
#else
    return "\n";
#endif
}

HostLog parse_host_log(const std::string& bytes) {
    HostLog log;
    const std::string end = host_log_line_end();
    size_t pos = 0;
    int number = 0;
    // Only the first call sets `problem`; later ones find `well_formed` already false.
    auto bad = [&](const std::string& why) {
        if (log.well_formed) log.problem = "line " + std::to_string(number) + ": " + why;
        log.well_formed = false;
    };
    while (pos < bytes.size()) {
        ++number;
        size_t stop = bytes.find(end, pos);
        std::string line = bytes.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos);
        if (stop == std::string::npos) {
            bad("no line end");
            pos = bytes.size();
        } else {
            pos = stop + end.size();
        }
        if (end == "\n" && line.find('\r') != std::string::npos) bad("carriage return: " + line);
        if (end == "\r\n" && line.find('\n') != std::string::npos) bad("bare line feed: " + line);
        const std::string indent = TV_LOG_CONTINUATION;
        // An indented line belongs to the message before it: the indent is dropped and the rest
        // joined on after a line feed. With no message before it, the line is reported and its
        // text is not kept.
        if (line.rfind(indent, 0) == 0) {
            // A line feed inside the message before.
            if (log.messages.empty()) bad("a continuation first: " + line);
            if (!log.messages.empty()) log.messages.back().append("\n").append(line, indent.size());
            continue;
        }
        size_t space = line.find(' ');
        // With no space in the line, `tick` is the whole line. "0 started" passes, while "007
        // started" fails for its leading zeros. A line that fails is still added to the messages,
        // so a test can see its text as well as the problem.
        std::string tick = line.substr(0, space);
        bool digits = !tick.empty() && tick.find_first_not_of("0123456789") == std::string::npos;
        if (space == std::string::npos || !digits || (tick.size() > 1 && tick[0] == '0'))
            bad("no tick: " + line);
        log.messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return log;
}

std::u16string u16(const std::string& utf8) {
    return utf8_to_utf16(utf8);
}

std::vector<uint8_t> scripted_frame(uint32_t seq) {
    std::vector<uint8_t> frame(TV_FRAME_BYTES);
    scripted_paint_fill(seq, TV_WIDTH, TV_HEIGHT, frame.data());
    return frame;
}

// Field 0 is the sequence number, field 1 must be "0", fields 2 and 3 are the size and field 4
// must be "buffer". Each match overwrites the one before, so the last in journal order wins, even
// if its number is lower.
uint32_t last_full_view_paint(const std::vector<JournalEntry>& journal) {
    uint32_t seq = 0;
    for (const JournalEntry& e : journal)
        if (e.event == "on_paint" && e.field(1) == "0" && e.field(2) == "960" && e.field(3) == "540" &&
            e.field(4) == "buffer")
            seq = static_cast<uint32_t>(std::stoul(e.field(0)));
    return seq;
}

uint32_t ended_process_id() {
    ChildProcess* child = platform_spawn(test_helper_path().u16string(), {u"exit", u"0"}, u"");
    if (child == nullptr) return 0;
    const bool ended = platform_child_wait(child, TV_E2E_HOST_TIMEOUT_MS, nullptr);
    // Read while the child is still open, since closing it gives up the handle; a child that did
    // not end in time gives 0.
    const uint32_t pid = ended ? platform_child_pid(child) : 0;
    platform_child_close(child);
    return pid;
}

// The condition is tested before the deadline, so it is tried at least once even with a timeout of
// 0, and once more after the last sleep.
bool wait_until(const std::function<bool()>& condition, uint32_t timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        platform_sleep_ms(10);
    }
}

// ---- RunFolder ---------------------------------------------------------------------------------------

RunFolder::RunFolder(Runtime runtime) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string label = test != nullptr ? std::string(test->name()) : std::string("run");
    for (char& c : label)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path base = fs::temp_directory_path();
    folder_ =
        base / ("tv-e2e-" + std::to_string(platform_process_id()) + "-" + std::to_string(name_counter++) +
                "-" + std::to_string(stamp % 1000000) + "-" + label.substr(0, 40));
    fs::create_directories(folder_);
    // Needs the folder to exist already. The paths built from here on, those in the environment
    // included, then hold no symbolic links or relative parts.
    folder_ = fs::canonical(folder_);
    fs::create_directory(home());
    fs::create_directory(temp());
    // Private whatever the umask: a temporary folder that others may write to is no place for
    // the host's one-off folder.
    fs::permissions(temp(), fs::perms::owner_all);
    environment_ = fresh_machine_environment(home(), temp());
    fs::copy_file(host_executable_path(), host_path(), fs::copy_options::overwrite_existing);
    if (runtime != Runtime::none) {
        fs::path library =
            scripted_runtime_path(runtime == Runtime::scripted ? "scripted" : "scripted-no-request-create");
        fs::copy_file(library, folder_ / library.filename(), fs::copy_options::overwrite_existing);
    }
}

RunFolder::~RunFolder() {
    // Done before the failure check, so a failed test keeps its files but not its mapping and
    // mutex names.
    for (const std::u16string& name : names_) {
        platform_mapping_remove_name(name);
        platform_mutex_remove_name(name);
    }
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "run folder kept: %s\n", folder_.string().c_str());
        return;
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path RunFolder::host_path() const {
    return folder_ / host_executable_path().filename();
}

std::string RunFolder::folder_text() const {
    std::string text = folder_.string();
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

std::u16string RunFolder::unique_name(const char* what) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::u16string name = u16("tv-e2e-" + std::string(what) + "-" + std::to_string(platform_process_id()) +
                              "-" + std::to_string(name_counter++) + "-" + std::to_string(stamp % 100000000));
    names_.push_back(name);
    return name;
}

void RunFolder::write_scenario(const std::string& text) const {
    write_file("scenario.txt", text);
}

void RunFolder::write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool RunFolder::has_file(const std::string& name) const {
    return fs::exists(folder_ / name);
}

// A file that cannot be opened reads as an empty string, so a missing journal gives no entries;
// use has_file to tell missing from empty.
std::string RunFolder::read_file(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<JournalEntry> RunFolder::journal() const {
    return parse_journal(read_file("journal.txt"));
}

std::vector<JournalEntry> RunFolder::journal(const std::string& event) const {
    std::vector<JournalEntry> selected;
    for (JournalEntry& entry : journal())
        if (entry.event == event) selected.push_back(std::move(entry));
    return selected;
}

HostExit RunFolder::run_host(const std::vector<std::u16string>& args, uint32_t timeout_ms) const {
    HostExit result;
    ChildProcess* host = platform_spawn(host_path().u16string(), args, folder_.u16string(), &environment_);
    if (host == nullptr) return result;
    result.ended = platform_child_wait(host, timeout_ms, &result.code);
    if (!result.ended) {
        // The second wait gives the killed host up to ten seconds to go, so that it is less likely
        // to hold files when the folder is removed. `ended` stays false, as it does when the host
        // could not be started.
        platform_child_kill(host);
        platform_child_wait(host, 10000, nullptr);
    }
    platform_child_close(host);
    return result;
}

// ---- ClientRun ---------------------------------------------------------------------------------------

ClientRun::ClientRun(RunFolder& folder, uint32_t block_bytes, bool fill_header) : folder_(folder) {
    // The folder records both names and removes them in its own destructor, after this client has
    // been closed.
    std::u16string mapping = folder.unique_name("block");
    std::u16string mutex = folder.unique_name("mutex");
    created_ = tv_client_create(client, mapping, mutex, block_bytes, fill_header);
}

ClientRun::~ClientRun() {
    tv_client_close(client);
}

bool ClientRun::start(const std::vector<std::u16string>& extra_args) {
    return tv_client_start_host(client, folder_.host_path().u16string(), extra_args,
                                folder_.path().u16string(), &folder_.environment());
}

uint32_t ClientRun::host_pid() const {
    return tv_client_host_pid(client);
}

HostExit ClientRun::wait(uint32_t timeout_ms) {
    HostExit result;
    result.ended = tv_client_wait_host(client, timeout_ms, &result.code);
    return result;
}
