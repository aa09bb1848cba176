/*
 * Wraps each step of the C client library for a TvClient: arguments go from UTF-16 to UTF-8, the
 * library call runs, and its TvError becomes a bool or is kept in last_error. tv_client_create
 * must succeed first, since the other calls work on the session it stores. tv_client_close ends
 * that session and empties the handles, after which the same TvClient can be created again.
 */
#include "tv_client.h"

#include "platform/platform.h"
#include "platform/utf.h"

namespace {

// Success does not clear last_error, so after a good call it may still hold an older failure; a
// caller that wants to test it afterwards must set it to TV_OK beforehand.
bool check(TvClient& client, TvError error) {
    if (error != TV_OK) client.last_error = error;
    return error == TV_OK;
}

}  // namespace

bool tv_client_create(TvClient& client, const std::u16string& mapping_name, const std::u16string& mutex_name,
                      uint32_t block_bytes, bool fill_header) {
    // An open client is refused, because storing a second session would lose the only pointers to
    // the first one and its mutex.
    if (client.session != nullptr) return check(client, TV_ERROR_ARGUMENT);
    if (block_bytes == 0 || (fill_header && block_bytes < TV_HEADER_BYTES))
        return check(client, TV_ERROR_ARGUMENT);
    TvSession* session = nullptr;
    const std::string mapping = utf16_to_utf8(mapping_name);
    const std::string mutex = utf16_to_utf8(mutex_name);
    const TvError created =
        block_bytes == TV_BLOCK_SIZE
            ? tv_session_create(mapping.c_str(), mutex.c_str(), &session)
            : tv_session_create_for_test(mapping.c_str(), mutex.c_str(), block_bytes, &session);
    if (!check(client, created)) return false;
    if (fill_header && !check(client, tv_session_fill_header(session))) {
        // The session is still only a local here, so each failing path has to close it itself:
        // tv_client_close would not find it.
        tv_session_close(session);
        return false;
    }
    // The session's names: fresh ones when someone else had those that tv_make_names gave.
    char session_mapping[TV_NAME_BYTES];
    char session_mutex[TV_NAME_BYTES];
    // One size is passed for both buffers, so they must stay equally long.
    if (!check(client, tv_session_names(session, session_mapping, session_mutex, sizeof session_mapping))) {
        tv_session_close(session);
        return false;
    }
    client.mutex = platform_mutex_create_or_open(utf8_to_utf16(session_mutex));
    if (client.mutex == nullptr) {
        tv_session_close(session);
        return check(client, TV_ERROR_MUTEX);
    }
    // Stored only once nothing can fail any more: a failed create leaves session null and can be
    // tried again.
    client.session = session;
    client.mapping_name = utf8_to_utf16(session_mapping);
    client.mutex_name = utf8_to_utf16(session_mutex);
    client.block = tv_session_block(session);
    client.block_bytes = tv_session_block_bytes(session);
    return true;
}

bool tv_client_start_host(TvClient& client, const std::u16string& host_path,
                          const std::vector<std::u16string>& extra_args, const std::u16string& working_folder,
                          const std::vector<std::u16string>* environment) {
    std::vector<std::string> strings;
    for (const std::u16string& arg : extra_args) strings.push_back(utf16_to_utf8(arg));
    std::vector<const char*> args;
    // A second pass, after `strings` has stopped growing: a reallocation moves the strings, and
    // pointers taken earlier could dangle.
    for (const std::string& arg : strings) args.push_back(arg.c_str());
    std::vector<std::string> entries;
    std::vector<const char*> env;
    if (environment != nullptr) {
        for (const std::u16string& entry : *environment) entries.push_back(utf16_to_utf8(entry));
        for (const std::string& entry : entries) env.push_back(entry.c_str());
        // The null ends the list, as no count is passed. An empty environment thus gives a list
        // holding just this null, which differs from passing no list.
        env.push_back(nullptr);
    }
    const std::string path = utf16_to_utf8(host_path);
    const std::string folder = utf16_to_utf8(working_folder);
    return check(client, tv_session_start_host(client.session, path.c_str(), args.data(), args.size(),
                                               working_folder.empty() ? nullptr : folder.c_str(),
                                               environment != nullptr ? env.data() : nullptr));
}

uint32_t tv_client_host_pid(const TvClient& client) {
    return tv_session_host_pid(client.session);
}

void tv_client_request_video(TvClient& client, const char* video, uint32_t start, int32_t lang) {
    // The result is dropped, so a failure shows only in last_error.
    check(client, tv_session_request_video(client.session, video, start, lang));
}

void tv_client_set_volume(TvClient& client, int32_t volume, bool muted) {
    check(client, tv_session_set_volume(client.session, volume, muted ? 1 : 0));
}

void tv_client_request_stop(TvClient& client) {
    check(client, tv_session_request_stop(client.session));
}

int32_t tv_client_state(const TvClient& client) {
    return tv_session_state(client.session);
}

int32_t tv_client_frames(const TvClient& client) {
    return tv_session_frames(client.session);
}

bool tv_client_read_frame(TvClient& client, uint32_t timeout_ms, int32_t* frames,
                          std::vector<uint8_t>& pixels) {
    if (client.session == nullptr || client.block_bytes < TV_BLOCK_SIZE)
        return check(client, TV_ERROR_SMALL_BLOCK);
    // Sized before the read, so the vector has this length even when the read then fails.
    pixels.resize(TV_FRAME_BYTES);
    return check(client, tv_session_read_frame(client.session, timeout_ms, pixels.data(), pixels.size(),
                                               frames, nullptr));
}

bool tv_client_wait_host(TvClient& client, uint32_t timeout_ms, int* exit_code) {
    const TvError error = tv_session_wait_host(client.session, timeout_ms, exit_code);
    // Called only to record the error. With TV_ERROR_HOST_EXIT, for example, last_error is set and
    // the function still returns true, because the host has ended.
    check(client, error);
    // Every other answer comes once the host has ended, with its exit code; some also say
    // that its end was not (or cannot be told to be) orderly.
    return error != TV_ERROR_TIMEOUT && error != TV_ERROR_NO_HOST && error != TV_ERROR_ARGUMENT;
}

void tv_client_close(TvClient& client) {
    platform_mutex_close(client.mutex);
    client.mutex = nullptr;
    tv_session_close(client.session);
    // The names and last_error are left as they were, so they can still be read after the close.
    client.session = nullptr;
    client.block = nullptr;
    client.block_bytes = 0;
}
