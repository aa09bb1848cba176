// The C client library over the platform layer. Every entry point catches nothing because
// nothing below it throws except allocation, which is turned into TV_ERROR_MEMORY at the
// few places that allocate.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "client_internal.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"

#ifndef TV_VERSION_STRING
#error "TV_VERSION_STRING comes from the project's version"
#endif

struct TvSession {
    std::u16string mapping_name;
    std::u16string mutex_name;
    NamedMapping* mapping = nullptr;
    SharedFrameBlock* block = nullptr;  // mapped view of `bytes` bytes
    uint32_t bytes = 0;
    NamedMutex* mutex = nullptr;
    bool owns_names = false;  // made by tv_session_create: removed again on Linux
    ChildProcess* host = nullptr;
    bool host_ended = false;
    int host_exit_code = 0;
    int32_t last_frames = 0;
};

namespace {

constexpr uint32_t TV_KILLED_HOST_WAIT_MS = 10000;
constexpr uint32_t TV_WAIT_SLICE_MS = 10;  // the longest the hosts' lock is held by one wait

thread_local int last_os_error = 0;

// Every host this process started through the library that is not known to have ended, so that
// the cache folder they share is never removed under them. A host that outlives its session (it
// could not be killed in time) stays here, owned by the list. The lock also serialises every
// wait on a listed host, since a wait may reap it.
struct Hosts {
    std::mutex lock;
    std::vector<ChildProcess*> running;
    std::vector<ChildProcess*> orphans;
};

Hosts& hosts() {
    static Hosts* list = new Hosts;  // never destroyed: hosts may be polled until the process ends
    return *list;
}

TvError fail(TvError error, bool os_error) {
    last_os_error = os_error ? platform_last_error() : 0;
    return error;
}

TvError ok() {
    last_os_error = 0;
    return TV_OK;
}

void forget_running(Hosts& list, ChildProcess* child) {
    list.running.erase(std::remove(list.running.begin(), list.running.end(), child), list.running.end());
}

// Polls (or waits at most `wait_ms` for) a listed host under the lock; drops it from the
// running list once it has ended.
bool host_ended_within(ChildProcess* child, uint32_t wait_ms, int* exit_code) {
    Hosts& list = hosts();
    std::lock_guard<std::mutex> guard(list.lock);
    if (!platform_child_wait(child, wait_ms, exit_code)) return false;
    forget_running(list, child);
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
        if (host_ended_within(child, std::min(left, TV_WAIT_SLICE_MS), exit_code)) return true;
        if (left == 0) return false;
    }
}

bool valid_utf8(const char* text) {
    const std::string bytes(text);
    return utf16_to_utf8(utf8_to_utf16(bytes)) == bytes;
}

bool has_header(const TvSession* session) {
    return session != nullptr && session->block != nullptr && session->bytes >= TV_HEADER_BYTES;
}

template <class T>
T load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <class T>
void store(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

void release_objects(TvSession& session) {
    if (session.block != nullptr) platform_mapping_unmap(session.block, session.bytes);
    platform_mapping_close(session.mapping);
    platform_mutex_close(session.mutex);
    session.block = nullptr;
    session.mapping = nullptr;
    session.mutex = nullptr;
}

void destroy_session(TvSession* session) {
    session->~TvSession();
    std::free(session);
}

TvError new_session(const char* mapping_name, const char* mutex_name, TvSession** out, TvSession*& session) {
    if (out == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    *out = nullptr;
    if (tv_check_name(mapping_name) != TV_OK || tv_check_name(mutex_name) != TV_OK) {
        return fail(TV_ERROR_NAME, false);
    }
    // Plain C allocation: the session is the library's alone, whatever operator new the
    // program that uses the library may have put in place.
    void* memory = std::malloc(sizeof(TvSession));
    if (memory == nullptr) return fail(TV_ERROR_MEMORY, false);
    session = new (memory) TvSession;
    try {
        session->mapping_name = utf8_to_utf16(mapping_name);
        session->mutex_name = utf8_to_utf16(mutex_name);
    } catch (const std::bad_alloc&) {
        destroy_session(session);
        return fail(TV_ERROR_MEMORY, false);
    }
    return TV_OK;
}

std::u16string absolute_path(const std::u16string& path) {
    if (platform_path_is_absolute(path)) return path;
    std::u16string folder = platform_current_folder();
    if (folder.empty()) return path;
    if (folder.back() != platform_path_separator() && folder.back() != u'/')
        folder += platform_path_separator();
    return folder + path;
}

std::u16string folder_of(const std::u16string& path) {
    const size_t end = path.find_last_of(platform_path_separator() == u'\\' ? u"\\/" : u"/");
    if (end == std::u16string::npos) return {};
    // A root keeps its separator: "/" and "C:\", never "" or the drive's current folder "C:".
    const bool root = end == 0 || path[end - 1] == u':';
    return path.substr(0, root ? end + 1 : end);
}

}  // namespace

void client_set_last_os_error(int error) {
    last_os_error = error;
}

extern "C" {

const char* tv_version(void) {
    return TV_VERSION_STRING;
}

const char* tv_error_text(TvError error) {
    switch (error) {
        case TV_OK:
            return "no error";
        case TV_ERROR_ARGUMENT:
            return "invalid argument (a null pointer, a buffer too small or a size out of range)";
        case TV_ERROR_NAME:
            return "the block or mutex name breaks the naming rules";
        case TV_ERROR_BLOCK:
            return "the shared block could not be created, opened or mapped";
        case TV_ERROR_MUTEX:
            return "the named mutex could not be created or opened";
        case TV_ERROR_SMALL_BLOCK:
            return "the shared block is too small for this";
        case TV_ERROR_HEADER:
            return "the block's header lacks the magic, width 960 or height 540";
        case TV_ERROR_HOST_RUNNING:
            return "a host started by this process still runs";
        case TV_ERROR_NO_HOST:
            return "no host was started";
        case TV_ERROR_SPAWN:
            return "the host could not be started";
        case TV_ERROR_TIMEOUT:
            return "the wait ran out";
        case TV_ERROR_LOCK:
            return "waiting for the mutex failed";
        case TV_ERROR_HOST_EXIT:
            return "the host ended with an error exit code";
        case TV_ERROR_REMOVE:
            return "the cache folder could not be removed whole";
        case TV_ERROR_MEMORY:
            return "out of memory";
    }
    return "unknown error";
}

const char* tv_exit_code_text(int exit_code) {
    switch (exit_code) {
        case TV_EXIT_OK:
            return "ran and shut down in order";
        case TV_EXIT_NO_LIBRARY:
            return "the browser runtime library could not be loaded from the host's folder";
        case TV_EXIT_NO_ENTRY_POINT:
            return "an entry point is missing from the browser runtime library";
        case TV_EXIT_NO_NAMES:
            return "--mapping= or --mutex= missing or empty";
        case TV_EXIT_NO_MAPPING:
            return "the shared block could not be opened";
        case TV_EXIT_NO_VIEW:
            return "the shared block could not be mapped whole (too small)";
        case TV_EXIT_BAD_HEADER:
            return "the host refused the header: magic, width or height wrong";
        case TV_EXIT_NO_MUTEX_OR_OWNER:
            return "the mutex or the owner process could not be opened";
        case TV_EXIT_INITIALIZE_FAILED:
            return "the browser runtime failed to initialise";
        case TV_EXIT_CREATE_FAILED:
            return "the browser could not be created";
        default:
            break;
    }
#if !defined(_WIN32)
    if (exit_code > 128 && exit_code < 128 + 65) return "ended by a signal (the code is 128 + its number)";
#endif
    return "the exit code of a browser runtime process, or the host was ended from outside";
}

const char* tv_state_text(int32_t state) {
    switch (state) {
        case TV_STATE_IDLE:
            return "idle";
        case TV_STATE_NAVIGATING:
            return "navigating";
        case TV_STATE_LOADED:
            return "loaded";
        case TV_STATE_FAILED:
            return "failed";
        case TV_STATE_PLAYING:
            return "playing";
        default:
            return "unknown";
    }
}

int tv_last_os_error(void) {
    return last_os_error;
}

TvError tv_check_name(const char* name) {
    if (name == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    const size_t length = std::strlen(name);
    if (length == 0 || length > TV_NAME_MAX_BYTES || !valid_utf8(name)) return fail(TV_ERROR_NAME, false);
    size_t rest = 0;
#if defined(_WIN32)
    for (const char* prefix : {TV_WINDOWS_LOCAL_PREFIX, TV_WINDOWS_GLOBAL_PREFIX}) {
        const size_t n = std::strlen(prefix);
        if (length > n && std::strncmp(name, prefix, n) == 0) rest = n;
    }
#endif
    for (size_t i = rest; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return fail(TV_ERROR_NAME, false);
    }
    return ok();
}

TvError tv_session_create(const char* mapping_name, const char* mutex_name, uint32_t block_bytes,
                          TvSession** out) {
    TvSession* session = nullptr;
    const TvError made = new_session(mapping_name, mutex_name, out, session);
    if (made != TV_OK) return made;
    const uint32_t bytes = block_bytes == 0 ? TV_BLOCK_SIZE : block_bytes;
    session->mapping = platform_mapping_create(session->mapping_name, bytes);
    TvError error = TV_OK;
    if (session->mapping == nullptr) {
        error = fail(TV_ERROR_BLOCK, true);
    } else {
        session->block = static_cast<SharedFrameBlock*>(platform_mapping_map(session->mapping, bytes));
        if (session->block == nullptr) {
            error = fail(TV_ERROR_BLOCK, true);
        } else {
            session->bytes = bytes;
            session->mutex = platform_mutex_create_or_open(session->mutex_name);
            if (session->mutex == nullptr) error = fail(TV_ERROR_MUTEX, true);
        }
    }
    if (error != TV_OK) {
        const int os_error = last_os_error;
        release_objects(*session);
        platform_mapping_remove_name(session->mapping_name);
        destroy_session(session);
        last_os_error = os_error;
        return error;
    }
    session->owns_names = true;
    *out = session;
    return ok();
}

TvError tv_session_open(const char* mapping_name, const char* mutex_name, TvSession** out) {
    TvSession* session = nullptr;
    const TvError made = new_session(mapping_name, mutex_name, out, session);
    if (made != TV_OK) return made;
    TvError error = TV_OK;
    session->mapping = platform_mapping_open(session->mapping_name);
    if (session->mapping == nullptr) {
        error = fail(TV_ERROR_BLOCK, true);
    } else {
        session->block =
            static_cast<SharedFrameBlock*>(platform_mapping_map(session->mapping, TV_BLOCK_SIZE));
        if (session->block == nullptr) {
            const uint64_t size = platform_mapping_size(session->mapping);
            error = size != 0 && size < TV_BLOCK_SIZE ? fail(TV_ERROR_SMALL_BLOCK, false)
                                                      : fail(TV_ERROR_BLOCK, true);
        } else {
            session->bytes = TV_BLOCK_SIZE;
            const SharedFrameBlock& b = *session->block;
            if (load(b.magic) != TV_BLOCK_MAGIC || load(b.width) != TV_WIDTH || load(b.height) != TV_HEIGHT) {
                error = fail(TV_ERROR_HEADER, false);
            } else {
                session->mutex = platform_mutex_create_or_open(session->mutex_name);
                if (session->mutex == nullptr) error = fail(TV_ERROR_MUTEX, true);
            }
        }
    }
    if (error != TV_OK) {
        const int os_error = last_os_error;
        release_objects(*session);
        destroy_session(session);
        last_os_error = os_error;
        return error;
    }
    session->last_frames = load(session->block->frames);
    *out = session;
    return ok();
}

TvError tv_session_fill_header(TvSession* session) {
    if (session == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    if (!has_header(session)) return fail(TV_ERROR_SMALL_BLOCK, false);
    SharedFrameBlock& b = *session->block;
    // The magic goes last: a host that looks early sees no header rather than half of one.
    store(b.magic, 0u);
    store(b.owner_pid, platform_process_id());
    store(b.nav_seq, 0u);
    store(b.frames, 0);
    store(b.width, static_cast<int32_t>(TV_WIDTH));
    store(b.height, static_cast<int32_t>(TV_HEIGHT));
    store(b.volume, 0);
    store(b.muted, 0);
    store(b.state, static_cast<int32_t>(TV_STATE_IDLE));
    store(b.stop, 0);
    store(b.lang, 0);
    std::memset(b.video, 0, TV_VIDEO_BYTES);
    store(b.start, 0u);
    store(b.magic, static_cast<uint32_t>(TV_BLOCK_MAGIC));
    return ok();
}

TvError tv_session_start_host(TvSession* session, const char* host_path, const char* const* extra_args,
                              size_t extra_count, const char* working_folder,
                              const char* const* environment) {
    if (session == nullptr || host_path == nullptr || host_path[0] == '\0')
        return fail(TV_ERROR_ARGUMENT, false);
    if (extra_count > 0 && extra_args == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    for (size_t i = 0; i < extra_count; ++i) {
        if (extra_args[i] == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    }
    if (session->host != nullptr) {
        if (!session->host_ended && !host_ended_within(session->host, 0, &session->host_exit_code)) {
            return fail(TV_ERROR_HOST_RUNNING, false);
        }
        platform_child_close(session->host);
        session->host = nullptr;
    }
    session->host_ended = false;
    session->host_exit_code = 0;
    std::vector<std::u16string> args;
    std::vector<std::u16string> entries;
    std::u16string program;
    std::u16string folder;
    try {
        program = absolute_path(utf8_to_utf16(host_path));
        folder = working_folder != nullptr ? utf8_to_utf16(working_folder) : folder_of(program);
        args.push_back(u"--mapping=" + session->mapping_name);
        args.push_back(u"--mutex=" + session->mutex_name);
        for (size_t i = 0; i < extra_count; ++i) args.push_back(utf8_to_utf16(extra_args[i]));
        for (size_t i = 0; environment != nullptr && environment[i] != nullptr; ++i) {
            entries.push_back(utf8_to_utf16(environment[i]));
        }
    } catch (const std::bad_alloc&) {
        return fail(TV_ERROR_MEMORY, false);
    }
    Hosts& list = hosts();
    std::lock_guard<std::mutex> guard(list.lock);
    ChildProcess* child = platform_spawn(program, args, folder, environment != nullptr ? &entries : nullptr);
    if (child == nullptr) return fail(TV_ERROR_SPAWN, true);
    list.running.push_back(child);
    session->host = child;
    return ok();
}

uint32_t tv_session_host_pid(const TvSession* session) {
    return session != nullptr && session->host != nullptr ? platform_child_pid(session->host) : 0;
}

TvError tv_session_request_video(TvSession* session, const char* video, uint32_t start, int32_t lang) {
    if (session == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    if (!has_header(session)) return fail(TV_ERROR_SMALL_BLOCK, false);
    SharedFrameBlock& b = *session->block;
    char id[TV_VIDEO_BYTES] = {};
    if (video != nullptr) std::strncpy(id, video, TV_VIDEO_BYTES - 1);
    std::memcpy(b.video, id, TV_VIDEO_BYTES);
    store(b.start, start);
    store(b.lang, lang);
    // The release store publishes the fields above before the host can see the new counter.
    store(b.nav_seq, load(b.nav_seq) + 1u);
    return ok();
}

TvError tv_session_set_volume(TvSession* session, int32_t volume, int muted) {
    if (session == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    if (!has_header(session)) return fail(TV_ERROR_SMALL_BLOCK, false);
    store(session->block->volume, volume);
    store(session->block->muted, muted != 0 ? 1 : 0);
    return ok();
}

TvError tv_session_request_stop(TvSession* session) {
    if (session == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    if (!has_header(session)) return fail(TV_ERROR_SMALL_BLOCK, false);
    store(session->block->stop, 1);
    return ok();
}

TvError tv_session_wait_host(TvSession* session, uint32_t timeout_ms, int* exit_code) {
    if (session == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    if (session->host == nullptr) return fail(TV_ERROR_NO_HOST, false);
    if (!session->host_ended) {
        if (!wait_for_end(session->host, timeout_ms, &session->host_exit_code))
            return fail(TV_ERROR_TIMEOUT, false);
        session->host_ended = true;
    }
    if (exit_code != nullptr) *exit_code = session->host_exit_code;
    return session->host_exit_code == TV_EXIT_OK ? ok() : fail(TV_ERROR_HOST_EXIT, false);
}

TvError tv_session_stop_host(TvSession* session, uint32_t timeout_ms, int* exit_code) {
    if (session == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    if (session->host == nullptr) return fail(TV_ERROR_NO_HOST, false);
    const TvError asked = tv_session_request_stop(session);
    if (asked != TV_OK) return asked;
    return tv_session_wait_host(session, timeout_ms, exit_code);
}

TvError tv_session_read_frame(TvSession* session, uint32_t timeout_ms, void* pixels, size_t pixels_bytes,
                              int32_t* frames, int* changed) {
    if (session == nullptr || pixels == nullptr || pixels_bytes < TV_FRAME_BYTES)
        return fail(TV_ERROR_ARGUMENT, false);
    if (session->block == nullptr || session->bytes < TV_BLOCK_SIZE) return fail(TV_ERROR_SMALL_BLOCK, false);
    const LockResult lock = platform_mutex_lock(session->mutex, timeout_ms);
    if (lock == LockResult::timed_out) return fail(TV_ERROR_TIMEOUT, false);
    // After an abandoned wait we hold the mutex all the same, and the pixels are the last
    // frame the ended host stored.
    if (lock != LockResult::acquired && lock != LockResult::abandoned) return fail(TV_ERROR_LOCK, true);
    std::memcpy(pixels, session->block->pixels, TV_FRAME_BYTES);
    const int32_t count = load(session->block->frames);
    platform_mutex_unlock(session->mutex);
    if (frames != nullptr) *frames = count;
    if (changed != nullptr) *changed = count != session->last_frames ? 1 : 0;
    session->last_frames = count;
    return ok();
}

int32_t tv_session_state(const TvSession* session) {
    return has_header(session) ? load(session->block->state) : TV_STATE_IDLE;
}

int32_t tv_session_frames(const TvSession* session) {
    return has_header(session) ? load(session->block->frames) : 0;
}

SharedFrameBlock* tv_session_block(TvSession* session) {
    return has_header(session) ? session->block : nullptr;
}

uint32_t tv_session_block_bytes(const TvSession* session) {
    return session != nullptr ? session->bytes : 0;
}

void tv_session_close(TvSession* session) {
    if (session == nullptr) return;
    if (session->host != nullptr) {
        bool ended = session->host_ended || host_ended_within(session->host, 0, nullptr);
        if (!ended) {
            {
                std::lock_guard<std::mutex> guard(hosts().lock);
                platform_child_kill(session->host);
            }
            ended = wait_for_end(session->host, TV_KILLED_HOST_WAIT_MS, nullptr);
        }
        if (ended) {
            platform_child_close(session->host);
        } else {
            // It still runs: it stays counted, so its cache folder is not removed under it.
            std::lock_guard<std::mutex> guard(hosts().lock);
            hosts().orphans.push_back(session->host);
        }
        session->host = nullptr;
    }
    release_objects(*session);
    if (session->owns_names) {
        platform_mapping_remove_name(session->mapping_name);
        platform_mutex_remove_name(session->mutex_name);
    }
    destroy_session(session);
}

TvError tv_remove_names(const char* mapping_name, const char* mutex_name) {
    if (tv_check_name(mapping_name) != TV_OK || tv_check_name(mutex_name) != TV_OK) {
        return fail(TV_ERROR_NAME, false);
    }
    platform_mapping_remove_name(utf8_to_utf16(mapping_name));
    platform_mutex_remove_name(utf8_to_utf16(mutex_name));
    return ok();
}

}  // extern "C"
