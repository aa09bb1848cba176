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

/**
 * @file
 * @par Environment requirements: signals (Linux)
 * The library installs one signal handler, for SIGBUS, at the first tv_session_read_frame() of
 * the process (sigaction with SA_SIGINFO | SA_ONSTACK, an empty sa_mask), and leaves it installed
 * for the rest of the process, also after the last session has closed. It acts only on a fault
 * that the hardware raises at an address inside the pixels that a tv_session_read_frame() on the
 * faulting thread is copying at that moment: that copy ends with TV_ERROR_BLOCK_LOST. Every other
 * SIGBUS (the program's own faults, one sent with kill) goes on to the handler that was installed
 * before it, or gets what the kernel would have done without it. The library never changes a
 * thread's signal mask and installs no other handler. A program may install a SIGBUS handler of
 * its own afterwards, or block SIGBUS in a thread: each copy looks (two system calls) and then
 * reads through the block's descriptor instead, which is as safe and about three times slower.
 * On Windows the library touches no signals: a mapped section cannot shrink.
 */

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
    TV_ERROR_NAME_IN_USE = 15,  /* an object of that name exists: another session's, or left over */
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

/* Creates a new block of TV_BLOCK_SIZE bytes and a new mutex, not owned, under the two names
 * (tv_check_names). A name that any object holds already (a live session's, a host's, one that
 * a crashed client left on Linux) is refused with TV_ERROR_NAME_IN_USE and left alone: a failed
 * create removes only what it made itself. The header is all zero: call tv_session_fill_header.
 * Closing the session removes both names on Linux. To watch a block that someone else made,
 * use tv_session_open instead. */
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

/**
 * Copies the pixel area and the frame counter as a matching pair, holding the mutex for the copy
 * alone.
 *
 * The copy comes straight out of the mapped block, about as fast as a memcpy of the same bytes.
 * On Linux another process of the user may cut the block short at any moment: the copy is
 * guarded against the fault that this raises (see the environment requirements at the top of
 * this file) and then ends with TV_ERROR_BLOCK_LOST.
 *
 * @param session the session; null gives TV_ERROR_ARGUMENT.
 * @param timeout_ms how long to wait for the mutex at most, in milliseconds; 0 tries once.
 * @param pixels the caller's buffer of `pixels_bytes` bytes, which receives the TV_FRAME_BYTES of
 *        the frame; owned by the caller and used only during the call; null gives
 *        TV_ERROR_ARGUMENT. After TV_ERROR_BLOCK_LOST it may hold part of a frame.
 * @param pixels_bytes the size of `pixels`: at least TV_FRAME_BYTES.
 * @param frames receives the frame counter that goes with the pixels; may be null.
 * @param changed receives 1 when that counter differs from the one of this session's last
 *        successful read or lock (before the first: from the counter at create or open), else 0;
 *        may be null.
 * @retval TV_OK the frame and its counter were copied.
 * @retval TV_ERROR_ARGUMENT a null session or buffer, or `pixels_bytes` below TV_FRAME_BYTES.
 * @retval TV_ERROR_FRAME_LOCKED tv_session_lock_frame() holds the frame: unlock it first.
 * @retval TV_ERROR_SMALL_BLOCK the session's block is smaller than TV_BLOCK_SIZE.
 * @retval TV_ERROR_TIMEOUT the mutex could not be had within `timeout_ms`.
 * @retval TV_ERROR_LOCK waiting for the mutex failed (tv_last_os_error() tells why).
 * @retval TV_ERROR_BLOCK_LOST another process shrank the block or the mutex object, or wrote over
 *         the mutex, before or during the copy.
 */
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

/* Removes the names' objects on Linux (no-op on Windows, where they end with their last
 * handle): for names a crashed client left behind, which tv_session_create refuses with
 * TV_ERROR_NAME_IN_USE. Never for the names of a session that runs: it would lose them. Names
 * that do not exist are no error. */
TV_API TvError TV_CALL tv_remove_names(const char* mapping_name, const char* mutex_name);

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
