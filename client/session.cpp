// The C client library over the platform layer. Nothing below it throws except allocation and
// the standard library's own errors; every entry point that can meet either turns it into an
// error code (guarded), so nothing ever crosses the C interface.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "client_internal.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"

#ifndef TV_VERSION_STRING
#error "TV_VERSION_STRING comes from the project's version"
#endif
// The header's compile-time version must be the project's.
static_assert(TV_VERSION_MAJOR == TV_PROJECT_VERSION_MAJOR && TV_VERSION_MINOR == TV_PROJECT_VERSION_MINOR &&
                  TV_VERSION_PATCH == TV_PROJECT_VERSION_PATCH,
              "TV_VERSION_* in mirq_tv/client.h differ from the project's version");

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
    int32_t seen_state = TV_STATE_IDLE;  // as the last tv_session_wait saw it
    bool frame_locked = false;
    std::u16string log_path;  // the log of the host last started, and its size at that start
    uint64_t log_start = 0;
};

namespace {

constexpr uint32_t TV_KILLED_HOST_WAIT_MS = 10000;
constexpr uint32_t TV_WAIT_SLICE_MS = 10;  // the longest the hosts' lock is held by one wait
constexpr uint32_t TV_CHANGE_POLL_MS = 1;  // how often tv_session_wait looks at the block
constexpr const char16_t* TV_HOST_LOG_NAME = u"mirq-tv-host.log";
constexpr const char* TV_PAGE_ERROR = "MIRQTV_ERROR:";
constexpr const char* TV_LOAD_FAILED_TEXT = "the page could not be loaded";
constexpr const char* TV_HTTP_ERROR = "main frame answered HTTP ";
// The OS's "no such file" number, the same on both targets (ENOENT, ERROR_FILE_NOT_FOUND).
constexpr int TV_OS_FILE_NOT_FOUND = 2;

thread_local int last_os_error = 0;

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

// Every session handed out and not yet closed, so that a close of a pointer that is no live
// session (a second close) is noticed and ignored instead of freeing memory twice.
struct Sessions {
    std::mutex lock;
    std::vector<TvSession*> live;
};

Sessions& sessions() {
    static Sessions* list = new Sessions;  // never destroyed, like the hosts' list
    return *list;
}

bool register_session(TvSession* session) {
    Sessions& list = sessions();
    std::lock_guard<std::mutex> guard(list.lock);
    try {
        list.live.push_back(session);
    } catch (...) {
        return false;
    }
    return true;
}

bool unregister_session(TvSession* session) {
    Sessions& list = sessions();
    std::lock_guard<std::mutex> guard(list.lock);
    auto found = std::find(list.live.begin(), list.live.end(), session);
    if (found == list.live.end()) return false;
    list.live.erase(found);
    return true;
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

// Decodes one code point of UTF-8 at `text[i]`, advancing `i`; false for anything that is not
// the shortest form of a scalar value.
bool next_code_point(const char* text, size_t length, size_t& i, char32_t& c) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        c = lead & 0x1Fu;
        more = 1;
        least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        c = lead & 0x0Fu;
        more = 2;
        least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        c = lead & 0x07u;
        more = 3;
        least = 0x10000;
    } else {
        return false;
    }
    if (length - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        c = (c << 6) | (next & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    i += more + 1;
    return true;
}

// Controls and the invisible format characters that would let a name look like another one.
bool control_or_format(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF0 && c <= 0xFFFF);
}

// The length of the namespace that `name` starts with, 0 for none.
size_t namespace_length(const char* name) {
    for (const char* prefix : {TV_WINDOWS_LOCAL_PREFIX, TV_WINDOWS_GLOBAL_PREFIX}) {
        const size_t n = std::strlen(prefix);
        if (std::strncmp(name, prefix, n) == 0) return n;
    }
    return 0;
}

bool name_keeps_rule(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || length > TV_NAME_MAX_BYTES) return false;
    const size_t rest = namespace_length(name);
    const char* own = name + rest;
    if (own[0] == '\0' || std::strcmp(own, ".") == 0 || std::strcmp(own, "..") == 0) return false;
    for (size_t i = 0; i < rest;) {
        char32_t c = 0;
        if (!next_code_point(name, length, i, c)) return false;
    }
    for (size_t i = rest; i < length;) {
        char32_t c = 0;
        if (!next_code_point(name, length, i, c)) return false;
        if (c == '/' || c == '\\' || control_or_format(c)) return false;
    }
    return true;
}

// The name as Windows resolves it in the session's namespace: "Local\x" and "x" are one.
const char* without_local(const char* name) {
    const size_t n = std::strlen(TV_WINDOWS_LOCAL_PREFIX);
    return std::strncmp(name, TV_WINDOWS_LOCAL_PREFIX, n) == 0 ? name + n : name;
}

bool pair_keeps_rule(const char* mapping_name, const char* mutex_name) {
    if (std::strcmp(without_local(mapping_name), without_local(mutex_name)) == 0) return false;
    // On Linux the block "/tvmutex.x" would be the mutex object of the names' mutex "x".
    const char* linux_mutex = TV_LINUX_MUTEX_PREFIX + 1;
    const size_t n = std::strlen(linux_mutex);
    return !(std::strncmp(mapping_name, linux_mutex, n) == 0 &&
             std::strcmp(mapping_name + n, mutex_name) == 0);
}

bool has_header(const TvSession* session) {
    return session != nullptr && session->block != nullptr && session->bytes >= TV_HEADER_BYTES;
}

// Whether the block is still as large as this session mapped it: another process may have cut
// it short, and the view would fault past the new end.
bool block_whole(const TvSession* session) {
    return platform_mapping_holds(session->mapping, session->bytes);
}

// For the calls that touch the header: TV_OK, or why not.
TvError header_usable(const TvSession* session) {
    if (session == nullptr) return TV_ERROR_ARGUMENT;
    if (!has_header(session)) return TV_ERROR_SMALL_BLOCK;
    if (!block_whole(session)) return TV_ERROR_BLOCK_LOST;
    return TV_OK;
}

// Runs `body`, turning anything thrown into an error code: nothing crosses the C interface.
template <class Body>
TvError guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(TV_ERROR_MEMORY, false);
    } catch (...) {
        return fail(TV_ERROR_MEMORY, false);
    }
}

// The reason the host's log gives for the last failure since `offset`: the page's own error,
// or a failed load; a navigation after it clears it.
TvError read_last_reason(const std::u16string& log_path, uint64_t offset, std::string& reason) {
    reason.clear();
    std::error_code failed;
    const std::filesystem::path path(log_path);
    if (!std::filesystem::exists(path, failed)) return TV_OK;
    std::ifstream log(path, std::ios::binary);
    if (!log) return fail(TV_ERROR_NO_LOG, true);
    log.seekg(static_cast<std::streamoff>(offset));
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "<tick> <message>"
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string message = line.substr(space + 1);
        if (message.rfind(TV_PAGE_ERROR, 0) == 0) {
            reason = message.substr(std::strlen(TV_PAGE_ERROR));
            if (reason.empty()) reason = "the page reported an error without a reason";
        } else if (message == "frame load failed") {
            reason = TV_LOAD_FAILED_TEXT;
        } else if (message.rfind(TV_HTTP_ERROR, 0) == 0) {
            reason = "the page's server answered HTTP " + message.substr(std::strlen(TV_HTTP_ERROR));
        } else if (message == "navigate requested") {
            reason.clear();
        }
    }
    return TV_OK;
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
    const TvError names = tv_check_names(mapping_name, mutex_name);
    if (names != TV_OK) return names;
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

// Takes the mutex around the pixels for a read or a lock in place. After an abandoned wait we
// hold the mutex all the same, and the pixels are the last frame the ended host stored.
TvError lock_pixels(TvSession* session, uint32_t timeout_ms) {
    if (session->frame_locked) return fail(TV_ERROR_FRAME_LOCKED, false);
    if (session->block == nullptr || session->bytes < TV_BLOCK_SIZE) return fail(TV_ERROR_SMALL_BLOCK, false);
    const LockResult lock = platform_mutex_lock(session->mutex, timeout_ms);
    if (lock == LockResult::timed_out) return fail(TV_ERROR_TIMEOUT, false);
    if (lock != LockResult::acquired && lock != LockResult::abandoned) {
        return platform_mutex_intact(session->mutex) ? fail(TV_ERROR_LOCK, true)
                                                     : fail(TV_ERROR_BLOCK_LOST, false);
    }
    return TV_OK;
}

}  // namespace

void client_set_last_os_error(int error) {
    last_os_error = error;
}

extern "C" {

const char* TV_CALL tv_version(void) {
    return TV_VERSION_STRING;
}

const char* TV_CALL tv_error_text(TvError error) {
    switch (error) {
        case TV_OK:
            return "no error";
        case TV_ERROR_ARGUMENT:
            return "invalid argument (a null pointer, a buffer too small or a size out of range)";
        case TV_ERROR_NAME:
            return "the block or mutex name breaks the naming rules";
        case TV_ERROR_NAME_IN_USE:
            return "an object of that name exists already (another session's, or one left over)";
        case TV_ERROR_BLOCK_LOST:
            return "another process shrank or overwrote the shared block or its mutex";
        case TV_ERROR_NOT_FOUND:
            return "the host executable or the working folder does not exist";
        case TV_ERROR_FRAME_LOCKED:
            return "the frame is locked by tv_session_lock_frame: unlock it first";
        case TV_ERROR_NO_LOG:
            return "the host's log could not be read";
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

const char* TV_CALL tv_exit_code_text(int exit_code) {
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

const char* TV_CALL tv_state_text(int32_t state) {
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

int TV_CALL tv_last_os_error(void) {
    return last_os_error;
}

TvError TV_CALL tv_check_name(const char* name) {
    if (name == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    return name_keeps_rule(name) ? ok() : fail(TV_ERROR_NAME, false);
}

TvError TV_CALL tv_check_names(const char* mapping_name, const char* mutex_name) {
    if (mapping_name == nullptr || mutex_name == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    if (!name_keeps_rule(mapping_name) || !name_keeps_rule(mutex_name) ||
        !pair_keeps_rule(mapping_name, mutex_name))
        return fail(TV_ERROR_NAME, false);
    return ok();
}

TvError TV_CALL tv_session_create_for_test(const char* mapping_name, const char* mutex_name,
                                           uint32_t block_bytes, TvSession** out) {
    if (out != nullptr) *out = nullptr;
    if (block_bytes == 0 || block_bytes > TV_BLOCK_SIZE) return fail(TV_ERROR_ARGUMENT, false);
    return guarded([&] {
        TvSession* session = nullptr;
        const TvError made = new_session(mapping_name, mutex_name, out, session);
        if (made != TV_OK) return made;
        TvError error = TV_OK;
        // Only new objects: a name that exists belongs to someone, who keeps it whole.
        session->mapping = platform_mapping_create_new(session->mapping_name, block_bytes);
        if (session->mapping == nullptr) {
            error = fail(
                platform_error_is_name_taken(platform_last_error()) ? TV_ERROR_NAME_IN_USE : TV_ERROR_BLOCK,
                true);
        } else {
            session->block =
                static_cast<SharedFrameBlock*>(platform_mapping_map(session->mapping, block_bytes));
            if (session->block == nullptr) {
                error = fail(TV_ERROR_BLOCK, true);
            } else {
                session->bytes = block_bytes;
                session->mutex = platform_mutex_create_new(session->mutex_name);
                if (session->mutex == nullptr)
                    error = fail(platform_error_is_name_taken(platform_last_error()) ? TV_ERROR_NAME_IN_USE
                                                                                     : TV_ERROR_MUTEX,
                                 true);
            }
        }
        if (error == TV_OK && !register_session(session)) error = fail(TV_ERROR_MEMORY, false);
        if (error != TV_OK) {
            const int os_error = last_os_error;
            // Only what this call made goes; a name that someone else holds is not touched.
            platform_mapping_remove_own_name(session->mapping_name, session->mapping);
            platform_mutex_remove_own_name(session->mutex_name, session->mutex);
            release_objects(*session);
            destroy_session(session);
            last_os_error = os_error;
            return error;
        }
        session->owns_names = true;
        *out = session;
        return ok();
    });
}

TvError TV_CALL tv_session_create(const char* mapping_name, const char* mutex_name, TvSession** out) {
    return tv_session_create_for_test(mapping_name, mutex_name, TV_BLOCK_SIZE, out);
}

TvError TV_CALL tv_session_open(const char* mapping_name, const char* mutex_name, TvSession** out) {
    return guarded([&] {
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
                if (!block_whole(session)) {
                    error = fail(TV_ERROR_BLOCK_LOST, false);
                } else if (load(b.magic) != TV_BLOCK_MAGIC || load(b.width) != TV_WIDTH ||
                           load(b.height) != TV_HEIGHT) {
                    error = fail(TV_ERROR_HEADER, false);
                } else {
                    session->mutex = platform_mutex_create_or_open(session->mutex_name);
                    if (session->mutex == nullptr) error = fail(TV_ERROR_MUTEX, true);
                }
            }
        }
        if (error == TV_OK && !register_session(session)) error = fail(TV_ERROR_MEMORY, false);
        if (error != TV_OK) {
            const int os_error = last_os_error;
            release_objects(*session);
            destroy_session(session);
            last_os_error = os_error;
            return error;
        }
        session->last_frames = load(session->block->frames);
        session->seen_state = load(session->block->state);
        *out = session;
        return ok();
    });
}

TvError TV_CALL tv_session_fill_header(TvSession* session) {
    const TvError usable = header_usable(session);
    if (usable != TV_OK) return fail(usable, false);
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
    session->last_frames = 0;
    session->seen_state = TV_STATE_IDLE;
    return ok();
}

TvError TV_CALL tv_session_start_host(TvSession* session, const char* host_path,
                                      const char* const* extra_args, size_t extra_count,
                                      const char* working_folder, const char* const* environment) {
    if (session == nullptr || host_path == nullptr || host_path[0] == '\0')
        return fail(TV_ERROR_ARGUMENT, false);
    if (extra_count > 0 && extra_args == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    for (size_t i = 0; i < extra_count; ++i) {
        if (extra_args[i] == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    }
    return guarded([&] {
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
        const std::u16string program = absolute_path(utf8_to_utf16(host_path));
        const std::u16string folder =
            working_folder != nullptr ? utf8_to_utf16(working_folder) : folder_of(program);
        // Checked here so that both targets say the same: Windows would name the missing folder's
        // error for a missing program, and Linux would fail only in the child.
        std::error_code failed;
        if (!std::filesystem::is_regular_file(std::filesystem::path(program), failed) ||
            (!folder.empty() && !std::filesystem::is_directory(std::filesystem::path(folder), failed))) {
            last_os_error = TV_OS_FILE_NOT_FOUND;
            return TV_ERROR_NOT_FOUND;
        }
        args.push_back(u"--mapping=" + session->mapping_name);
        args.push_back(u"--mutex=" + session->mutex_name);
        for (size_t i = 0; i < extra_count; ++i) args.push_back(utf8_to_utf16(extra_args[i]));
        for (size_t i = 0; environment != nullptr && environment[i] != nullptr; ++i) {
            entries.push_back(utf8_to_utf16(environment[i]));
        }
        // The host makes its own folder its working folder and logs there; the reasons of this
        // start are what the log gains from here on.
        std::u16string log_folder = folder_of(program);
        if (!log_folder.empty() && log_folder.back() != platform_path_separator() &&
            log_folder.back() != u'/')
            log_folder += platform_path_separator();
        std::u16string log_path = log_folder + TV_HOST_LOG_NAME;
        const uintmax_t log_size = std::filesystem::file_size(std::filesystem::path(log_path), failed);
        // A stop left from the last host would end this one at once, and its last state is not
        // this host's; what the game asked for (video, volume) stays for the new host.
        if (has_header(session) && block_whole(session)) {
            store(session->block->stop, 0);
            store(session->block->state, static_cast<int32_t>(TV_STATE_IDLE));
            session->seen_state = TV_STATE_IDLE;
        }
        Hosts& list = hosts();
        std::lock_guard<std::mutex> guard(list.lock);
        reap_orphans(list);
        list.running.reserve(list.running.size() + 1);  // no allocation after the spawn
        ChildProcess* child =
            platform_spawn(program, args, folder, environment != nullptr ? &entries : nullptr);
        if (child == nullptr) return fail(TV_ERROR_SPAWN, true);
        list.running.push_back(child);
        session->host = child;
        session->log_path = std::move(log_path);
        session->log_start = failed ? 0 : static_cast<uint64_t>(log_size);
        return ok();
    });
}

uint32_t TV_CALL tv_session_host_pid(const TvSession* session) {
    return session != nullptr && session->host != nullptr ? platform_child_pid(session->host) : 0;
}

TvError TV_CALL tv_session_request_video(TvSession* session, const char* video, uint32_t start,
                                         int32_t lang) {
    const TvError usable = header_usable(session);
    if (usable != TV_OK) return fail(usable, false);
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

TvError TV_CALL tv_session_set_volume(TvSession* session, int32_t volume, int muted) {
    const TvError usable = header_usable(session);
    if (usable != TV_OK) return fail(usable, false);
    store(session->block->volume, volume);
    store(session->block->muted, muted != 0 ? 1 : 0);
    return ok();
}

TvError TV_CALL tv_session_request_stop(TvSession* session) {
    const TvError usable = header_usable(session);
    if (usable != TV_OK) return fail(usable, false);
    store(session->block->stop, 1);
    return ok();
}

TvError TV_CALL tv_session_wait_host(TvSession* session, uint32_t timeout_ms, int* exit_code) {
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

TvError TV_CALL tv_session_stop_host(TvSession* session, uint32_t timeout_ms, int* exit_code) {
    if (session == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    if (session->host == nullptr) return fail(TV_ERROR_NO_HOST, false);
    const TvError asked = tv_session_request_stop(session);
    if (asked != TV_OK) return asked;
    return tv_session_wait_host(session, timeout_ms, exit_code);
}

TvError TV_CALL tv_session_last_reason(TvSession* session, char* text, size_t text_bytes) {
    if (session == nullptr || text == nullptr || text_bytes == 0) return fail(TV_ERROR_ARGUMENT, false);
    text[0] = '\0';
    if (session->host == nullptr) return fail(TV_ERROR_NO_HOST, false);
    return guarded([&] {
        std::string reason;
        const TvError read = read_last_reason(session->log_path, session->log_start, reason);
        if (read != TV_OK) return read;
        const size_t n = std::min(reason.size(), text_bytes - 1);
        std::memcpy(text, reason.data(), n);
        text[n] = '\0';
        return ok();
    });
}

TvError TV_CALL tv_session_lock_frame(TvSession* session, uint32_t timeout_ms, const uint8_t** pixels,
                                      int32_t* frames, int* changed) {
    if (pixels != nullptr) *pixels = nullptr;
    if (session == nullptr || pixels == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    const TvError locked = lock_pixels(session, timeout_ms);
    if (locked != TV_OK) return locked;
    // Under the mutex the host does not touch the pixels; only a stranger could still cut the
    // block short while the caller reads them.
    if (!block_whole(session)) {
        platform_mutex_unlock(session->mutex);
        return fail(TV_ERROR_BLOCK_LOST, false);
    }
    const int32_t count = load(session->block->frames);
    session->frame_locked = true;
    *pixels = session->block->pixels;
    if (frames != nullptr) *frames = count;
    if (changed != nullptr) *changed = count != session->last_frames ? 1 : 0;
    session->last_frames = count;
    return ok();
}

TvError TV_CALL tv_session_unlock_frame(TvSession* session) {
    if (session == nullptr || !session->frame_locked) return fail(TV_ERROR_ARGUMENT, false);
    session->frame_locked = false;
    platform_mutex_unlock(session->mutex);
    return ok();
}

TvError TV_CALL tv_session_read_frame(TvSession* session, uint32_t timeout_ms, void* pixels,
                                      size_t pixels_bytes, int32_t* frames, int* changed) {
    if (session == nullptr || pixels == nullptr || pixels_bytes < TV_FRAME_BYTES)
        return fail(TV_ERROR_ARGUMENT, false);
    const TvError locked = lock_pixels(session, timeout_ms);
    if (locked != TV_OK) return locked;
    // Read through the platform layer rather than the view: a block cut short by another
    // process gives a short read there, where the view would fault.
    const bool whole = block_whole(session) && platform_mapping_read(session->mapping, session->block,
                                                                     TV_HEADER_BYTES, pixels, TV_FRAME_BYTES);
    const int32_t count = whole ? load(session->block->frames) : 0;
    platform_mutex_unlock(session->mutex);
    if (!whole) return fail(TV_ERROR_BLOCK_LOST, false);
    if (frames != nullptr) *frames = count;
    if (changed != nullptr) *changed = count != session->last_frames ? 1 : 0;
    session->last_frames = count;
    return ok();
}

TvError TV_CALL tv_session_wait(TvSession* session, uint32_t timeout_ms, int* events) {
    if (events != nullptr) *events = 0;
    if (session == nullptr) return fail(TV_ERROR_ARGUMENT, false);
    const TvError usable = header_usable(session);
    if (usable != TV_OK) return fail(usable, false);
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        if (!block_whole(session)) return fail(TV_ERROR_BLOCK_LOST, false);
        int found = 0;
        if (load(session->block->frames) != session->last_frames) found |= TV_EVENT_FRAME;
        const int32_t state = load(session->block->state);
        if (state != session->seen_state) found |= TV_EVENT_STATE;
        if (session->host != nullptr &&
            (session->host_ended || host_ended_within(session->host, 0, &session->host_exit_code))) {
            session->host_ended = true;
            found |= TV_EVENT_HOST_ENDED;
        }
        if (found != 0) {
            session->seen_state = state;
            if (events != nullptr) *events = found;
            return ok();
        }
        const auto waited = std::chrono::steady_clock::now() - begin;
        if (waited >= std::chrono::milliseconds(timeout_ms)) return fail(TV_ERROR_TIMEOUT, false);
        platform_sleep_ms(TV_CHANGE_POLL_MS);
    }
}

int32_t TV_CALL tv_session_state(const TvSession* session) {
    if (!has_header(session)) return TV_STATE_IDLE;
    return block_whole(session) ? load(session->block->state) : TV_STATE_FAILED;
}

int32_t TV_CALL tv_session_frames(const TvSession* session) {
    return has_header(session) && block_whole(session) ? load(session->block->frames) : 0;
}

SharedFrameBlock* TV_CALL tv_session_block(TvSession* session) {
    return has_header(session) ? session->block : nullptr;
}

uint32_t TV_CALL tv_session_block_bytes(const TvSession* session) {
    return session != nullptr ? session->bytes : 0;
}

void TV_CALL tv_session_close(TvSession* session) {
    if (session == nullptr || !unregister_session(session)) return;
    if (session->frame_locked) {
        session->frame_locked = false;
        platform_mutex_unlock(session->mutex);
    }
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
            // It still runs: the list keeps its handle until a later start finds it ended.
            std::lock_guard<std::mutex> guard(hosts().lock);
            try {
                hosts().orphans.push_back(session->host);
            } catch (...) {
                // Out of memory: the handle is lost, the host runs on.
            }
        }
        session->host = nullptr;
    }
    if (session->owns_names) {
        // Only while the names still lead to our objects: someone may have removed and remade them.
        platform_mapping_remove_own_name(session->mapping_name, session->mapping);
        platform_mutex_remove_own_name(session->mutex_name, session->mutex);
    }
    release_objects(*session);
    destroy_session(session);
}

TvError TV_CALL tv_remove_names(const char* mapping_name, const char* mutex_name) {
    const TvError names = tv_check_names(mapping_name, mutex_name);
    if (names != TV_OK) return names;
    return guarded([&] {
        platform_mapping_remove_name(utf8_to_utf16(mapping_name));
        platform_mutex_remove_name(utf8_to_utf16(mutex_name));
        return ok();
    });
}

}  // extern "C"
