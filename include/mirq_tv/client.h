/* The client library: everything a game does to run mirq-tv-host and read its frames, as plain
 * C functions over an opaque session. A session is one block and its mutex, and at most one
 * host at a time started for them. Nothing throws; every call that can fail returns a TvError,
 * and tv_last_os_error() then gives the OS's own error number where the OS said no.
 *
 * Texts (names, paths, arguments) are UTF-8. A session is used by one thread at a time; the
 * calls that read the header (tv_session_state, tv_session_frames) may come from any thread.
 *
 * The library is a shared library with a C interface (mirq_tv_client.dll with its import
 * library on Windows, libmirq_tv_client.so on Linux), so that a game built with any compiler
 * can use it. CMake: find_package(MirqTv) and the target MirqTv::client; pkg-config:
 * mirq-tv-client. */
#ifndef MIRQ_TV_CLIENT_H
#define MIRQ_TV_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "mirq_tv/protocol.h"

#if defined(_WIN32)
#if defined(TV_CLIENT_BUILDING)
#define TV_API __declspec(dllexport)
#else
#define TV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TV_API __attribute__((visibility("default")))
#else
#define TV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TvSession TvSession;

typedef enum TvError {
    TV_OK = 0,
    TV_ERROR_ARGUMENT = 1,     /* a null session or pointer, a buffer too small, a size out of range */
    TV_ERROR_NAME = 2,         /* a name breaks the rules of protocol.h */
    TV_ERROR_BLOCK = 3,        /* the block could not be created, opened or mapped (OS error) */
    TV_ERROR_MUTEX = 4,        /* the mutex could not be created or opened (OS error) */
    TV_ERROR_SMALL_BLOCK = 5,  /* the block is too small for this call */
    TV_ERROR_HEADER = 6,       /* an opened block lacks the magic, width 960 or height 540 */
    TV_ERROR_HOST_RUNNING = 7, /* a host started here still runs */
    TV_ERROR_NO_HOST = 8,      /* this session has started no host */
    TV_ERROR_SPAWN = 9,        /* the host could not be started (OS error) */
    TV_ERROR_TIMEOUT = 10,     /* the wait ran out */
    TV_ERROR_LOCK = 11,        /* waiting for the mutex failed (OS error) */
    TV_ERROR_HOST_EXIT = 12,   /* the host ended with a code other than 0: see tv_exit_code_text */
    TV_ERROR_REMOVE = 13,      /* the cache folder could not be removed whole (OS error) */
    TV_ERROR_MEMORY = 14       /* out of memory */
} TvError;

/* The library's version, "major.minor.patch"; the same as the host's of this release. */
TV_API const char* tv_version(void);

/* One line of English for an error, a host exit code, a player state. Never null. */
TV_API const char* tv_error_text(TvError error);
TV_API const char* tv_exit_code_text(int exit_code);
TV_API const char* tv_state_text(int32_t state);

/* The OS error number (errno on Linux, GetLastError on Windows) that the last failing call on
 * this thread received from the OS; 0 when the failure was not the OS's. */
TV_API int tv_last_os_error(void);

/* TV_OK when `name` keeps the rules of protocol.h for a block or mutex name on this OS. */
TV_API TvError tv_check_name(const char* name);

/* ---- Sessions ------------------------------------------------------------------------------ */

/* Creates the named block (or opens the existing one of that name, which is never shrunk) with
 * `block_bytes` bytes (0: TV_BLOCK_SIZE; fewer than TV_BLOCK_SIZE only to see a host refuse
 * it) and creates or opens the mutex, not owned. The header is left as it is: call
 * tv_session_fill_header. Closing the session removes both names on Linux. */
TV_API TvError tv_session_create(const char* mapping_name, const char* mutex_name, uint32_t block_bytes,
                                 TvSession** session);

/* Opens a block that someone else made (another client's, a test-mode host's) to watch it:
 * it must have TV_BLOCK_SIZE bytes and a valid header. Closing it removes no names and never
 * stops a host it did not start. */
TV_API TvError tv_session_open(const char* mapping_name, const char* mutex_name, TvSession** session);

/* Writes a fresh header: all 80 bytes zero, then width, height, owner_pid = this process and
 * last the magic. volume stays 0: set it with tv_session_set_volume. */
TV_API TvError tv_session_fill_header(TvSession* session);

/* Starts the host: `host_path` with "--mapping=<name>" "--mutex=<name>" and then the
 * `extra_count` strings of `extra_args`. A relative path counts from the current folder. The
 * host runs in `working_folder`, or in its own folder when that is null. `environment` is null
 * (the host gets this process's environment) or a null-terminated list of "NAME=value"
 * strings that is the host's whole environment. One host at a time: TV_ERROR_HOST_RUNNING
 * while the last one started still runs. */
TV_API TvError tv_session_start_host(TvSession* session, const char* host_path, const char* const* extra_args,
                                     size_t extra_count, const char* working_folder,
                                     const char* const* environment);

/* Process id of the host last started, 0 when none. */
TV_API uint32_t tv_session_host_pid(const TvSession* session);

/* Asks for a video: writes `video` (at most 31 bytes are kept; null writes an empty id), `start`
 * and `lang`, then changes nav_seq. An invalid id is no error: the host loads about:blank and
 * the state ends at TV_STATE_LOADED. */
TV_API TvError tv_session_request_video(TvSession* session, const char* video, uint32_t start, int32_t lang);

/* Writes volume (handed on as it is: the host clamps it to 0..100) and muted. */
TV_API TvError tv_session_set_volume(TvSession* session, int32_t volume, int muted);

/* Sets stop: the host closes the browser and ends. A stop cannot be withdrawn. */
TV_API TvError tv_session_request_stop(TvSession* session);

/* Waits at most `timeout_ms` for the host to end. TV_OK when it ended with 0,
 * TV_ERROR_HOST_EXIT when it ended with another code, TV_ERROR_TIMEOUT when it still runs,
 * TV_ERROR_NO_HOST without one. `exit_code` (may be null) receives the code once it ended. */
TV_API TvError tv_session_wait_host(TvSession* session, uint32_t timeout_ms, int* exit_code);

/* tv_session_request_stop, then tv_session_wait_host. */
TV_API TvError tv_session_stop_host(TvSession* session, uint32_t timeout_ms, int* exit_code);

/* Copies the pixel area and `frames` as a matching pair, holding the mutex for the copy alone,
 * waiting at most `timeout_ms` for it. `pixels` must have room for `pixels_bytes` >=
 * TV_FRAME_BYTES. `frames` (may be null) receives the counter; `changed` (may be null) says
 * whether it differs from the one of this session's last successful read (before the first
 * read: from 0). TV_ERROR_TIMEOUT when the mutex could not be had in time. */
TV_API TvError tv_session_read_frame(TvSession* session, uint32_t timeout_ms, void* pixels,
                                     size_t pixels_bytes, int32_t* frames, int* changed);

/* The player state and the frame counter as they are now (TV_STATE_IDLE and 0 without a
 * header). */
TV_API int32_t tv_session_state(const TvSession* session);
TV_API int32_t tv_session_frames(const TvSession* session);

/* The mapped block itself, for what the calls above do not cover; null when the session's
 * block is smaller than the header. Read and write header fields whole; pixels only under the
 * mutex (tv_session_read_frame). */
TV_API SharedFrameBlock* tv_session_block(TvSession* session);
TV_API uint32_t tv_session_block_bytes(const TvSession* session);

/* Ends the session: a host it started that still runs is killed (ask it to stop first for an
 * orderly end), the block is unmapped, everything closed, and on Linux the names that
 * tv_session_create made are removed. Null is allowed. */
TV_API void tv_session_close(TvSession* session);

/* ---- Clean-up -------------------------------------------------------------------------------- */

/* Removes the names' objects on Linux (no-op on Windows, where they end with their last
 * handle): for names a crashed client left behind. Names that do not exist are no error. */
TV_API TvError tv_remove_names(const char* mapping_name, const char* mutex_name);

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
TV_API TvError tv_remove_own_cache_folder(int* removed);

/* The same for the folders that earlier processes left, for instance when a game crashed: every
 * "<prefix><pid>" and "<prefix><pid>-<n>" of an owner process that no longer runs, that no live
 * host holds and that is a real folder of this user's (a link, or another user's folder, stays),
 * in the same place as above, with lock files left without a folder. This process's own folders
 * are left to tv_remove_own_cache_folder. `removed` (may be null) gets the number of folders
 * removed. */
TV_API TvError tv_remove_stale_cache_folders(int* removed);

#ifdef __cplusplus
}
#endif

#endif /* MIRQ_TV_CLIENT_H */
