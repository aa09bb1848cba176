// What a host's own log says about its run: the reason of its last failure and whether it shut
// down in order. The log is one file per host folder that one host at a time holds (a second
// host of the folder runs without one), and its lines carry no process id; so the library
// watches the log from each start on and gives a session the lines of a run only when they can
// be no other host's:
// - no host held the log at the start, and no other host of this process was started from the
//   folder while this one might still open it;
// - the lines since the start begin with the run's "initializing", every line of the run (up to
//   the next run's "initializing") lies within the host's life on the shared millisecond clock;
// - the log is read only once the host has ended, and only when its end is asked for (the
//   reason, the result of a stop or wait for the host) or before another host of this process
//   starts from the folder: a wait that sees the end (a game's frame) reads nothing;
// - a host writes at most TV_HOST_RUN_MOST bytes in a run, so no more is read: past it the
//   lines are no one run of a host's.
// Anything else is another host's, or cannot be told from another host's: no reason then.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "client_internal.h"

namespace {

constexpr const char16_t* TV_HOST_LOG_NAME = u"mirq-tv-host.log";
constexpr const char* TV_PAGE_ERROR = "MIRQTV_ERROR:";
// One text for a load that failed and for a page that its server refused (a status of 400 or
// more, which the host reports as the failed state alone): the library cannot tell them apart.
constexpr const char* TV_LOAD_FAILED_TEXT = "the page could not be loaded, or its server refused it";
constexpr const char* TV_EMPTY_PAGE_ERROR = "the page reported an error without a reason";
// The host's own lines that say why a run failed: given as they are.
constexpr const char* TV_OWN_FAILURE_LINES[] = {"CEF initialize failed", "no free cache folder",
                                                "no usable cache folder", "render process terminated"};
constexpr const char* TV_LOG_INDENT = "    ";  // a line that continues the message before
constexpr size_t TV_LOG_LINE_MAX = 4096;       // longer than any line the host writes
// The host's line when its run reached the log's bound (8 MiB as formatted, docs/log.md); only
// the shutdown's own few lines follow it. On disk a line end may take a CR more, and each line
// feed inside a message its indent.
constexpr const char* TV_LOG_LIMIT_LINE = "log limit of ";
constexpr uint64_t TV_HOST_RUN_MOST = (uint64_t{8} << 20) * 6 / 5 + 65536;
constexpr const char* TV_LOG_FULL_TEXT = "the host's log reached its limit before the reason was written";

// What the lines of one host's run say.
struct HostRun {
    TvError result = TV_ERROR_NO_OWN_LOG;  // TV_OK: the lines are the host's own
    int os_error = 0;                      // with TV_ERROR_NO_LOG
    std::string reason;                    // of the last failure since the last navigation
    bool load_unexplained = false;         // the last navigation's page loaded with no failure line
    bool orderly = false;                  // the run's last line is "shutdown complete"
    bool log_full = false;                 // the host's log reached its bound in this run
};

}  // namespace

struct HostLogWatch {
    std::u16string folder;  // the host's folder, and its log
    std::u16string path;
    ChildProcess* host = nullptr;  // null until the spawn
    uint64_t start = 0;            // the log's size at the start
    uint32_t start_tick = 0;
    bool own = false;  // no host held the log at the start, and none of this process shares it
    bool ended = false;
    uint32_t end_tick = 0;
    int exit_code = 0;
    bool judged = false;
    HostRun run;
};

namespace {

// Every watch of a host of this process; a watch is judged under this lock, so that a host
// started from the same folder cannot write before the one that ended has been read.
struct Watches {
    std::mutex lock;
    std::vector<HostLogWatch*> all;
};

Watches& watches() {
    static Watches* list = new Watches;  // never destroyed: hosts may end until the process does
    return *list;
}

bool same_folder(const std::u16string& a, const std::u16string& b) {
    if (a == b) return true;
    std::error_code failed;
    return std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), failed) && !failed;
}

// Within the host's life on the clock that the host writes its ticks with, also across its wrap.
bool within_life(uint32_t tick, const HostLogWatch& watch) {
    return static_cast<uint32_t>(tick - watch.start_tick) <=
           static_cast<uint32_t>(watch.end_tick - watch.start_tick);
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// "<tick> <message>" with a tick of decimal digits; false for anything else.
bool split_line(const std::string& line, uint32_t& tick, std::string& message) {
    size_t i = 0;
    uint64_t value = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i < 10)
        value = value * 10 + (line[i++] - '0');
    if (i == 0 || i >= line.size() || line[i] != ' ' || value > 0xFFFFFFFFu) return false;
    tick = static_cast<uint32_t>(value);
    message = line.substr(i + 1);
    return true;
}

// The lines of one run, from `log` read at the watch's start. Throws only when out of memory.
HostRun read_run(std::FILE* log, const HostLogWatch& watch) {
    HostRun run;
    run.result = TV_ERROR_NO_OWN_LOG;
    bool begun = false;
    std::string line, message;
    char chunk[512];
    bool more = true;
    uint64_t read = 0;
    while (more) {
        // One physical line, its end (LF, or the CR LF of the Windows host) taken off.
        line.clear();
        bool ended_line = false;
        while (!ended_line && std::fgets(chunk, sizeof chunk, log) != nullptr) {
            line += chunk;
            if (!line.empty() && line.back() == '\n') ended_line = true;
            if (line.size() > TV_LOG_LINE_MAX) return HostRun{};  // no line of a host's
        }
        read += line.size();
        if (read > TV_HOST_RUN_MOST) return HostRun{};  // more than one run of a host's
        if (!ended_line) {
            more = false;  // the file's end; a last line without its end still counts
            if (line.empty()) break;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (begun && line.compare(0, std::strlen(TV_LOG_INDENT), TV_LOG_INDENT) == 0) continue;
        uint32_t tick = 0;
        if (!split_line(line, tick, message)) return HostRun{};
        if (!begun) {
            // The run begins with its own first line, or the lines are another host's.
            if (message != "initializing" || !within_life(tick, watch)) return HostRun{};
            begun = true;
            run.result = TV_OK;
            continue;
        }
        if (message == "initializing") break;  // the next host's run
        if (!within_life(tick, watch)) return HostRun{};
        run.orderly = message == "shutdown complete";
        if (message == "navigate requested") {
            run.reason.clear();
            run.load_unexplained = false;
        } else if (message == "main frame loaded") {
            run.load_unexplained = run.reason.empty();
        } else if (starts_with(message, TV_PAGE_ERROR)) {
            run.reason = message.substr(std::strlen(TV_PAGE_ERROR));
            if (run.reason.empty()) run.reason = TV_EMPTY_PAGE_ERROR;
        } else if (message == "frame load failed") {
            run.reason = TV_LOAD_FAILED_TEXT;
        } else if (starts_with(message, TV_LOG_LIMIT_LINE)) {
            run.log_full = true;
        } else {
            for (const char* own : TV_OWN_FAILURE_LINES) {
                if (starts_with(message, own)) run.reason = message;
            }
        }
    }
    return run;
}

// Reads what the log says of the watch's host, once it has ended. Under the watches' lock.
void judge(HostLogWatch& watch) {
    HostRun run;
    if (watch.exit_code >= TV_EXIT_NO_LIBRARY && watch.exit_code <= TV_EXIT_NO_MUTEX_OR_OWNER) {
        // These ends come before the host opens its log: the exit code is the whole reason.
        run.result = TV_OK;
    } else if (watch.own) {
        LogHold hold = LogHold::failed;
        uint64_t size = 0;
        std::FILE* log = platform_open_log_to_read(watch.path, watch.start, hold, size);
        if (log == nullptr) {
            // Held by a host that runs now, or no log at all: nothing that is surely this one's.
            if (hold == LogHold::failed) {
                run.result = TV_ERROR_NO_LOG;
                run.os_error = platform_last_error();
            }
        } else {
            struct Closer {
                std::FILE* file;
                ~Closer() { std::fclose(file); }
            } closer{log};
            // A log shorter than at the start was replaced or cut: none of this host's.
            if (size >= watch.start) run = read_run(log, watch);
        }
    }
    watch.run = std::move(run);
    watch.judged = true;
}

// Under the watches' lock. Cheap: nothing is read.
void mark_ended(HostLogWatch& watch, int exit_code) {
    if (watch.ended) return;
    watch.ended = true;
    watch.end_tick = platform_tick_ms();
    watch.exit_code = exit_code;
}

// Under the watches' lock.
void note_end(HostLogWatch& watch, int exit_code) {
    mark_ended(watch, exit_code);
    if (!watch.judged) judge(watch);
}

void forget(Watches& list, HostLogWatch* watch) {
    for (size_t i = 0; i < list.all.size(); ++i) {
        if (list.all[i] == watch) {
            list.all.erase(list.all.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// The session's watch, judged, under the watches' lock. Throws only when out of memory.
HostRun judged_run(TvSession& session) {
    Watches& list = watches();
    std::lock_guard<std::mutex> guard(list.lock);
    HostLogWatch* watch = session.log_watch;
    if (watch == nullptr) return HostRun{};
    note_end(*watch, session.host_exit_code);
    return watch->run;
}

}  // namespace

std::u16string client_host_log_path(const std::u16string& program) {
    std::u16string folder = client_folder_of(program);
    if (!folder.empty() && folder.back() != platform_path_separator() && folder.back() != u'/')
        folder += platform_path_separator();
    return folder + TV_HOST_LOG_NAME;
}

HostLogWatch* client_log_watch_begin(const std::u16string& program) {
    auto watch = std::make_unique<HostLogWatch>();
    watch->folder = client_folder_of(program);
    watch->path = client_host_log_path(program);
    Watches& list = watches();
    std::lock_guard<std::mutex> guard(list.lock);
    list.all.reserve(list.all.size() + 1);
    LogHold hold = LogHold::failed;
    uint64_t size = 0;
    if (std::FILE* log = platform_open_log_to_read(watch->path, 0, hold, size)) std::fclose(log);
    watch->start = size;
    watch->start_tick = platform_tick_ms();
    watch->own = hold == LogHold::free;
    for (HostLogWatch* other : list.all) {
        if (other->host == nullptr || other->judged || !same_folder(other->folder, watch->folder)) continue;
        // The caller holds the hosts' lock, under which hosts may be polled. A host that has
        // ended is read before this one can write to the log.
        int code = 0;
        if (other->ended || platform_child_wait(other->host, 0, &code)) {
            note_end(*other, code);
            continue;
        }
        // It still runs. A log that nobody holds now may go to either host: neither can tell
        // its lines from the other's. One held now is most likely the running host's, and
        // the new host runs without it.
        watch->own = false;
        if (hold == LogHold::free) other->own = false;
    }
    list.all.push_back(watch.get());
    return watch.release();
}

void client_log_watch_attach(TvSession& session, HostLogWatch* watch, ChildProcess* child) noexcept {
    Watches& list = watches();
    std::lock_guard<std::mutex> guard(list.lock);
    watch->host = child;
    session.log_watch = watch;
}

void client_log_watch_abandon(HostLogWatch* watch) noexcept {
    if (watch == nullptr) return;
    Watches& list = watches();
    std::lock_guard<std::mutex> guard(list.lock);
    forget(list, watch);
    delete watch;
}

void client_log_host_ended(ChildProcess* child, int exit_code) noexcept {
    Watches& list = watches();
    std::lock_guard<std::mutex> guard(list.lock);
    for (HostLogWatch* watch : list.all) {
        if (watch->host != child) continue;
        // Its log is read when the end is asked for, off the wait that saw it.
        mark_ended(*watch, exit_code);
        return;
    }
}

void client_log_watch_release(TvSession& session) noexcept {
    if (session.log_watch == nullptr) return;
    Watches& list = watches();
    std::lock_guard<std::mutex> guard(list.lock);
    forget(list, session.log_watch);
    delete session.log_watch;
    session.log_watch = nullptr;
}

bool client_folder_has_running_host(const std::u16string& folder) {
    Watches& list = watches();
    std::lock_guard<std::mutex> guard(list.lock);
    for (const HostLogWatch* watch : list.all) {
        if (!watch->ended && same_folder(watch->folder, folder)) return true;
    }
    return false;
}

TvError client_host_end_result(TvSession& session) {
    if (session.host_exit_code != TV_EXIT_OK) return client_fail(TV_ERROR_HOST_EXIT, false);
    return client_guarded([&] {
        // Wine reports 0 also for a host that a signal killed: only the host's own last line
        // tells an orderly end.
        const HostRun run = judged_run(session);
        if (run.result == TV_ERROR_NO_LOG) {
            client_set_last_os_error(run.os_error);
            return TV_ERROR_NO_LOG;
        }
        if (run.result != TV_OK) return client_fail(run.result, false);
        return run.orderly ? client_ok() : client_fail(TV_ERROR_HOST_KILLED, false);
    });
}

extern "C" {

TvError TV_CALL tv_session_last_reason(TvSession* session, char* text, size_t text_bytes) {
    if (session == nullptr || text == nullptr || text_bytes == 0)
        return client_fail(TV_ERROR_ARGUMENT, false);
    text[0] = '\0';
    if (session->host == nullptr) return client_fail(TV_ERROR_NO_HOST, false);
    return client_guarded([&] {
        // One contract on both targets: the Windows host's log is closed to every reader while
        // it runs, so no target reads it before the end.
        if (!session->host_ended && !client_host_ended_within(session->host, 0, &session->host_exit_code))
            return client_fail(TV_ERROR_HOST_RUNNING, false);
        session->host_ended = true;
        const HostRun run = judged_run(*session);
        if (run.result == TV_ERROR_NO_LOG) {
            client_set_last_os_error(run.os_error);
            return TV_ERROR_NO_LOG;
        }
        if (run.result != TV_OK) return client_fail(run.result, false);
        std::string reason = run.reason;
        // A page that its server refused leaves no line of its own, only the failed state.
        if (reason.empty() && run.load_unexplained && tv_session_state(session) == TV_STATE_FAILED)
            reason = TV_LOAD_FAILED_TEXT;
        // What failed after the log was full was never written.
        if (reason.empty() && run.log_full && tv_session_state(session) == TV_STATE_FAILED)
            reason = TV_LOG_FULL_TEXT;
        const size_t n = reason.size() < text_bytes - 1 ? reason.size() : text_bytes - 1;
        std::memcpy(text, reason.data(), n);
        text[n] = '\0';
        return client_ok();
    });
}

}  // extern "C"
