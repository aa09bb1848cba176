/* The client library: everything a game does to run mirq-tv-host and read its frames, as plain
 * C functions over an opaque session. A session is one block and its mutex, and at most one
 * host at a time started for them. Nothing throws out of any call; every call that can fail
 * returns a TvError, and tv_last_os_error() then gives the OS's own error number where the OS
 * said no.
 *
 * Texts (names, paths, arguments) are UTF-8. A session is used by one thread at a time; the
 * calls that read the header (tv_session_state, tv_session_frames) may come from any thread.
 * A session that tv_session_close ended must not be used again by any call.
 *
 * Whom to trust: the block and the mutex are objects that every process of the same user may
 * open (on Linux also shrink or overwrite). The library survives such a neighbour: its calls
 * check the objects before use, bound every wait and report TV_ERROR_BLOCK_LOST instead of
 * faulting. What it cannot stop is a process that changes them in the very instant of an
 * access, or while a pointer from tv_session_block or tv_session_lock_frame is in use: run the
 * game and its host only beside processes of that user that you trust.
 *
 * The library is a shared library with a C interface (mirq_tv_client.dll with its import
 * library on Windows, libmirq_tv_client.so on Linux), so that a game built with any compiler
 * can use it; every function has the C calling convention (__cdecl on 32-bit Windows), also
 * in a project whose default is another (MSVC's /Gz, GCC's -mrtd). CMake: find_package(MirqTv)
 * and the target MirqTv::client; pkg-config: mirq-tv-client. */
#ifndef MIRQ_TV_CLIENT_H
#define MIRQ_TV_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "mirq_tv/protocol.h"

/* The release these declarations belong to; tv_version() tells the library's at run time. */
#define TV_VERSION_MAJOR 2
#define TV_VERSION_MINOR 0
#define TV_VERSION_PATCH 0
/* One number to compare: major * 10000 + minor * 100 + patch (2.0.0 is 20000). */
#define TV_VERSION_NUMBER (TV_VERSION_MAJOR * 10000 + TV_VERSION_MINOR * 100 + TV_VERSION_PATCH)

#if defined(_WIN32)
#if defined(TV_CLIENT_BUILDING)
#define TV_API __declspec(dllexport)
#else
#define TV_API __declspec(dllimport)
#endif
#define TV_CALL __cdecl
#elif defined(__GNUC__)
#define TV_API __attribute__((visibility("default")))
#define TV_CALL
#else
#define TV_API
#define TV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TvSession TvSession;

typedef enum TvError {
    TV_OK = 0,
    TV_ERROR_ARGUMENT = 1,      /* a null session or pointer, a buffer too small, a size out of range */
    TV_ERROR_NAME = 2,          /* a name (or the pair of names) breaks the rules of protocol.h */
    TV_ERROR_BLOCK = 3,         /* the block could not be created, opened or mapped (OS error) */
    TV_ERROR_MUTEX = 4,         /* the mutex could not be created or opened (OS error) */
    TV_ERROR_SMALL_BLOCK = 5,   /* the block is too small for this call */
    TV_ERROR_HEADER = 6,        /* an opened block lacks the magic, width 960 or height 540 */
    TV_ERROR_HOST_RUNNING = 7,  /* a host started here still runs */
    TV_ERROR_NO_HOST = 8,       /* this session has started no host */
    TV_ERROR_SPAWN = 9,         /* the host could not be started (OS error) */
    TV_ERROR_TIMEOUT = 10,      /* the wait ran out */
    TV_ERROR_LOCK = 11,         /* waiting for the mutex failed (OS error) */
    TV_ERROR_HOST_EXIT = 12,    /* the host ended with a code other than 0: see tv_exit_code_text */
    TV_ERROR_REMOVE = 13,       /* the cache folder could not be removed whole (OS error) */
    TV_ERROR_MEMORY = 14,       /* out of memory */
    TV_ERROR_NAME_IN_USE = 15,  /* a name is held: by a live session or host (maybe the host of a
                                   client that ended, still ending for a few seconds), or by
                                   another user's object or one of another kind */
    TV_ERROR_BLOCK_LOST = 16,   /* another process shrank the block or the mutex object, or wrote
                                   over the mutex: the session cannot use them any more */
    TV_ERROR_NOT_FOUND = 17,    /* the host executable or the working folder does not exist */
    TV_ERROR_FRAME_LOCKED = 18, /* tv_session_lock_frame holds the frame: unlock it first */
    TV_ERROR_NO_LOG = 19        /* the host's log could not be read (OS error) */
} TvError;

/* The library's version, "major.minor.patch"; the same as the host's of this release. */
TV_API const char* TV_CALL tv_version(void);

/* One line of English for an error, a host exit code, a player state. Never null. */
TV_API const char* TV_CALL tv_error_text(TvError error);
TV_API const char* TV_CALL tv_exit_code_text(int exit_code);
TV_API const char* TV_CALL tv_state_text(int32_t state);

/* The OS error number (errno on Linux, GetLastError on Windows) that the last failing call on
 * this thread received from the OS; 0 when the failure was not the OS's. */
TV_API int TV_CALL tv_last_os_error(void);

/* TV_OK when `name` keeps the name rule of protocol.h, the same on both targets; TV_ERROR_NAME
 * when not, TV_ERROR_ARGUMENT for null. */
TV_API TvError TV_CALL tv_check_name(const char* name);

/* tv_check_name for both names, then the rule for the pair (they differ, also without
 * "Local\", and the block's is not "tvmutex." and the mutex's). tv_session_create,
 * tv_session_create_for_test, tv_session_open and tv_remove_names check their names by it. */
TV_API TvError TV_CALL tv_check_names(const char* mapping_name, const char* mutex_name);

/* ---- Sessions ------------------------------------------------------------------------------ */

/**
 * Creates a new block of TV_BLOCK_SIZE bytes and a new mutex, not owned, under the two names.
 *
 * The names must keep the rule of protocol.h (tv_check_names); tv_make_names makes a pair that
 * no other process uses. A name is never taken from a live session or host, in this process or
 * another. Names that a crashed client left are taken back: on Linux, where names outlive their
 * holders, objects that no session or host holds any more and whose owner (the header's
 * owner_pid) has ended are removed and made anew (a block without a header yet, and a mutex
 * whose block tells no owner, once they have not changed for 5 s). On Windows names end with
 * their last handle, so nothing is left to take back. On both targets the hosts of a client
 * that crashed hold its names until they have ended, a few seconds (1 to 2 s measured under
 * Wine with a real browser; allow about 4 s on a loaded machine). A failed create removes only
 * what it made itself.
 *
 * The header is all zero: call tv_session_fill_header. Closing the session removes both names
 * on Linux. To watch a block that someone else made, use tv_session_open instead.
 *
 * @param mapping_name The block's name, UTF-8; the caller's, read during the call only; not null.
 * @param mutex_name The mutex's name, UTF-8; the caller's, read during the call only; not null.
 * @param session Receives the new session, owned by the caller until tv_session_close; null on
 *     failure. Not null.
 * @retval TV_OK The session was made.
 * @retval TV_ERROR_ARGUMENT A null argument.
 * @retval TV_ERROR_NAME A name or the pair breaks the name rule.
 * @retval TV_ERROR_NAME_IN_USE A live session or host (of any process) holds a name, another
 *     user's object or one that others may open has it (Linux), or an object of the other kind
 *     has it (Windows). Nothing of theirs is touched. Right after a crash its hosts may still be
 *     ending: retry for a few seconds, or wait for those hosts; otherwise choose other names.
 * @retval TV_ERROR_BLOCK The block could not be made, mapped or looked at (tv_last_os_error).
 * @retval TV_ERROR_MUTEX The mutex could not be made or looked at (tv_last_os_error).
 * @retval TV_ERROR_MEMORY Out of memory.
 */
TV_API TvError TV_CALL tv_session_create(const char* mapping_name, const char* mutex_name,
                                         TvSession** session);

/* For tests only: tv_session_create with a block of `block_bytes` bytes, 1 to TV_BLOCK_SIZE
 * (TV_ERROR_ARGUMENT otherwise), to see a host refuse a block that is too small. */
TV_API TvError TV_CALL tv_session_create_for_test(const char* mapping_name, const char* mutex_name,
                                                  uint32_t block_bytes, TvSession** session);

/* Attaches to a block that someone else made (another client's, a test-mode host's) to watch
 * it: it must have TV_BLOCK_SIZE bytes and a valid header. Closing it removes no names and
 * never stops a host it did not start. */
TV_API TvError TV_CALL tv_session_open(const char* mapping_name, const char* mutex_name, TvSession** session);

/* Writes a fresh header: all 80 bytes zero, then width, height, owner_pid = this process and
 * last the magic. volume stays 0: set it with tv_session_set_volume. */
TV_API TvError TV_CALL tv_session_fill_header(TvSession* session);

/* Starts the host: `host_path` with "--mapping=<name>" "--mutex=<name>" and then the
 * `extra_count` strings of `extra_args`. A relative path counts from the current folder. The
 * host runs in `working_folder`, or in its own folder when that is null. `environment` is null
 * (the host gets this process's environment) or a null-terminated list of "NAME=value"
 * strings that is the host's whole environment. TV_ERROR_NOT_FOUND when `host_path` is no file
 * or `working_folder` no folder.
 *
 * One host at a time: TV_ERROR_HOST_RUNNING while the last one started still runs. Starting
 * again once it has ended keeps the header's video, start, language, volume and mute (the new
 * host loads that video) and clears the stop request and the state. */
TV_API TvError TV_CALL tv_session_start_host(TvSession* session, const char* host_path,
                                             const char* const* extra_args, size_t extra_count,
                                             const char* working_folder, const char* const* environment);

/* Process id of the host last started, 0 when none. */
TV_API uint32_t TV_CALL tv_session_host_pid(const TvSession* session);

/* Asks for a video: writes `video` (at most 31 bytes are kept; null writes an empty id), `start`
 * and `lang` (TV_LANG_EN, TV_LANG_RO), then changes nav_seq. An invalid id is no error: the host
 * loads about:blank and the state ends at TV_STATE_LOADED. */
TV_API TvError TV_CALL tv_session_request_video(TvSession* session, const char* video, uint32_t start,
                                                int32_t lang);

/* Writes volume (handed on as it is: the host clamps it to 0..100) and muted. */
TV_API TvError TV_CALL tv_session_set_volume(TvSession* session, int32_t volume, int muted);

/* Sets stop: the host closes the browser and ends. Only a new start clears it. */
TV_API TvError TV_CALL tv_session_request_stop(TvSession* session);

/* Waits at most `timeout_ms` for the host to end. TV_OK when it ended with 0,
 * TV_ERROR_HOST_EXIT when it ended with another code, TV_ERROR_TIMEOUT when it still runs,
 * TV_ERROR_NO_HOST without one. `exit_code` (may be null) receives the code once it ended. */
TV_API TvError TV_CALL tv_session_wait_host(TvSession* session, uint32_t timeout_ms, int* exit_code);

/* tv_session_request_stop, then tv_session_wait_host. */
TV_API TvError TV_CALL tv_session_stop_host(TvSession* session, uint32_t timeout_ms, int* exit_code);

/* The page's reason for the last failure of the host last started: the text of its last
 * "MIRQTV_ERROR:<reason>" message, "the page could not be loaded" after a failed load, or "the
 * page's server answered HTTP <status>" after an error status (400 or more), as
 * the host's log (mirq-tv-host.log in the host's folder) holds them since that start. A newer
 * navigation clears it. `text` receives it zero-terminated, cut to `text_bytes` - 1 bytes, and
 * "" when there is none. TV_ERROR_NO_HOST without a host, TV_ERROR_NO_LOG when the log exists
 * but cannot be read (no log at all is no reason, and no error). */
TV_API TvError TV_CALL tv_session_last_reason(TvSession* session, char* text, size_t text_bytes);

/* ---- Frames -------------------------------------------------------------------------------- */

/* Check tv_session_frames (or wait with tv_session_wait) before copying: a frame that has not
 * changed need not be copied again. */

/* Copies the pixel area and `frames` as a matching pair, holding the mutex for the copy alone,
 * waiting at most `timeout_ms` for it. `pixels` must have room for `pixels_bytes` >=
 * TV_FRAME_BYTES. `frames` (may be null) receives the counter; `changed` (may be null) says
 * whether it differs from the one of this session's last successful read or lock (before the
 * first: from the counter at create or open). TV_ERROR_TIMEOUT when the mutex could not be had
 * in time. */
TV_API TvError TV_CALL tv_session_read_frame(TvSession* session, uint32_t timeout_ms, void* pixels,
                                             size_t pixels_bytes, int32_t* frames, int* changed);

/* The frame in place, without a copy: waits at most `timeout_ms` for the mutex and keeps it,
 * hands out a pointer to the block's TV_FRAME_BYTES of pixels (`frames` and `changed` as for
 * tv_session_read_frame), until tv_session_unlock_frame. Upload from it and unlock at once: the
 * host waits at most TV_FRAME_WAIT_MS for the mutex per frame and drops a frame it could not
 * store, so hold it for less than that. While it is held the other frame calls of the session
 * give TV_ERROR_FRAME_LOCKED; tv_session_close unlocks it. */
TV_API TvError TV_CALL tv_session_lock_frame(TvSession* session, uint32_t timeout_ms, const uint8_t** pixels,
                                             int32_t* frames, int* changed);
TV_API TvError TV_CALL tv_session_unlock_frame(TvSession* session);

/* What tv_session_wait reports, as bits of `events`. */
#define TV_EVENT_FRAME 1      /* the frame counter differs from the last read or lock */
#define TV_EVENT_STATE 2      /* the state differs from the one the last tv_session_wait saw */
#define TV_EVENT_HOST_ENDED 4 /* the host this session started has ended */

/* Blocks the calling thread at most `timeout_ms` until a new frame, a change of state or the
 * end of this session's host, and reports which in `events` (may be null): TV_OK with at least
 * one bit, TV_ERROR_TIMEOUT with none. Before the first wait the state counts from the one at
 * create or open. The block is polled about once a millisecond; nothing else is held. */
TV_API TvError TV_CALL tv_session_wait(TvSession* session, uint32_t timeout_ms, int* events);

/* The player state and the frame counter as they are now (TV_STATE_IDLE and 0 without a
 * header; TV_STATE_FAILED and 0 once the block is lost). */
TV_API int32_t TV_CALL tv_session_state(const TvSession* session);
TV_API int32_t TV_CALL tv_session_frames(const TvSession* session);

/* The mapped block itself, for what the calls above do not cover; null when the session's
 * block is smaller than the header. Read and write header fields whole; pixels only under the
 * mutex (tv_session_read_frame). Unlike the calls, direct access faults (Linux: SIGBUS) when
 * another process has shrunk the block. */
TV_API SharedFrameBlock* TV_CALL tv_session_block(TvSession* session);
TV_API uint32_t TV_CALL tv_session_block_bytes(const TvSession* session);

/* Ends the session: a host it started that still runs is killed (ask it to stop first for an
 * orderly end), the block is unmapped, everything closed, and on Linux the names that
 * tv_session_create made are removed (only while they still name its own objects). Null is
 * allowed, and so is a second close of the same pointer while no new session has been given
 * the same address: the library knows its live sessions and ignores any other pointer. */
TV_API void TV_CALL tv_session_close(TvSession* session);

/* ---- Clean-up -------------------------------------------------------------------------------- */

/** Room for any name that keeps the rule of protocol.h, with its terminating zero. */
#define TV_NAME_BYTES (TV_NAME_MAX_BYTES + 1)

/**
 * Makes a block name and a mutex name that no other process uses and no earlier call of this
 * process made: "<tag>.<pid>.<n>.block" and "<tag>.<pid>.<n>.lock", with this process's id and a
 * counter of its own. Two copies of a game that make their names this way never meet, on either
 * target. Names that a crashed copy made this way are found again by tv_remove_stale_names.
 *
 * @param tag What the names start with, UTF-8, for instance the game's name; may start with a
 *     namespace (TV_WINDOWS_LOCAL_PREFIX, TV_WINDOWS_GLOBAL_PREFIX). Null gives "mirq-tv". Read
 *     during the call only.
 * @param mapping_name Receives the block's name, zero-terminated; the caller's buffer of
 *     `name_bytes` bytes. Not null. Holds "" on failure when `name_bytes` is not 0.
 * @param mutex_name Receives the mutex's name, as `mapping_name`. Not null.
 * @param name_bytes The room of each buffer; TV_NAME_BYTES is always enough.
 * @retval TV_OK Both names were written.
 * @retval TV_ERROR_ARGUMENT A null buffer, or one too small for its name.
 * @retval TV_ERROR_NAME The names would break the name rule: an empty tag, one with a character
 *     the rule refuses, or one so long that the names exceed TV_NAME_MAX_BYTES.
 */
TV_API TvError TV_CALL tv_make_names(const char* tag, char* mapping_name, char* mutex_name,
                                     size_t name_bytes);

/**
 * Takes back the names of a block and a mutex that a crashed client left, as tv_session_create
 * does by itself, without making new objects.
 *
 * On Linux the objects are removed when no session or host (of any process) holds them, their
 * owner (the block header's owner_pid) has ended, and they are this user's and open to nobody
 * else; a block without a header yet, and a mutex whose block tells no owner, once they have
 * not changed for 5 s. Otherwise nothing is removed: the names of a live session or host are
 * never taken. On Windows, where names end with their last handle, nothing is ever left over:
 * the call only tells whether the names are free.
 *
 * @param mapping_name The block's name, UTF-8; read during the call only; not null.
 * @param mutex_name The mutex's name, UTF-8; read during the call only; not null.
 * @retval TV_OK Both names are free now (nothing by those names, or what was left is gone).
 * @retval TV_ERROR_ARGUMENT A null name.
 * @retval TV_ERROR_NAME A name or the pair breaks the name rule.
 * @retval TV_ERROR_NAME_IN_USE A live session or host holds one of the names (maybe the host of
 *     a client that ended, still ending for a few seconds), or, on Linux, another user's object
 *     or one that others may open has it. Nothing was removed.
 * @retval TV_ERROR_BLOCK The block's object could not be looked at (tv_last_os_error).
 * @retval TV_ERROR_MUTEX The mutex's object could not be looked at (tv_last_os_error).
 * @retval TV_ERROR_MEMORY Out of memory.
 */
TV_API TvError TV_CALL tv_remove_names(const char* mapping_name, const char* mutex_name);

/**
 * Takes back every pair of names that tv_make_names made with `tag` in a process that crashed:
 * the names that tv_remove_names would remove, found on Linux among this machine's
 * shared-memory objects. Pairs still in use (a copy of the game that runs, a host still ending)
 * stay and are no failure, so the call may come at any time; once at the game's start is
 * enough. Always TV_OK with nothing removed on Windows, where no name outlives its holders.
 *
 * @param tag The tag given to tv_make_names, UTF-8; null for its default. Read during the call
 *     only.
 * @param removed Receives the number of pairs removed (may be null).
 * @retval TV_OK Every pair left over was removed.
 * @retval TV_ERROR_NAME An empty tag.
 * @retval TV_ERROR_BLOCK The objects could not be listed, or one could not be looked at
 *     (tv_last_os_error); the others were still taken back.
 * @retval TV_ERROR_MUTEX A mutex object could not be looked at (tv_last_os_error); the others
 *     were still taken back.
 * @retval TV_ERROR_MEMORY Out of memory.
 */
TV_API TvError TV_CALL tv_remove_stale_names(const char* tag, int* removed);

/* Removes the browser cache folders of this process's hosts that no live host uses:
 * TV_CACHE_FOLDER_PREFIX and this process's id, and the same followed by "-<n>" (the folders of
 * hosts that ran at the same time), each with its lock file "<folder>.lock". They are found the
 * way the host finds them, with this process's environment: in the temporary folder on Windows;
 * on Linux in the first of $XDG_RUNTIME_DIR, $XDG_CACHE_HOME and ~/.cache that is a folder of
 * this user's that nobody else may write to. (A host started with an environment of its own may
 * have chosen another place, which this call does not look at.) A folder that a running host
 * holds stays, and is no error, so the call may come at any time; once the last host has ended
 * it removes them all. `removed` (may be null) gets the number of folders removed. Links inside
 * a folder are removed, never followed. TV_ERROR_REMOVE when something could not be removed
 * (tv_last_os_error tells why); the rest is removed all the same. */
TV_API TvError TV_CALL tv_remove_own_cache_folder(int* removed);

/* The same for the folders that earlier processes left, for instance when a game crashed: every
 * "<prefix><pid>" and "<prefix><pid>-<n>" of an owner process that no longer runs, that no live
 * host holds and that is a real folder of this user's (a link, or another user's folder, stays),
 * in the same place as above, with lock files left without a folder. This process's own folders
 * are left to tv_remove_own_cache_folder. `removed` (may be null) gets the number of folders
 * removed. */
TV_API TvError TV_CALL tv_remove_stale_cache_folders(int* removed);

#ifdef __cplusplus
}
#endif

#endif /* MIRQ_TV_CLIENT_H */
