#include "tool_session.h"

#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace {

constexpr uint32_t TV_STOP_WAIT_MS = 30000;

}  // namespace

struct ToolSessionState {
    TvSession* session = nullptr;
    bool host_ended = false;
    int host_exit = -1;
    TvError end_result = TV_OK;  // what tv_session_wait_host said of the end
    // A block opened by name: its owner process, watched so that the end of its host shows.
    uint32_t owner_pid = 0;
    ProcessWatch* owner = nullptr;
    bool owner_ended = false;
};

namespace {

// Every answer of tv_session_wait_host but these comes once the host has ended.
bool says_ended(TvError result) {
    return result != TV_ERROR_TIMEOUT && result != TV_ERROR_NO_HOST && result != TV_ERROR_ARGUMENT;
}

// "what failed: why (OS error N)".
std::string failure(const std::string& what, TvError error) {
    std::string text = what + ": " + tv_error_text(error);
    if (const int os = tv_last_os_error()) text += " (OS error " + std::to_string(os) + ")";
    return text;
}

bool create_and_start(const ToolOptions& options, ToolSession& session, std::string& error) {
    TvSession*& s = session.state->session;
    TvError result = tv_session_create(session.mapping.c_str(), session.mutex.c_str(), &s);
    if (result != TV_OK) {
        error =
            failure("cannot create the block '" + session.mapping + "' and the mutex '" + session.mutex + "'",
                    result);
        return false;
    }
    // Fresh names when someone else had those that tv_make_names gave: the ones to show.
    char block[TV_NAME_BYTES];
    char lock[TV_NAME_BYTES];
    if (tv_session_names(s, block, lock, sizeof block) == TV_OK) {
        session.mapping = block;
        session.mutex = lock;
    }
    tv_session_fill_header(s);
    tv_session_set_volume(s, options.volume, options.muted ? 1 : 0);
    if (options.has_video) tv_session_request_video(s, options.video.c_str(), options.start, options.lang);

    // A null folder: the host runs in its own folder, where it finds its runtime and writes its log.
    result = tv_session_start_host(s, options.host.c_str(), nullptr, 0, nullptr, nullptr);
    if (result == TV_ERROR_NOT_FOUND) {
        // Said as such, so that a typo reads as one and not as a failed start.
        error = "there is no host executable '" + options.host + "'";
        return false;
    }
    if (result != TV_OK) {
        error = failure("cannot start the host '" + options.host + "'", result);
        return false;
    }
    return true;
}

}  // namespace

bool session_begin(const ToolOptions& options, ToolSession& session, std::string& error, bool* not_yet) {
    if (not_yet != nullptr) *not_yet = false;
    session = ToolSession();
    session.state = new ToolSessionState;
    session.started_host = !options.host.empty();
    // Names of this process's own unless given, so that two tools never meet on them.
    char made_block[TV_NAME_BYTES] = "";
    char made_lock[TV_NAME_BYTES] = "";
    if (options.mapping.empty() || options.mutex.empty())
        tv_make_names(nullptr, made_block, made_lock, sizeof made_block);
    session.mapping = !options.mapping.empty() ? options.mapping : made_block;
    session.mutex = !options.mutex.empty() ? options.mutex : made_lock;
    bool ok = false;
    if (session.started_host) {
        ok = create_and_start(options, session, error);
    } else {
        const TvError result =
            tv_session_open(session.mapping.c_str(), session.mutex.c_str(), &session.state->session);
        if (result != TV_OK)
            error = failure(
                "cannot open the block '" + session.mapping + "' and the mutex '" + session.mutex + "'",
                result);
        ok = result == TV_OK;
        if (not_yet != nullptr) *not_yet = result == TV_ERROR_BLOCK || result == TV_ERROR_HEADER;
        if (ok) {
            if (const SharedFrameBlock* block = tv_session_block(session.state->session)) {
                session.state->owner_pid = block->owner_pid;
                session.state->owner = platform_process_watch(block->owner_pid);
                // No such process any more: the block outlived its owner.
                session.state->owner_ended = session.state->owner == nullptr;
            }
        }
    }
    if (!ok) {
        tv_session_close(session.state->session);
        delete session.state;
        session.state = nullptr;
    }
    return ok;
}

int32_t session_state(const ToolSession& session) {
    return session.state != nullptr ? tv_session_state(session.state->session) : TV_STATE_IDLE;
}

int32_t session_frames(const ToolSession& session) {
    return session.state != nullptr ? tv_session_frames(session.state->session) : 0;
}

bool session_read_new_frame(ToolSession& session, uint32_t timeout_ms, std::vector<uint8_t>& pixels,
                            int32_t* frames) {
    // The counter is read without the mutex first, so that polling never holds the mutex for
    // a frame already copied.
    if (session.state == nullptr || tv_session_frames(session.state->session) == *frames) return false;
    pixels.resize(TV_FRAME_BYTES);
    int32_t counted = 0;
    if (tv_session_read_frame(session.state->session, timeout_ms, pixels.data(), pixels.size(), &counted,
                              nullptr) != TV_OK)
        return false;
    *frames = counted;
    return true;
}

std::string session_last_reason(ToolSession& session) {
    // Read once the host has ended: while it runs its log is its own alone.
    if (session.state == nullptr || !session.started_host || !session.state->host_ended) return {};
    char text[1100] = {};
    return tv_session_last_reason(session.state->session, text, sizeof text) == TV_OK ? text : "";
}

bool session_host_ended(ToolSession& session, int* exit_code) {
    if (session.state == nullptr || !session.started_host) return false;
    ToolSessionState& s = *session.state;
    if (!s.host_ended) {
        int code = -1;
        const TvError result = tv_session_wait_host(s.session, 0, &code);
        if (says_ended(result)) {
            s.host_ended = true;
            s.host_exit = code;
            s.end_result = result;
        }
    }
    if (s.host_ended && exit_code != nullptr) *exit_code = s.host_exit;
    return s.host_ended;
}

bool session_owner_ended(ToolSession& session, uint32_t* owner_pid) {
    if (session.state == nullptr || session.started_host) return false;
    ToolSessionState& s = *session.state;
    if (!s.owner_ended && s.owner != nullptr) s.owner_ended = platform_process_ended(s.owner);
    if (owner_pid != nullptr) *owner_pid = s.owner_pid;
    return s.owner_ended;
}

bool session_stop_host(ToolSession& session) {
    if (session.state == nullptr || !session.started_host) return false;
    ToolSessionState& s = *session.state;
    if (!s.host_ended) {
        int code = -1;
        const TvError stopped = tv_session_stop_host(s.session, TV_STOP_WAIT_MS, &code);
        if (says_ended(stopped)) {
            s.host_ended = true;
            s.host_exit = code;
            s.end_result = stopped;
        }
    }
    return s.host_ended;
}

int session_end(ToolSession& session, std::string& report) {
    if (session.state == nullptr) return -1;
    ToolSessionState& s = *session.state;
    int result = -1;
    report.clear();
    if (session.started_host) {
        session_stop_host(session);
        // An exit code 0 is called orderly only where the host's own log shows it.
        const char* how = s.end_result == TV_OK                ? "ran and shut down in order"
                          : s.end_result == TV_ERROR_HOST_EXIT ? tv_exit_code_text(s.host_exit)
                                                               : tv_error_text(s.end_result);
        report = s.host_ended ? "host exit code " + std::to_string(s.host_exit) + " (" + how + ")"
                              : "the host did not end within 30 s after the stop request: killed";
        result = s.host_ended ? s.host_exit : -1;
    }
    tv_session_close(s.session);
    platform_process_watch_close(s.owner);
    if (session.started_host) {
        // The host keeps its browser cache in a folder named after its owner, this process, and
        // never removes it; the close of this process's last session has removed it with its
        // host gone. What stayed is said.
        const TvError cleaned = tv_remove_own_cache_folder(nullptr);
        if (cleaned != TV_OK) report += "; " + failure("the browser cache folder stays", cleaned);
    }
    delete session.state;
    session.state = nullptr;
    return result;
}
