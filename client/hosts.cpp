// Starting the host and knowing when it ended: every host this process started through the
// library is listed, so that one that outlives its session is still reaped.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "client_internal.h"
#include "platform/utf.h"

namespace {

constexpr uint32_t TV_KILLED_HOST_WAIT_MS = 10000;
constexpr uint32_t TV_WAIT_SLICE_MS = 10;  // the longest the hosts' lock is held by one wait
// The OS's "no such file" number, the same on both targets (ENOENT, ERROR_FILE_NOT_FOUND).
constexpr int TV_OS_FILE_NOT_FOUND = 2;

// Every host this process started through the library that is not known to have ended. A host
// that outlives its session (it could not be killed in time) stays here, owned by the list,
// until a later start finds it ended and closes it. The lock serialises every wait on a listed
// host, since a wait may reap it.
struct Hosts {
    std::mutex lock;
    std::vector<ChildProcess*> running;
    std::vector<ChildProcess*> orphans;
};

Hosts& hosts() {
    static Hosts* list = new Hosts;  // never destroyed: hosts may be polled until the process ends
    return *list;
}

void forget_running(Hosts& list, ChildProcess* child) {
    list.running.erase(std::remove(list.running.begin(), list.running.end(), child), list.running.end());
}

// Closes the handles of orphaned hosts that have ended since; called with the list's lock held.
void reap_orphans(Hosts& list) {
    for (size_t i = 0; i < list.orphans.size();) {
        ChildProcess* child = list.orphans[i];
        if (!platform_child_wait(child, 0, nullptr)) {
            ++i;
            continue;
        }
        forget_running(list, child);
        list.orphans.erase(list.orphans.begin() + static_cast<std::ptrdiff_t>(i));
        platform_child_close(child);
    }
}

// Under the list's lock, since a wait may reap the host. Its log is read once it has ended.
bool ended_within(ChildProcess* child, uint32_t wait_ms, int* exit_code) {
    Hosts& list = hosts();
    int code = 0;
    {
        std::lock_guard<std::mutex> guard(list.lock);
        if (!platform_child_wait(child, wait_ms, &code)) return false;
        forget_running(list, child);
    }
    client_log_host_ended(child, code);
    if (exit_code != nullptr) *exit_code = code;
    return true;
}

// Waits up to `timeout_ms` in short slices, so that other threads' polls are never held up long.
bool wait_for_end(ChildProcess* child, uint32_t timeout_ms, int* exit_code) {
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        const uint64_t waited_ms = static_cast<uint64_t>(waited.count());
        const uint32_t left = waited_ms >= timeout_ms ? 0 : static_cast<uint32_t>(timeout_ms - waited_ms);
        if (ended_within(child, std::min(left, TV_WAIT_SLICE_MS), exit_code)) return true;
        if (left == 0) return false;
    }
}

std::u16string absolute_path(const std::u16string& path) {
    if (platform_path_is_absolute(path)) return path;
    std::u16string folder = platform_current_folder();
    if (folder.empty()) return path;
    if (folder.back() != platform_path_separator() && folder.back() != u'/')
        folder += platform_path_separator();
    return folder + path;
}

}  // namespace

bool client_host_ended_within(ChildProcess* child, uint32_t wait_ms, int* exit_code) {
    return ended_within(child, wait_ms, exit_code);
}

std::u16string client_folder_of(const std::u16string& path) {
    const size_t end = path.find_last_of(platform_path_separator() == u'\\' ? u"\\/" : u"/");
    if (end == std::u16string::npos) return {};
    // A root keeps its separator: "/" and "C:\", never "" or the drive's current folder "C:".
    const bool root = end == 0 || path[end - 1] == u':';
    return path.substr(0, root ? end + 1 : end);
}

void client_release_host(TvSession& session) {
    if (session.host != nullptr) {
        bool ended = session.host_ended || ended_within(session.host, 0, nullptr);
        if (!ended) {
            {
                std::lock_guard<std::mutex> guard(hosts().lock);
                platform_child_kill(session.host);
            }
            ended = wait_for_end(session.host, TV_KILLED_HOST_WAIT_MS, nullptr);
        }
        if (ended) {
            client_log_watch_release(session);
            platform_child_close(session.host);
        } else {
            // It still runs: the list keeps its handle until a later start finds it ended.
            client_log_watch_release(session);
            std::lock_guard<std::mutex> guard(hosts().lock);
            try {
                hosts().orphans.push_back(session.host);
            } catch (...) {
                // Out of memory: the handle is lost, the host runs on.
            }
        }
        session.host = nullptr;
    }
}

extern "C" {

TvError TV_CALL tv_session_start_host(TvSession* session, const char* host_path,
                                      const char* const* extra_args, size_t extra_count,
                                      const char* working_folder, const char* const* environment) {
    if (session == nullptr || host_path == nullptr || host_path[0] == '\0')
        return client_fail(TV_ERROR_ARGUMENT, false);
    if (extra_count > 0 && extra_args == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    for (size_t i = 0; i < extra_count; ++i) {
        if (extra_args[i] == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    }
    return client_guarded([&] {
        if (session->host != nullptr) {
            if (!session->host_ended && !ended_within(session->host, 0, &session->host_exit_code)) {
                return client_fail(TV_ERROR_HOST_RUNNING, false);
            }
            client_log_watch_release(*session);
            platform_child_close(session->host);
            session->host = nullptr;
        }
        session->host_ended = false;
        session->host_end_reported = false;
        session->host_exit_code = 0;
        std::vector<std::u16string> args;
        std::vector<std::u16string> entries;
        const std::u16string program = absolute_path(utf8_to_utf16(host_path));
        const std::u16string folder =
            working_folder != nullptr ? utf8_to_utf16(working_folder) : client_folder_of(program);
        // Checked here so that both targets say the same: Windows would name the missing folder's
        // error for a missing program, and Linux would fail only in the child.
        std::error_code failed;
        if (!std::filesystem::is_regular_file(std::filesystem::path(program), failed) ||
            (!folder.empty() && !std::filesystem::is_directory(std::filesystem::path(folder), failed))) {
            client_set_last_os_error(TV_OS_FILE_NOT_FOUND);
            return TV_ERROR_NOT_FOUND;
        }
        // A host of a host folder runs only from the folder that was laid out, never from one
        // that another user swapped in since.
        if (client_host_folder_start_check(program) != TV_OK)
            return client_fail(TV_ERROR_UNSAFE_FOLDER, false);
        args.push_back(u"--mapping=" + session->mapping_name);
        args.push_back(u"--mutex=" + session->mutex_name);
        for (size_t i = 0; i < extra_count; ++i) args.push_back(utf8_to_utf16(extra_args[i]));
        for (size_t i = 0; environment != nullptr && environment[i] != nullptr; ++i) {
            entries.push_back(utf8_to_utf16(environment[i]));
        }
        client_cache_folders_before_host_start();
        // A stop left from the last host would end this one at once, and its last state is not
        // this host's; what the game asked for (video, volume) stays for the new host.
        auto clear = [&] {
            client_store(session->block->stop, 0);
            client_store(session->block->state, static_cast<int32_t>(TV_STATE_IDLE));
        };
        if (client_has_header(session) && client_access(session, clear)) session->seen_state = TV_STATE_IDLE;
        Hosts& list = hosts();
        std::lock_guard<std::mutex> guard(list.lock);
        reap_orphans(list);
        list.running.reserve(list.running.size() + 1);  // no allocation after the spawn
        // The host makes its own folder its working folder and logs there: its lines are what
        // the log gains from here on, as far as they can be told from other hosts' lines.
        HostLogWatch* watch = client_log_watch_begin(program);
        ChildProcess* child =
            platform_spawn(program, args, folder, environment != nullptr ? &entries : nullptr);
        if (child == nullptr) {
            const TvError error = client_fail(TV_ERROR_SPAWN, true);
            client_log_watch_abandon(watch);
            return error;
        }
        list.running.push_back(child);
        session->host = child;
        client_log_watch_attach(*session, watch, child);
        return client_ok();
    });
}

uint32_t TV_CALL tv_session_host_pid(const TvSession* session) {
    return session != nullptr && session->host != nullptr ? platform_child_pid(session->host) : 0;
}

}  // extern "C"
