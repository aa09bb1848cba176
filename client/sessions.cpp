// A session's life: the block and mutex it makes or opens, the header it writes, its waits and
// its end. Every session handed out is listed until it is closed.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "client_internal.h"
#include "platform/utf.h"

namespace {

// A create that found left-over names takes them back and tries again; someone who makes the
// same names in between wins them.
constexpr int TV_CREATE_ATTEMPTS = 3;

// Every session handed out and not yet closed, so that a close of a pointer that is no live
// session (a second close) is noticed and ignored instead of freeing memory twice; and the
// waits in progress, so that a close from another thread ends them before it frees anything.
struct Sessions {
    std::mutex lock;
    std::condition_variable waits_ended;
    std::vector<TvSession*> live;
    std::vector<WaitCall*> calls;  // the pool of waits' wake-ups; the busy ones are in progress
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

bool is_live(const Sessions& list, const TvSession* session) {
    return std::find(list.live.begin(), list.live.end(), session) != list.live.end();
}

// Wakes every wait in progress that waits on `session`; with the list's lock held.
void wake_waits_on(Sessions& list, const TvSession* session) {
    for (WaitCall* call : list.calls) {
        if (!call->busy) continue;
        for (size_t i = 0; i < call->count; ++i) {
            if (call->sessions[i] == session) {
                platform_wake_signal(call->wake);
                break;
            }
        }
    }
}

// Takes the session off the live list and lets every wait on it end first: after this no
// other thread looks at it.
bool unregister_session(TvSession* session) {
    Sessions& list = sessions();
    std::unique_lock<std::mutex> guard(list.lock);
    auto found = std::find(list.live.begin(), list.live.end(), session);
    if (found == list.live.end()) return false;
    list.live.erase(found);
    session->closing.store(true, std::memory_order_release);
    if (session->waits > 0) {
        wake_waits_on(list, session);
        // A wait for the mutex sleeps on the mutex itself (Linux), not on a wake-up.
        platform_mutex_interrupt(session->mutex);
        list.waits_ended.wait(guard, [&] { return session->waits == 0; });
    }
    return true;
}

// A free wake-up from the pool, or a new one; null when none can be had.
WaitCall* take_call(Sessions& list) {
    for (WaitCall* call : list.calls) {
        if (!call->busy) return call;
    }
    try {
        list.calls.reserve(list.calls.size() + 1);
    } catch (...) {
        return nullptr;
    }
    WaitCall* call = new (std::nothrow) WaitCall;
    if (call == nullptr) return nullptr;
    call->wake = platform_wake_create();
    list.calls.push_back(call);
    return call;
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

bool none_live() {
    Sessions& list = sessions();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.live.empty();
}

// The close of the last live session: the one moment at which this process uses nothing that
// its sessions made, and so the natural place for each concern to take back what crashed
// copies of the game left of its kind, whether or not the game asks for it. One call each.
void last_session_closed() noexcept {
    const int os_error = client_last_os_error();  // a close sets no error of its own
    try {
        client_take_back_made_names();
    } catch (...) {
        // Out of memory: what is left stays for a later close or a later copy of the game.
    }
    client_sweep_host_folders();
    client_sweep_cache_folders();
    client_set_last_os_error(os_error);
}

TvError new_session(const char* mapping_name, const char* mutex_name, TvSession** out, TvSession*& session) {
    if (out == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    *out = nullptr;
    const TvError names = tv_check_names(mapping_name, mutex_name);
    if (names != TV_OK) return names;
    // Before the first access to any block or mutex object (Linux): see client.h on signals.
    platform_guard_install();
    // Plain C allocation: the session is the library's alone, whatever operator new the
    // program that uses the library may have put in place.
    void* memory = std::malloc(sizeof(TvSession));
    if (memory == nullptr) return client_fail(TV_ERROR_MEMORY, false);
    session = new (memory) TvSession;
    try {
        session->mapping_name = utf8_to_utf16(mapping_name);
        session->mutex_name = utf8_to_utf16(mutex_name);
    } catch (const std::bad_alloc&) {
        destroy_session(session);
        return client_fail(TV_ERROR_MEMORY, false);
    }
    return TV_OK;
}

// Only what this session made goes; a name that someone else holds is not touched.
void remove_own_names(TvSession& session) {
    platform_mapping_remove_own_name(session.mapping_name, session.mapping);
    platform_mutex_remove_own_name(session.mutex_name, session.mutex);
}

// Makes a new block of `block_bytes` and a new mutex under the session's names; only new
// objects: a name that exists belongs to someone, who keeps it whole. On failure nothing of
// this call's is left, and the error (with the OS's number) is recorded.
TvError make_objects(TvSession& session, uint32_t block_bytes) {
    TvError error = TV_OK;
    session.mapping = platform_mapping_create_new(session.mapping_name, block_bytes);
    if (session.mapping == nullptr) {
        error = client_fail(
            platform_error_is_name_taken(platform_last_error()) ? TV_ERROR_NAME_IN_USE : TV_ERROR_BLOCK,
            true);
    } else {
        session.block = static_cast<SharedFrameBlock*>(platform_mapping_map(session.mapping, block_bytes));
        if (session.block == nullptr) {
            error = client_fail(TV_ERROR_BLOCK, true);
        } else {
            session.bytes = block_bytes;
            session.mutex = platform_mutex_create_new(session.mutex_name);
            if (session.mutex == nullptr)
                error = client_fail(platform_error_is_name_taken(platform_last_error()) ? TV_ERROR_NAME_IN_USE
                                                                                        : TV_ERROR_MUTEX,
                                    true);
        }
    }
    if (error != TV_OK) {
        const int os_error = client_last_os_error();
        remove_own_names(session);
        release_objects(session);
        session.bytes = 0;
        client_set_last_os_error(os_error);
    }
    return error;
}

}  // namespace

TvError client_wait_begin(TvSession* const* sessions_waited, size_t count, int* events, WaitCall*& call) {
    call = nullptr;
    Sessions& list = sessions();
    std::lock_guard<std::mutex> guard(list.lock);
    bool closed = false;
    for (size_t i = 0; i < count; ++i) {
        if (is_live(list, sessions_waited[i])) continue;
        if (events != nullptr) events[i] = TV_EVENT_ERROR;
        closed = true;
    }
    if (closed) return TV_ERROR_CLOSED;
    for (size_t i = 0; i < count; ++i) ++sessions_waited[i]->waits;
    call = take_call(list);
    if (call != nullptr) {
        call->busy = true;
        call->sessions = sessions_waited;
        call->count = count;
    }
    return TV_OK;
}

void client_wait_end(TvSession* const* sessions_waited, size_t count, WaitCall* call) {
    Sessions& list = sessions();
    std::lock_guard<std::mutex> guard(list.lock);
    bool closing = false;
    for (size_t i = 0; i < count; ++i) {
        TvSession* session = sessions_waited[i];
        --session->waits;
        closing = closing || session->closing.load(std::memory_order_acquire);
    }
    if (call != nullptr) {
        call->busy = false;
        call->sessions = nullptr;
        call->count = 0;
    }
    if (closing) list.waits_ended.notify_all();
}

bool client_has_header(const TvSession* session) {
    return session != nullptr && session->block != nullptr && session->bytes >= TV_HEADER_BYTES;
}

TvError client_header_usable(const TvSession* session) {
    if (session == nullptr) return TV_ERROR_ARGUMENT;
    if (!client_has_header(session)) return TV_ERROR_SMALL_BLOCK;
    if (session->lost.load(std::memory_order_acquire)) return TV_ERROR_BLOCK_LOST;
    return TV_OK;
}

namespace {

// The calls that write the header: TV_OK once `write` has run on a whole block.
template <class Write>
TvError write_header(TvSession* session, Write write) {
    const TvError usable = client_header_usable(session);
    if (usable != TV_OK) return client_fail(usable, false);
    if (!client_access(session, write)) return client_fail(TV_ERROR_BLOCK_LOST, false);
    return client_ok();
}

}  // namespace

extern "C" {

TvError TV_CALL tv_session_create_for_test(const char* mapping_name, const char* mutex_name,
                                           uint32_t block_bytes, TvSession** out) {
    if (out != nullptr) *out = nullptr;
    if (block_bytes == 0 || block_bytes > TV_BLOCK_SIZE) return client_fail(TV_ERROR_ARGUMENT, false);
    return client_guarded([&] {
        TvSession* session = nullptr;
        const TvError made = new_session(mapping_name, mutex_name, out, session);
        if (made != TV_OK) return made;
        TvError error = make_objects(*session, block_bytes);
        for (int fresh = 0;; ++fresh) {
            // Names that a crashed client left are taken back, and the objects made anew; a
            // name that someone holds stays theirs.
            for (int attempt = 1; error == TV_ERROR_NAME_IN_USE && attempt < TV_CREATE_ATTEMPTS; ++attempt) {
                const int refused = client_last_os_error();
                const TvError taken = client_take_back_names(session->mapping_name, session->mutex_name);
                if (taken != TV_OK) {
                    error = taken;
                    // Still in use: the OS's word is the one on the refused create.
                    if (taken == TV_ERROR_NAME_IN_USE) client_set_last_os_error(refused);
                    break;
                }
                error = make_objects(*session, block_bytes);
            }
            // Names that tv_make_names made here and that someone else has taken meanwhile
            // (another user who saw them, an object of another kind): the session takes fresh
            // ones of the same tag, so that a game that follows the docs plays all the same.
            if (error != TV_ERROR_NAME_IN_USE || fresh == client_fresh_name_attempts()) break;
            const int refused = client_last_os_error();
            std::u16string mapping_name, mutex_name;
            if (!client_fresh_names(session->mapping_name, session->mutex_name, mapping_name, mutex_name)) {
                client_fail(TV_ERROR_NAME_IN_USE, false);
                client_set_last_os_error(refused);
                break;
            }
            session->mapping_name = std::move(mapping_name);
            session->mutex_name = std::move(mutex_name);
            error = make_objects(*session, block_bytes);
        }
        if (error == TV_OK && !register_session(session)) {
            error = client_fail(TV_ERROR_MEMORY, false);
            remove_own_names(*session);
            release_objects(*session);
        }
        if (error != TV_OK) {
            const int os_error = client_last_os_error();
            destroy_session(session);
            client_set_last_os_error(os_error);
            return error;
        }
        session->owns_names = true;
        *out = session;
        return client_ok();
    });
}

TvError TV_CALL tv_session_create(const char* mapping_name, const char* mutex_name, TvSession** out) {
    return tv_session_create_for_test(mapping_name, mutex_name, TV_BLOCK_SIZE, out);
}

TvError TV_CALL tv_session_open(const char* mapping_name, const char* mutex_name, TvSession** out) {
    return client_guarded([&] {
        TvSession* session = nullptr;
        const TvError made = new_session(mapping_name, mutex_name, out, session);
        if (made != TV_OK) return made;
        TvError error = TV_OK;
        session->mapping = platform_mapping_open(session->mapping_name);
        if (session->mapping == nullptr) {
            error = client_fail(TV_ERROR_BLOCK, true);
        } else {
            session->block =
                static_cast<SharedFrameBlock*>(platform_mapping_map(session->mapping, TV_BLOCK_SIZE));
            if (session->block == nullptr) {
                const uint64_t size = platform_mapping_size(session->mapping);
                error = size != 0 && size < TV_BLOCK_SIZE ? client_fail(TV_ERROR_SMALL_BLOCK, false)
                                                          : client_fail(TV_ERROR_BLOCK, true);
            } else {
                session->bytes = TV_BLOCK_SIZE;
                const SharedFrameBlock& b = *session->block;
                bool header = false;
                const bool whole = client_access(session, [&] {
                    header = client_load(b.magic) == TV_BLOCK_MAGIC && client_load(b.width) == TV_WIDTH &&
                             client_load(b.height) == TV_HEIGHT;
                    session->last_frames = client_load(b.frames);
                    session->seen_state = client_load(b.state);
                });
                if (!whole) {
                    error = client_fail(TV_ERROR_BLOCK_LOST, false);
                } else if (!header) {
                    error = client_fail(TV_ERROR_HEADER, false);
                } else {
                    session->mutex = platform_mutex_create_or_open(session->mutex_name);
                    if (session->mutex == nullptr) error = client_fail(TV_ERROR_MUTEX, true);
                }
            }
        }
        if (error == TV_OK && !register_session(session)) error = client_fail(TV_ERROR_MEMORY, false);
        if (error != TV_OK) {
            const int os_error = client_last_os_error();
            release_objects(*session);
            destroy_session(session);
            client_set_last_os_error(os_error);
            return error;
        }
        session->waited_frames = session->last_frames;
        session->looked_frames = session->last_frames;
        *out = session;
        return client_ok();
    });
}

TvError TV_CALL tv_session_fill_header(TvSession* session) {
    const uint32_t own_pid = platform_process_id();
    const TvError written = write_header(session, [&] {
        SharedFrameBlock& b = *session->block;
        // The magic goes last: a host that looks early sees no header rather than half of one.
        client_store(b.magic, 0u);
        client_store(b.owner_pid, own_pid);
        client_store(b.nav_seq, 0u);
        client_store(b.frames, 0);
        client_store(b.width, static_cast<int32_t>(TV_WIDTH));
        client_store(b.height, static_cast<int32_t>(TV_HEIGHT));
        client_store(b.volume, 0);
        client_store(b.muted, 0);
        client_store(b.state, static_cast<int32_t>(TV_STATE_IDLE));
        client_store(b.stop, 0);
        client_store(b.lang, 0);
        std::memset(b.video, 0, TV_VIDEO_BYTES);
        client_store(b.start, 0u);
        client_store(b.magic, static_cast<uint32_t>(TV_BLOCK_MAGIC));
    });
    if (written != TV_OK) return written;
    session->last_frames = 0;
    session->waited_frames = 0;
    session->looked_frames = 0;
    session->frame_seen_ms = -1;
    session->seen_state = TV_STATE_IDLE;
    return client_ok();
}

TvError TV_CALL tv_session_request_video(TvSession* session, const char* video, uint32_t start,
                                         int32_t lang) {
    char id[TV_VIDEO_BYTES] = {};
    if (video != nullptr) std::strncpy(id, video, TV_VIDEO_BYTES - 1);
    return write_header(session, [&] {
        SharedFrameBlock& b = *session->block;
        std::memcpy(b.video, id, TV_VIDEO_BYTES);
        client_store(b.start, start);
        client_store(b.lang, lang);
        // The release store publishes the fields above before the host can see the new counter.
        client_store(b.nav_seq, client_load(b.nav_seq) + 1u);
    });
}

TvError TV_CALL tv_session_set_volume(TvSession* session, int32_t volume, int muted) {
    return write_header(session, [&] {
        client_store(session->block->volume, volume);
        client_store(session->block->muted, muted != 0 ? 1 : 0);
    });
}

TvError TV_CALL tv_session_request_stop(TvSession* session) {
    return write_header(session, [&] { client_store(session->block->stop, 1); });
}

int32_t TV_CALL tv_session_state(const TvSession* session) {
    if (!client_has_header(session)) return TV_STATE_IDLE;
    int32_t state = TV_STATE_FAILED;
    if (!client_access(session, [&] { state = client_load(session->block->state); })) return TV_STATE_FAILED;
    return state;
}

int32_t TV_CALL tv_session_frames(const TvSession* session) {
    int32_t frames = 0;
    if (!client_has_header(session) ||
        !client_access(session, [&] { frames = client_load(session->block->frames); }))
        return 0;
    return frames;
}

SharedFrameBlock* TV_CALL tv_session_block(TvSession* session) {
    return client_has_header(session) ? session->block : nullptr;
}

uint32_t TV_CALL tv_session_block_bytes(const TvSession* session) {
    return session != nullptr ? session->bytes : 0;
}

TvError TV_CALL tv_session_wake(TvSession* session) {
    if (session == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    Sessions& list = sessions();
    std::lock_guard<std::mutex> guard(list.lock);
    if (!is_live(list, session)) return client_fail(TV_ERROR_CLOSED, false);
    session->wake_requested.store(true, std::memory_order_release);
    wake_waits_on(list, session);
    return client_ok();
}

void TV_CALL tv_session_close(TvSession* session) {
    if (session == nullptr || !unregister_session(session)) return;
    // Also when another thread locked it (Linux): see platform_mutex_unlock.
    if (session->frame_locked) {
        session->frame_locked = false;
        platform_mutex_unlock(session->mutex);
    }
    client_release_host(*session);
    if (session->owns_names) {
        // Only while the names still lead to our objects: someone may have removed and remade them.
        platform_mapping_remove_own_name(session->mapping_name, session->mapping);
        platform_mutex_remove_own_name(session->mutex_name, session->mutex);
    }
    release_objects(*session);
    destroy_session(session);
    if (none_live()) last_session_closed();
}

TvError TV_CALL tv_session_names(const TvSession* session, char* mapping_name, char* mutex_name,
                                 size_t name_bytes) {
    if (mapping_name != nullptr && name_bytes > 0) mapping_name[0] = '\0';
    if (mutex_name != nullptr && name_bytes > 0) mutex_name[0] = '\0';
    if (session == nullptr || mapping_name == nullptr || mutex_name == nullptr)
        return client_fail(TV_ERROR_ARGUMENT, false);
    return client_guarded([&] {
        const std::string block = utf16_to_utf8(session->mapping_name);
        const std::string lock = utf16_to_utf8(session->mutex_name);
        if (block.size() >= name_bytes || lock.size() >= name_bytes)
            return client_fail(TV_ERROR_ARGUMENT, false);
        std::memcpy(mapping_name, block.c_str(), block.size() + 1);
        std::memcpy(mutex_name, lock.c_str(), lock.size() + 1);
        return client_ok();
    });
}

}  // extern "C"
