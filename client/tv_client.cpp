#include "tv_client.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint32_t TV_KILLED_HOST_WAIT_MS = 10000;

void release(TvClient& client) {
    if (client.block != nullptr) platform_mapping_unmap(client.block, client.block_bytes);
    platform_mapping_close(client.mapping);
    platform_mutex_close(client.mutex);
    client.block = nullptr;
    client.mapping = nullptr;
    client.mutex = nullptr;
    client.block_bytes = 0;
}

bool has_header(const TvClient& client) {
    return client.block != nullptr && client.block_bytes >= TV_HEADER_BYTES;
}

}  // namespace

bool tv_client_create(TvClient& client, const std::u16string& mapping_name, const std::u16string& mutex_name,
                      uint32_t block_bytes, bool fill_header) {
    if (fill_header && block_bytes < TV_HEADER_BYTES) return false;
    client.mapping_name = mapping_name;
    client.mutex_name = mutex_name;
    client.mapping = platform_mapping_create(mapping_name, block_bytes);
    void* view = client.mapping ? platform_mapping_map(client.mapping, block_bytes) : nullptr;
    client.mutex = view ? platform_mutex_create_or_open(mutex_name) : nullptr;
    if (client.mutex == nullptr) {
        if (view != nullptr) platform_mapping_unmap(view, block_bytes);
        platform_mapping_close(client.mapping);
        client.mapping = nullptr;
        platform_mapping_remove_name(mapping_name);
        return false;
    }
    client.block = static_cast<SharedFrameBlock*>(view);
    client.block_bytes = block_bytes;
    if (fill_header) {
        SharedFrameBlock& b = *client.block;
        shared_store(b.owner_pid, platform_process_id());
        shared_store(b.width, TV_WIDTH);
        shared_store(b.height, TV_HEIGHT);
        shared_store(b.magic, TV_BLOCK_MAGIC);
    }
    return true;
}

bool tv_client_start_host(TvClient& client, const std::u16string& host_path,
                          const std::vector<std::u16string>& extra_args, const std::u16string& working_folder,
                          const std::vector<std::u16string>* environment) {
    if (client.host != nullptr) return false;
    std::vector<std::u16string> args;
    args.push_back(u"--mapping=" + client.mapping_name);
    args.push_back(u"--mutex=" + client.mutex_name);
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    client.host = platform_spawn(host_path, args, working_folder, environment);
    return client.host != nullptr;
}

void tv_client_request_video(TvClient& client, const char* video, uint32_t start, int32_t lang) {
    if (!has_header(client)) return;
    SharedFrameBlock& b = *client.block;
    char id[TV_VIDEO_BYTES] = {};
    if (video != nullptr) std::strncpy(id, video, TV_VIDEO_BYTES - 1);
    std::memcpy(b.video, id, TV_VIDEO_BYTES);
    shared_store(b.start, start);
    shared_store(b.lang, lang);
    // The release store publishes the fields above before the host can see the new counter.
    shared_store(b.nav_seq, shared_load(b.nav_seq) + 1u);
}

void tv_client_set_volume(TvClient& client, int32_t volume, bool muted) {
    if (!has_header(client)) return;
    shared_store(client.block->volume, volume);
    shared_store(client.block->muted, muted ? 1 : 0);
}

void tv_client_request_stop(TvClient& client) {
    if (has_header(client)) shared_store(client.block->stop, 1);
}

int32_t tv_client_state(const TvClient& client) {
    return has_header(client) ? shared_load(client.block->state) : TV_STATE_IDLE;
}

int32_t tv_client_frames(const TvClient& client) {
    return has_header(client) ? shared_load(client.block->frames) : 0;
}

bool tv_client_read_frame(TvClient& client, uint32_t timeout_ms, int32_t* frames,
                          std::vector<uint8_t>& pixels) {
    if (client.block == nullptr || client.block_bytes < TV_BLOCK_SIZE) return false;
    const LockResult lock = platform_mutex_lock(client.mutex, timeout_ms);
    // After an abandoned wait we hold the mutex all the same, and the pixels are the last
    // frame the ended host stored.
    if (lock != LockResult::acquired && lock != LockResult::abandoned) return false;
    pixels.resize(TV_FRAME_BYTES);
    std::memcpy(pixels.data(), client.block->pixels, TV_FRAME_BYTES);
    if (frames != nullptr) *frames = shared_load(client.block->frames);
    platform_mutex_unlock(client.mutex);
    return true;
}

bool tv_client_wait_host(TvClient& client, uint32_t timeout_ms, int* exit_code) {
    return client.host != nullptr && platform_child_wait(client.host, timeout_ms, exit_code);
}

void tv_client_close(TvClient& client) {
    if (client.host != nullptr) {
        if (!platform_child_wait(client.host, 0, nullptr)) {
            platform_child_kill(client.host);
            platform_child_wait(client.host, TV_KILLED_HOST_WAIT_MS, nullptr);
        }
        platform_child_close(client.host);
        client.host = nullptr;
    }
    release(client);
    platform_mapping_remove_name(client.mapping_name);
    platform_mutex_remove_name(client.mutex_name);
}
