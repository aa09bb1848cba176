#include "tool_session.h"

#include <cstring>
#include <filesystem>

#include "host/frame_block.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "tv_client.h"

namespace {

constexpr uint32_t TV_STOP_WAIT_MS = 30000;

}  // namespace

struct ToolSessionState {
    TvClient client;
    // Opened by name: what the viewer holds of a block someone else made.
    NamedMapping* mapping = nullptr;
    SharedFrameBlock* block = nullptr;
    NamedMutex* mutex = nullptr;
    bool host_ended = false;
    int host_exit = -1;
};

namespace {

SharedFrameBlock* block_of(const ToolSession& session) {
    if (session.state == nullptr) return nullptr;
    return session.started_host ? session.state->client.block : session.state->block;
}

NamedMutex* mutex_of(const ToolSession& session) {
    return session.started_host ? session.state->client.mutex : session.state->mutex;
}

void release_opened(ToolSessionState& s) {
    if (s.block != nullptr) platform_mapping_unmap(s.block, TV_BLOCK_SIZE);
    platform_mapping_close(s.mapping);
    platform_mutex_close(s.mutex);
    s.block = nullptr;
    s.mapping = nullptr;
    s.mutex = nullptr;
}

bool open_existing(const ToolOptions& options, ToolSession& session, std::string& error) {
    ToolSessionState& s = *session.state;
    s.mapping = platform_mapping_open(utf8_to_utf16(options.mapping));
    if (s.mapping == nullptr) {
        error = "there is no block named '" + options.mapping + "'";
        return false;
    }
    if (platform_mapping_size(s.mapping) < TV_BLOCK_SIZE) {
        error =
            "the block '" + options.mapping + "' is smaller than " + std::to_string(TV_BLOCK_SIZE) + " bytes";
        release_opened(s);
        return false;
    }
    s.block = static_cast<SharedFrameBlock*>(platform_mapping_map(s.mapping, TV_BLOCK_SIZE));
    if (s.block == nullptr ||
        !(shared_load(s.block->magic) == TV_BLOCK_MAGIC && shared_load(s.block->width) == TV_WIDTH &&
          shared_load(s.block->height) == TV_HEIGHT)) {
        error = "the block '" + options.mapping + "' " +
                (s.block == nullptr ? "cannot be mapped" : "lacks the magic MQTV or the size 960 x 540");
        release_opened(s);
        return false;
    }
    s.mutex = platform_mutex_create_or_open(utf8_to_utf16(options.mutex));
    if (s.mutex == nullptr) {
        error = "cannot open the mutex '" + options.mutex + "'";
        release_opened(s);
        return false;
    }
    return true;
}

bool create_and_start(const ToolOptions& options, ToolSession& session, std::string& error) {
    TvClient& client = session.state->client;
    if (!tv_client_create(client, utf8_to_utf16(session.mapping), utf8_to_utf16(session.mutex))) {
        error = "cannot create the block '" + session.mapping + "' and the mutex '" + session.mutex + "'";
        tv_client_close(client);
        return false;
    }
    tv_client_set_volume(client, options.volume, options.muted);
    if (options.has_video)
        tv_client_request_video(client, options.video.c_str(), options.start, options.lang);

    std::error_code failed;
    const std::filesystem::path host =
        std::filesystem::absolute(std::filesystem::path(utf8_to_utf16(options.host)), failed);
    if (failed || !std::filesystem::is_regular_file(host, failed)) {
        error = "there is no host executable '" + options.host + "'";
        tv_client_close(client);
        return false;
    }
    if (!tv_client_start_host(client, host.u16string(), {}, host.parent_path().u16string())) {
        error = "cannot start the host '" + options.host + "'";
        tv_client_close(client);
        return false;
    }
    return true;
}

}  // namespace

bool session_begin(const ToolOptions& options, ToolSession& session, std::string& error) {
    session = ToolSession();
    session.state = new ToolSessionState;
    session.started_host = !options.host.empty();
    const std::string pid = std::to_string(platform_process_id());
    session.mapping = !options.mapping.empty() ? options.mapping : "mirq-tv-block-" + pid;
    session.mutex = !options.mutex.empty() ? options.mutex : "mirq-tv-mutex-" + pid;
    const bool ok = session.started_host ? create_and_start(options, session, error)
                                         : open_existing(options, session, error);
    if (!ok) {
        delete session.state;
        session.state = nullptr;
    }
    return ok;
}

int32_t session_state(const ToolSession& session) {
    const SharedFrameBlock* block = block_of(session);
    return block != nullptr ? shared_load(block->state) : TV_STATE_IDLE;
}

int32_t session_frames(const ToolSession& session) {
    const SharedFrameBlock* block = block_of(session);
    return block != nullptr ? shared_load(block->frames) : 0;
}

bool session_read_new_frame(ToolSession& session, uint32_t timeout_ms, std::vector<uint8_t>& pixels,
                            int32_t* frames) {
    SharedFrameBlock* block = block_of(session);
    if (block == nullptr || shared_load(block->frames) == *frames) return false;
    const LockResult lock = platform_mutex_lock(mutex_of(session), timeout_ms);
    if (lock != LockResult::acquired && lock != LockResult::abandoned) return false;
    pixels.resize(TV_FRAME_BYTES);
    std::memcpy(pixels.data(), block->pixels, TV_FRAME_BYTES);
    *frames = shared_load(block->frames);
    platform_mutex_unlock(mutex_of(session));
    return true;
}

bool session_host_ended(ToolSession& session, int* exit_code) {
    if (session.state == nullptr || !session.started_host) return false;
    ToolSessionState& s = *session.state;
    if (!s.host_ended) s.host_ended = tv_client_wait_host(s.client, 0, &s.host_exit);
    if (s.host_ended && exit_code != nullptr) *exit_code = s.host_exit;
    return s.host_ended;
}

int session_end(ToolSession& session, std::string& report) {
    if (session.state == nullptr) return -1;
    ToolSessionState& s = *session.state;
    int result = -1;
    if (session.started_host) {
        if (!s.host_ended) {
            tv_client_request_stop(s.client);
            s.host_ended = tv_client_wait_host(s.client, TV_STOP_WAIT_MS, &s.host_exit);
        }
        report = s.host_ended ? "host exit code " + std::to_string(s.host_exit)
                              : "the host did not end within 30 s after the stop request; killed";
        result = s.host_ended ? s.host_exit : -1;
        tv_client_close(s.client);
    } else {
        release_opened(s);
    }
    delete session.state;
    session.state = nullptr;
    return result;
}
