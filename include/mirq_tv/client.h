/**
 * @mainpage The MIRQ TV client library
 *
 * @section overview_purpose What it is for
 *
 * The client library: everything a game does to run mirq-tv-host and read its frames, as plain
 * C functions over an opaque session. A session is one block and its mutex, and at most one
 * host at a time started for them. Nothing throws out of any call; every call that can fail
 * returns a TvError, and tv_last_os_error() then gives the OS's own error number where the OS
 * said no.
 *
 * It does not decode, scale or draw anything: the host's browser plays the page, the host
 * copies each painted 960 x 540 BGRA frame into the block, and the game uploads those pixels
 * into a texture of its own. The block's layout, the player states, the host's exit codes and
 * the name rule are in protocol.h; the Linux mutex object, for programs that make it without
 * this library, in linux_mutex.h.
 *
 * The library is a shared library with a C interface (on Windows mirq_tv_client-3.dll, with the
 * import libraries mirq_tv_client-3.lib for Visual Studio and libmirq_tv_client.dll.a for
 * MinGW; libmirq_tv_client.so.3 on Linux), so that a game built with any compiler can use it;
 * every function has the C calling convention (__cdecl on 32-bit Windows), also in a project
 * whose default is another (MSVC's /Gz, GCC's -mrtd). CMake: find_package(MirqTv) and the
 * target MirqTv::client; pkg-config: mirq-tv-client.
 *
 * @section overview_life The life of a session
 *
 * -# tv_make_names() makes a pair of names that nobody can guess; tv_session_create() makes a
 *    new block and a new mutex under them (any names that keep the rule of tv_check_names() do).
 *    It never takes the names of a live session or host, takes back those that a crashed client
 *    left, and takes a fresh pair when someone else has the names that tv_make_names() gave
 *    (tv_session_names() tells the session's names).
 * -# tv_session_fill_header() writes the header; tv_session_set_volume() sets the volume, which
 *    starts at 0 (silent).
 * -# tv_session_request_video() writes the video, start and language. Done before the host
 *    starts, the host's first navigation loads that video.
 * -# tv_session_start_host() starts the host with the two names.
 * -# Each frame of the game: tv_session_wait() (tv_wait_sessions() for several TVs) or
 *    tv_session_frames() tells whether a new frame arrived; tv_session_lock_frame() and
 *    tv_session_unlock_frame() (in place) or tv_session_read_frame() (a copy) give its pixels;
 *    tv_session_state() the player state. After TV_STATE_FAILED the reason is in the host's
 *    log, which tv_session_last_reason() reads only once the host has ended (before, it
 *    answers TV_ERROR_HOST_RUNNING): stop the host to learn why. Another
 *    tv_session_request_video() plays another video in the same host.
 * -# tv_session_stop_host() asks the host to end and waits for it (tv_stop_hosts() for many at
 *    once; tv_session_request_stop() and a wait, to keep serving other TVs meanwhile); its exit
 *    code, when not 0, is explained by tv_exit_code_text(), and tv_session_last_reason() now
 *    gives the reason of its last failure. A session may start a host again once the last one
 *    has ended.
 * -# tv_session_close() ends the session: it kills a host still running, unmaps and closes
 *    everything and, on Linux, removes the names it made. The close of the process's last
 *    session also takes what is left of everything its hosts used, and what copies of the game
 *    that crashed left and nobody uses: on Linux the names that tv_make_names() made with this
 *    process's tags, and on both targets the browser cache folders and the host folders.
 *
 * tv_session_open() attaches to a block that someone else made, to watch it; closing such a
 * session removes no names and stops no host.
 *
 * @section overview_leftovers Nothing left behind
 *
 * With a host folder per TV (so that each TV has its own log and reason), a game calls three
 * things, whatever happened before: tv_remove_stale_host_folders() once at its start,
 * tv_prepare_host_folder() for each TV before its first start, and tv_remove_host_folder() for
 * each once its host has ended. Another copy that still runs from the same shipped files never
 * makes a removal fail: what its hosts hold is set aside and taken once nothing holds it, by the
 * library's later calls on that parent and at the close of the process's last session.
 *
 * After a crash nothing more is needed. A host whose game has ended ends too and, on Linux,
 * takes the game's names back once nobody holds them (on Windows names end with their last
 * handle). What is still left then (the crashed copy's cache folders and host folders) goes at
 * the next copy's clean-ups: tv_session_create() and tv_remove_stale_names() for names,
 * tv_remove_stale_cache_folders() and tv_remove_stale_host_folders() at its start, and, whether
 * or not it calls them, the close of its last session, also when it started while the crashed
 * copy's hosts were still ending, as long as it outlives them (a few seconds). In use means
 * held: whoever uses a name or a folder holds a lock or a handle on it for as long as it does,
 * so a clean-up of another copy, in another process-id namespace too, never takes what a live
 * copy uses, whatever its process id says. tv_remove_own_cache_folder() removes this process's
 * cache folders while sessions stay open (their cookies and cache go with them).
 *
 * @section overview_events Events and waiting
 *
 * The host writes the frame counter and the state into the block; the library keeps no queue.
 * tv_session_wait() blocks at most a given time until something happens to one session, and
 * tv_wait_sessions() the same for several sessions at once, so that one thread serves many
 * TVs. They report what happened as bits: a frame that no wait has reported and no read or
 * lock has taken (#TV_EVENT_FRAME), a state that differs from the one the last wait saw
 * (#TV_EVENT_STATE), the end of the session's host (#TV_EVENT_HOST_ENDED), a
 * tv_session_wake() (#TV_EVENT_WAKE). Events are edges: each is reported once, and the next
 * wait reports only what happened since, so a loop on a wait never spins; with a time-out of 0
 * a wait only looks. The current values are always readable without a wait:
 * tv_session_frames() and tv_session_state(). Nothing piles up for a program that waits rarely
 * or never: each stored frame replaces the last one, and the state is a value, not a queue of
 * changes (a state that changes and changes back between two waits is not reported). The host
 * drops a frame only when the mutex is held for longer than #TV_FRAME_WAIT_MS.
 *
 * @section overview_threads Threading
 *
 * Separate sessions may be used on separate threads at the same time, and the calls that take
 * no session (the texts, the name checks, tv_remove_names(), the cache-folder calls) may come
 * from any thread at any time; tv_last_os_error() belongs to the calling thread: it tells about
 * that thread's last call. One session is used by one thread at a time and is in at most one
 * wait at a time, except for these calls, which may come from any other thread meanwhile:
 * tv_session_wake() at any time; tv_session_state() and tv_session_frames(), which only read the
 * header, until the close; and tv_session_close() while the session's own thread is in none of
 * its calls or in one that may wait: the waits (tv_session_wait(), tv_wait_sessions(),
 * tv_session_wait_host(), tv_session_stop_host(), tv_stop_hosts()) and the calls that wait for
 * the mutex (tv_session_lock_frame(), tv_session_read_frame()). Such a call returns
 * TV_ERROR_CLOSED at once without touching the session again (a wait for the mutex ends at once,
 * on Linux at the latest after a slice of 10 ms), and the close goes on once it has. A close
 * during any other call of the session frees what that call uses: end the thread first
 * (tv_session_wake(), then join it). A frame locked in place is best unlocked by the thread that
 * locked it: on Windows only that thread can give the mutex back, so unlock it there before the
 * close; on Linux tv_session_unlock_frame() or the close on another thread gives it back too,
 * provided the locking thread is in none of the library's calls meanwhile (not even on another
 * session). A session that tv_session_close() ended must not be used again by any call.
 *
 * @section overview_text Text encoding
 *
 * Every text the library takes or gives is UTF-8 and zero-terminated: names, paths, arguments,
 * environment entries and the reasons of tv_session_last_reason(). On Windows the library hands
 * names, paths, arguments and the environment to the OS as UTF-16. Malformed UTF-8 in a path, an
 * argument or an environment entry becomes U+FFFD, on Linux too: a Linux path that is not valid
 * UTF-8 cannot be given. A name that is not valid UTF-8 is refused with TV_ERROR_NAME. The texts
 * of tv_version(), tv_error_text(), tv_exit_code_text() and tv_state_text() are plain ASCII.
 *
 * @section overview_environment Environment requirements
 *
 * What the library does to the game's process and what it expects of it:
 * - Child processes: it starts only the hosts that tv_session_start_host() asks for, and waits
 *   only for those, each by its own process id (on Linux, waitpid for that id, never for any
 *   child). A host still running at tv_session_close() is killed and waited for. A game that
 *   reaps every child itself (Linux: SIGCHLD ignored, or waits for any child) takes the host's
 *   exit code from the library: it then counts as -1 (TV_ERROR_HOST_EXIT).
 * - What the host inherits: on Windows no handle; on Linux, as any posix_spawn child, the
 *   descriptors that are not close-on-exec (the library's own are). It starts in its own folder
 *   (or the one given), with this process's environment or the one given.
 * - Signals: on Windows the library touches no signals (a mapped section cannot shrink). On
 *   Linux it installs one signal handler, for SIGBUS, at the first tv_session_create() or
 *   tv_session_open() of the process (sigaction with SA_SIGINFO | SA_ONSTACK, an empty
 *   sa_mask), and leaves it installed for the rest of the process, also after the last session
 *   has closed. It acts only on a fault that the hardware raises at an address inside what one
 *   of the library's own accesses on the faulting thread reaches at that moment (a block's
 *   header or pixels, a mutex object): that access ends, with the thread's signal mask as it was
 *   at the fault, and its call gives TV_ERROR_BLOCK_LOST (tv_session_state() TV_STATE_FAILED,
 *   tv_session_frames() 0). Every other SIGBUS (the program's own faults, one sent with kill)
 *   goes on to the handler that was installed before it, or gets what the kernel would have done
 *   without it. The library installs no other handler and changes no thread's signal mask.
 *   The library looks at the SIGBUS handler in place and at the calling thread's mask when a
 *   thread first calls it, and again at most every #TV_SIGBUS_LOOK_MS (two system calls; no
 *   other call of the frame or the header makes any while nobody interferes). While its handler
 *   is not the one in place, or the thread blocks SIGBUS, it does without it: a copy reads
 *   through the block's descriptor (as safe, about three times slower), and every other access
 *   comes after a look at the object's size, which leaves the instant between the look and the
 *   access. So a program may install a SIGBUS handler of its own, before or after the library's,
 *   and block SIGBUS in any thread, with these limits: a handler installed, or SIGBUS blocked,
 *   while a thread calls the library is not known to that thread's calls for up to
 *   #TV_SIGBUS_LOOK_MS, in which a fault of the library's goes to the new handler (or, blocked,
 *   ends the process). Install a handler of your own before the first session is made, or have
 *   it hand each SIGBUS that is not its own to the handler it replaced (its old action, with the
 *   same arguments); block SIGBUS in a thread before that thread's first call of the library; and
 *   never put SIG_DFL or SIG_IGN in place of the library's handler while a session is open. On
 *   Linux the host starts with no signal blocked and every signal at its default action,
 *   whatever the game blocks or ignores.
 * - Threads: the library starts none. Every wait happens on the calling thread and is bounded
 *   by its time-out.
 * - Memory: an allocation that fails gives TV_ERROR_MEMORY; nothing is thrown and nothing
 *   aborts.
 * - Named objects: each session's block and mutex. Windows: a file mapping and a mutex, which
 *   end with their last handle. Linux: the POSIX shared-memory objects `"/<name>"` and
 *   `"/tvmutex.<name>"` (in /dev/shm), mode 0600, which outlive their holders: tv_session_close()
 *   removes those that tv_session_create() made; a crashed game leaves them, for its hosts (as
 *   they end), tv_session_create(), tv_remove_names(), tv_remove_stale_names() and the close of
 *   a later last session to take back. Every holder keeps a shared flock(2) on them, and held
 *   is what says in use: names of tv_make_names that nobody holds are taken back whatever runs
 *   under the process id in their header (another process-id namespace, an id used again);
 *   only for other names is a live owner's id also a reason to leave them, since clients
 *   before 3.0 held no lock.
 * - Who can take a name first: on Linux /dev/shm is shared by every user of the machine, who can
 *   make an object under any name that is still free; on Windows the names without a namespace
 *   and those in `Local\` live in the logon session's namespace, which every process of that
 *   session may use (of any user who runs a program in it), and `Global\` is shared by all
 *   sessions. Names of tv_make_names cannot be guessed, so nobody can make them before the game
 *   does; should someone have one all the same (another user who watched /dev/shm, an object of
 *   the other kind), tv_session_create() takes fresh ones, so that a game that makes its names
 *   this way always gets a pair. Names that the game chooses itself
 *   can be taken first by anyone who can guess them: TV_ERROR_NAME_IN_USE.
 * - Files: the host writes its log, mirq-tv-host.log, in its own folder, which
 *   tv_session_last_reason() reads. The browser's cache folders (`"MIRQ-TV-Cache-<pid>"`, with
 *   `"-<n>"` for hosts at the same time, each with a ".lock" file beside it that its host holds)
 *   lie in the temporary folder on Windows; on Linux in the first of $XDG_RUNTIME_DIR,
 *   $XDG_CACHE_HOME and ~/.cache that is a private folder of the user's, without which the host
 *   uses a one-off folder that it holds and removes itself. From its first
 *   tv_session_start_host() on, the library holds an empty folder `"MIRQ-TV-Cache-<pid>.owner"`
 *   in the same place (a shared flock on Linux, an open handle on Windows), so that a clean-up
 *   in any process, one in another pid namespace too, leaves this process's folders alone
 *   between its hosts. The library removes cache folders only under their lock and a hold of
 *   its own, and another process's only while nobody holds that process's marker (or, for those
 *   that earlier releases left without a marker, once that process id has ended): in
 *   tv_remove_own_cache_folder(), tv_remove_stale_cache_folders() and the close of the
 *   process's last session after this process started a host, which removes its marker too
 *   once nothing of its own is left. Looking for them, these make the user's cache folder
 *   ($XDG_CACHE_HOME, or else ~/.cache, mode 0700) where it is missing, as the host does. Host
 *   folders (tv_prepare_host_folder()) lie where the game says; the library holds each from its
 *   prepare to its removal (Linux: a shared flock(2) on the open folder; Windows: an open
 *   handle), and once the process's last session has closed it removes, in the parents it laid
 *   out folders in or cleaned up, what nobody holds any more: folders that removals set aside
 *   and those of copies of the game that have ended.
 * - Environment variables: the library reads HOME, XDG_RUNTIME_DIR and XDG_CACHE_HOME on Linux,
 *   and the temporary folder's on Windows, to find the cache folders; it sets none.
 *
 * Whom to trust: the block and the mutex are objects that every process of the same user may
 * open (on Linux also shrink or overwrite, at any instant). The library survives such a
 * neighbour: on Linux every access of its own to them runs under the SIGBUS guard above, the
 * library takes and gives back the mutex itself, with the C library's protocol, checking each
 * field before it trusts it (nothing that the C library would abort on reaches it), and a
 * session whose block or mutex object was found cut short or written over stays lost: every
 * later call gives TV_ERROR_BLOCK_LOST, also once the object is whole again (a cut within the
 * object's last page faults nowhere and is not seen: the bytes past the new end read as zeros).
 * Every wait is bounded. What it cannot stop is a process that changes them while the game itself reads a
 * pointer from tv_session_block or tv_session_lock_frame (that access faults in the game's own
 * code), or in the instant between a look and an access where the guard cannot serve (see
 * Signals): run the game and its host only beside processes of that user that you trust.
 *
 * @section overview_compatibility Compatibility
 *
 * #TV_VERSION_MAJOR, #TV_VERSION_MINOR and #TV_VERSION_PATCH tell the release of this header,
 * tv_version() the library's at run time; the host of a release has the same version. A new
 * major version may change or remove calls, or what they answer (2.0 changed
 * tv_session_create(), 3.0 what the waits and tv_session_last_reason() answer); a new minor
 * version only adds. The installed CMake package accepts a request for the same major version
 * only, and the library's file name carries the major version (mirq_tv_client-3.dll, and the
 * Linux soname libmirq_tv_client.so.3), so that a program never loads an incompatible one. The
 * block's layout (protocol.h) never changes: it has no version field. CHANGELOG.md records
 * every change of the interface.
 */
/**
 * @file
 * @brief The C client library: sessions, hosts, frames, errors and the clean-up of what hosts
 * leave behind.
 */
#ifndef MIRQ_TV_CLIENT_H
#define MIRQ_TV_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "mirq_tv/protocol.h"

/** The major version of the release these declarations belong to; tv_version() tells the
 * library's at run time. */
#define TV_VERSION_MAJOR 3
/** The minor version of this header's release. */
#define TV_VERSION_MINOR 1
/** The patch version of this header's release. */
#define TV_VERSION_PATCH 0
/** One number to compare: major * 10000 + minor * 100 + patch (3.0.0 is 30000). */
#define TV_VERSION_NUMBER (TV_VERSION_MAJOR * 10000 + TV_VERSION_MINOR * 100 + TV_VERSION_PATCH)

/**
 * @def TV_API
 * Marks a function of the library. It is exported from the DLL while the library is built
 * (TV_CLIENT_BUILDING), imported from it by a program on Windows; default visibility with GCC
 * and Clang elsewhere.
 *
 * @def TV_CALL
 * The calling convention of every function of the library. It is __cdecl on Windows, so that a
 * program whose default is another (MSVC's /Gz, GCC's -mrtd) calls it right; the platform's
 * C convention elsewhere.
 */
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

/** On Linux, how long the library goes on trusting its last look at the SIGBUS handler in place
 * and at a thread's signal mask, in milliseconds (see the overview's environment requirements). */
#define TV_SIGBUS_LOOK_MS 100u

/** A session: one block and its mutex, and at most one host at a time started for them. Opaque:
 * made by tv_session_create() or tv_session_open(), ended by tv_session_close(). */
typedef struct TvSession TvSession;

/** What a call of the library gives: TV_OK (0) for success, any other value for a failure.
 * tv_error_text() gives a line of English for every value. */
typedef enum TvError {
    TV_OK = 0,                  /**< success */
    TV_ERROR_ARGUMENT = 1,      /**< a null session or pointer, a buffer too small, a size out of range */
    TV_ERROR_NAME = 2,          /**< a name (or the pair of names) breaks the rules of protocol.h */
    TV_ERROR_BLOCK = 3,         /**< the block could not be created, opened or mapped (OS error) */
    TV_ERROR_MUTEX = 4,         /**< the mutex could not be created or opened (OS error) */
    TV_ERROR_SMALL_BLOCK = 5,   /**< the block is too small for this call */
    TV_ERROR_HEADER = 6,        /**< an opened block lacks the magic, width 960 or height 540 */
    TV_ERROR_HOST_RUNNING = 7,  /**< a host started here still runs */
    TV_ERROR_NO_HOST = 8,       /**< this session has started no host */
    TV_ERROR_SPAWN = 9,         /**< the host could not be started (OS error) */
    TV_ERROR_TIMEOUT = 10,      /**< the wait ran out */
    TV_ERROR_LOCK = 11,         /**< waiting for the mutex failed (OS error) */
    TV_ERROR_HOST_EXIT = 12,    /**< the host ended with a code other than 0: see tv_exit_code_text */
    TV_ERROR_REMOVE = 13,       /**< a cache folder or a host folder could not be removed whole (OS error) */
    TV_ERROR_MEMORY = 14,       /**< out of memory */
    TV_ERROR_NAME_IN_USE = 15,  /**< a name is someone else's: held by a live session or host
                                     (another copy of the game: make names of the process's own
                                     with tv_make_names; or the host of a client that ended,
                                     still ending for a few seconds), or another user's object or
                                     one of another kind */
    TV_ERROR_BLOCK_LOST = 16,   /**< another process shrank the block or the mutex object, or wrote
                                     over the mutex: the session cannot use them any more, and
                                     every later call of it says so */
    TV_ERROR_NOT_FOUND = 17,    /**< a file or folder that the call needs does not exist (the host
                                     executable, a working, shipped or parent folder) */
    TV_ERROR_FRAME_LOCKED = 18, /**< tv_session_lock_frame holds the frame: unlock it first */
    TV_ERROR_NO_LOG = 19,       /**< the host's log could not be read (OS error) */
    TV_ERROR_CLOSED = 20,       /**< the session was closed, by tv_session_close on another thread
                                     during a wait, or before the call: the pointer is no live
                                     session and must not be used again */
    TV_ERROR_NO_OWN_LOG = 21,   /**< the host kept no log of its own, or the library cannot tell its
                                     lines from another host's (another host used its folder's log):
                                     it has no reason, and its exit code 0 cannot be confirmed. One
                                     host folder per TV (tv_prepare_host_folder) rules it out */
    TV_ERROR_HOST_KILLED = 22,  /**< the host's exit code says 0, but its own log shows no orderly
                                     shutdown: it was ended from outside (under Wine a host killed
                                     by a signal reports 0) */
    TV_ERROR_HOST_FOLDER = 23,  /**< a host folder could not be laid out (OS error) */
    TV_ERROR_UNSAFE_FOLDER = 24 /**< another user could swap what is made there: a parent of host
                                     folders must be this user's and writable by nobody else unless
                                     sticky (Windows: its ACL lets nobody else delete its entries),
                                     and a host in a host folder starts only from one that this
                                     process laid out and holds */
} TvError;

/** The library's version, "major.minor.patch"; the same as the host's of this release.
 * @return a static string, never null and never to be freed. */
TV_API const char* TV_CALL tv_version(void);

/** One line of English for an error. Never null.
 * @param error any value, also one this header does not know ("unknown error").
 * @return a static string, never null and never to be freed. */
TV_API const char* TV_CALL tv_error_text(TvError error);
/** One line of English for an exit code of the host (TV_EXIT_* of protocol.h, a runtime
 * process's code, on Linux 128 + a signal's number). Never null.
 * @param exit_code any code, as tv_session_wait_host() gave it.
 * @return a static string, never null and never to be freed. */
TV_API const char* TV_CALL tv_exit_code_text(int exit_code);
/** One word of English for a player state (TV_STATE_* of protocol.h), "unknown" for any other
 * value. Never null.
 * @param state a state, as tv_session_state() gave it.
 * @return a static string, never null and never to be freed. */
TV_API const char* TV_CALL tv_state_text(int32_t state);

/** The OS error number (errno on Linux, GetLastError on Windows) that the last failing call on
 * this thread received from the OS. It is 0 when the failure was not the OS's.
 * @return the number; 0 also after a call that succeeded: every call that returns a TvError
 *         sets it. */
TV_API int TV_CALL tv_last_os_error(void);

/** TV_OK when `name` keeps the name rule of protocol.h, the same on both targets; TV_ERROR_NAME
 * when not, TV_ERROR_ARGUMENT for null.
 * @param name a block or mutex name, UTF-8; null is allowed (TV_ERROR_ARGUMENT).
 * @retval TV_OK the name keeps the rule.
 * @retval TV_ERROR_NAME it breaks the rule.
 * @retval TV_ERROR_ARGUMENT `name` is null. */
TV_API TvError TV_CALL tv_check_name(const char* name);

/** tv_check_name for both names, then the rule for the pair (they differ, also without
 * `Local\`, and the block's is not "tvmutex." and the mutex's). tv_session_create,
 * tv_session_create_for_test, tv_session_open and tv_remove_names check their names by it.
 * @param mapping_name the block's name, UTF-8; null gives TV_ERROR_ARGUMENT.
 * @param mutex_name the mutex's name, UTF-8; null gives TV_ERROR_ARGUMENT.
 * @retval TV_OK both names and the pair keep the rule.
 * @retval TV_ERROR_NAME a name or the pair breaks it.
 * @retval TV_ERROR_ARGUMENT a name is null. */
TV_API TvError TV_CALL tv_check_names(const char* mapping_name, const char* mutex_name);

/* ---- Sessions ------------------------------------------------------------------------------ */

/**
 * Creates a new block of TV_BLOCK_SIZE bytes and a new mutex, not owned, under the two names.
 *
 * The names must keep the rule of protocol.h (tv_check_names); tv_make_names makes a pair that
 * nobody can guess. A name is never taken from a live session or host, in this process or
 * another. Names that a crashed client left are taken back: on Linux, where names outlive their
 * holders, objects that no session or host holds any more are removed and made anew when they
 * are names of tv_make_names, or else (objects of clients before 3.0, which hold no lock) when
 * their owner (the header's owner_pid) has ended; a block without a header yet, and a mutex
 * whose block tells no owner, once they have not changed for 5 s. On Windows names end with
 * their last handle, so nothing is left to take back. On both targets the hosts of a client
 * that crashed hold its names until they have ended, a few seconds (1 to 2 s measured under
 * Wine with a real browser; allow about 4 s on a loaded machine). A failed create removes only
 * what it made itself.
 *
 * Names that tv_make_names made in this process and that someone else has (another user's
 * object, one held by another process, an object of the other kind) are not given up: the
 * session takes a fresh pair of the same tag instead, up to 8 times, and tv_session_names()
 * tells which names it has. Use those from then on (the session's host gets them by itself).
 * Names that the game chose itself stay as given: the create fails.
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
 *     has it (Windows); for names of tv_make_names, also each of the fresh pairs. Nothing of
 *     theirs is touched. Make names of this process's own with tv_make_names and create again;
 *     with names that the game chose, right after a crash its hosts may still be ending: retry
 *     for a few seconds.
 * @retval TV_ERROR_BLOCK The block could not be made, mapped or looked at (tv_last_os_error).
 * @retval TV_ERROR_MUTEX The mutex could not be made or looked at (tv_last_os_error).
 * @retval TV_ERROR_MEMORY Out of memory.
 */
TV_API TvError TV_CALL tv_session_create(const char* mapping_name, const char* mutex_name,
                                         TvSession** session);

/** The names of the session's block and mutex: those it was made with, or the fresh pair that
 * tv_session_create() took instead of names of tv_make_names() that someone else had.
 * @param session a session; null gives TV_ERROR_ARGUMENT.
 * @param mapping_name receives the block's name, UTF-8 and zero-terminated; the caller's buffer
 *        of `name_bytes` bytes. Must not be null. Holds "" on failure when `name_bytes` is not 0.
 * @param mutex_name receives the mutex's name, as `mapping_name`. Must not be null.
 * @param name_bytes the room of each buffer; TV_NAME_BYTES is always enough.
 * @retval TV_OK both names were written.
 * @retval TV_ERROR_ARGUMENT a null argument, or a buffer too small for its name.
 * @retval TV_ERROR_MEMORY out of memory. */
TV_API TvError TV_CALL tv_session_names(const TvSession* session, char* mapping_name, char* mutex_name,
                                        size_t name_bytes);

/** For tests only: tv_session_create with a block of `block_bytes` bytes, 1 to TV_BLOCK_SIZE
 * (TV_ERROR_ARGUMENT otherwise), to see a host refuse a block that is too small.
 * @param mapping_name the block's name, as for tv_session_create().
 * @param mutex_name the mutex's name, as for tv_session_create().
 * @param block_bytes the block's size, 1 to TV_BLOCK_SIZE. Below TV_HEADER_BYTES the session
 *        has no header (the header calls give TV_ERROR_SMALL_BLOCK); below TV_BLOCK_SIZE no frame
 *        (the frame calls give TV_ERROR_SMALL_BLOCK).
 * @param session receives the new session, as for tv_session_create(). Must not be null.
 * @return the errors of tv_session_create(), and TV_ERROR_ARGUMENT for a size out of range. */
TV_API TvError TV_CALL tv_session_create_for_test(const char* mapping_name, const char* mutex_name,
                                                  uint32_t block_bytes, TvSession** session);

/** Attaches to a block that someone else made (another client's, a test-mode host's) to watch
 * it: it must have TV_BLOCK_SIZE bytes and a valid header. Closing it removes no names and
 * never stops a host it did not start.
 * @param mapping_name the block's name, UTF-8; the library keeps a copy.
 * @param mutex_name the mutex's name, UTF-8; the library keeps a copy. The mutex is opened, or
 *        created when no mutex of that name exists, as the host does.
 * @param session receives the new session, which the caller ends with tv_session_close(); null
 *        on failure. Must not be null.
 * @retval TV_OK the session is attached.
 * @retval TV_ERROR_ARGUMENT `session` or a name is null.
 * @retval TV_ERROR_NAME a name or the pair breaks the name rule.
 * @retval TV_ERROR_BLOCK no block of that name, or it could not be opened or mapped
 *         (tv_last_os_error() says why).
 * @retval TV_ERROR_SMALL_BLOCK the block has fewer than TV_BLOCK_SIZE bytes.
 * @retval TV_ERROR_BLOCK_LOST the block was cut short while it was being opened.
 * @retval TV_ERROR_HEADER the block lacks the magic, width 960 or height 540.
 * @retval TV_ERROR_MUTEX the mutex could not be opened or created (tv_last_os_error() says why).
 * @retval TV_ERROR_MEMORY out of memory. */
TV_API TvError TV_CALL tv_session_open(const char* mapping_name, const char* mutex_name, TvSession** session);

/** Writes a fresh header: all 80 bytes zero, then width, height, owner_pid = this process and
 * last the magic. volume stays 0: set it with tv_session_set_volume.
 * @param session a live session; null gives TV_ERROR_ARGUMENT.
 * @retval TV_OK the header is written.
 * @retval TV_ERROR_ARGUMENT `session` is null.
 * @retval TV_ERROR_SMALL_BLOCK the block is smaller than the header.
 * @retval TV_ERROR_BLOCK_LOST another process has shrunk the block. */
TV_API TvError TV_CALL tv_session_fill_header(TvSession* session);

/** Starts the host: `host_path` with `"--mapping=<name>"` `"--mutex=<name>"` and then the
 * `extra_count` strings of `extra_args`. A relative path counts from the current folder. The
 * host runs in `working_folder`, or in its own folder when that is null. `environment` is null
 * (the host gets this process's environment) or a null-terminated list of "NAME=value"
 * strings that is the host's whole environment. TV_ERROR_NOT_FOUND when `host_path` is no file
 * or `working_folder` no folder.
 *
 * One host at a time: TV_ERROR_HOST_RUNNING while the last one started still runs. Starting
 * again once it has ended keeps the header's video, start, language, volume and mute (the new
 * host loads that video) and clears the stop request and the state.
 *
 * Every string is read during the call only: the caller keeps ownership.
 * @param session a live session; null gives TV_ERROR_ARGUMENT.
 * @param host_path the host executable, UTF-8; must not be null or empty.
 * @param extra_args `extra_count` more arguments, UTF-8, none of them null; may be null when
 *        `extra_count` is 0.
 * @param extra_count the number of `extra_args`.
 * @param working_folder the host's working folder, UTF-8; null for the host's own folder.
 * @param environment null, or the host's whole environment as a null-terminated list of
 *        "NAME=value" strings, UTF-8.
 * @retval TV_OK the host runs; tv_session_host_pid() gives its process id.
 * @retval TV_ERROR_ARGUMENT `session` or `host_path` is null, `host_path` is empty, or
 *         `extra_args` is null or holds a null among its `extra_count` strings.
 * @retval TV_ERROR_HOST_RUNNING the host this session started last still runs.
 * @retval TV_ERROR_NOT_FOUND `host_path` is no file, or `working_folder` no folder
 *         (tv_last_os_error() gives 2 on both targets).
 * @retval TV_ERROR_UNSAFE_FOLDER `host_path` lies in a folder by a host folder's name
 *         (TV_HOST_FOLDER_PREFIX) that is not one that this process laid out and holds, reached
 *         through that very folder (one swapped for a link or another folder since): nothing is
 *         started.
 * @retval TV_ERROR_SPAWN the OS could not start it (tv_last_os_error() says why).
 * @retval TV_ERROR_MEMORY out of memory. */
TV_API TvError TV_CALL tv_session_start_host(TvSession* session, const char* host_path,
                                             const char* const* extra_args, size_t extra_count,
                                             const char* working_folder, const char* const* environment);

/** Process id of the host last started, 0 when none.
 * @param session a session; null is allowed (0).
 * @return the id, also once that host has ended; 0 when the session has started none. */
TV_API uint32_t TV_CALL tv_session_host_pid(const TvSession* session);

/** Asks for a video: writes `video` (at most 31 bytes are kept; null writes an empty id), `start`
 * and `lang` (TV_LANG_EN, TV_LANG_RO), then changes nav_seq. An invalid id is no error: the host
 * loads about:blank and the state ends at TV_STATE_LOADED.
 * @param session a live session; null gives TV_ERROR_ARGUMENT.
 * @param video the video id, 11 of A-Z a-z 0-9 _ -; null is allowed (an empty id). Read during
 *        the call only.
 * @param start the start value handed to the page.
 * @param lang TV_LANG_EN or TV_LANG_RO (the host reads every other value as TV_LANG_RO).
 * @retval TV_OK the request is written; a running host takes it at its next look, about every
 *         TV_HOST_POLL_MS.
 * @retval TV_ERROR_ARGUMENT `session` is null.
 * @retval TV_ERROR_SMALL_BLOCK the block is smaller than the header.
 * @retval TV_ERROR_BLOCK_LOST another process has shrunk the block. */
TV_API TvError TV_CALL tv_session_request_video(TvSession* session, const char* video, uint32_t start,
                                                int32_t lang);

/** Writes volume (handed on as it is: the host clamps it to 0..100) and muted.
 * @param session a live session; null gives TV_ERROR_ARGUMENT.
 * @param volume 0 to 100; the host takes a value below as 0, one above as 100.
 * @param muted non-zero for silence whatever the volume.
 * @retval TV_OK written; the host hands them to the page every TV_HOST_VOLUME_MS.
 * @retval TV_ERROR_ARGUMENT `session` is null.
 * @retval TV_ERROR_SMALL_BLOCK the block is smaller than the header.
 * @retval TV_ERROR_BLOCK_LOST another process has shrunk the block. */
TV_API TvError TV_CALL tv_session_set_volume(TvSession* session, int32_t volume, int muted);

/** Sets stop: the host closes the browser and ends. Only a new start clears it.
 * @param session a live session; null gives TV_ERROR_ARGUMENT.
 * @retval TV_OK the request is written; it does not wait for the host (tv_session_wait_host()).
 * @retval TV_ERROR_ARGUMENT `session` is null.
 * @retval TV_ERROR_SMALL_BLOCK the block is smaller than the header.
 * @retval TV_ERROR_BLOCK_LOST another process has shrunk the block. */
TV_API TvError TV_CALL tv_session_request_stop(TvSession* session);

/**
 * Waits at most `timeout_ms` for the host last started to end and says how it ended.
 *
 * The thread sleeps in an OS wait on the host's end. A loop that serves other TVs meanwhile
 * calls this with 0 once #TV_EVENT_HOST_ENDED has come, for the exit code and the kind of end.
 *
 * An exit code of 0 counts as an orderly end only where the library knows it was one: when the
 * host's own log (see tv_session_last_reason) ends with its line "shutdown complete". Under
 * Wine a host killed by a signal also reports 0, and on Windows a host ended from outside may
 * too; the same rule holds on both targets.
 *
 * @param session    The session; not null.
 * @param timeout_ms The longest wait in milliseconds; 0 only looks.
 * @param exit_code  Receives the host's exit code once it has ended (on Linux 128 + the
 *                   signal's number for a host ended by a signal, -1 when someone else reaped
 *                   it); may be null.
 * @retval TV_OK                The host ended with 0 and its own log shows its orderly shutdown.
 * @retval TV_ERROR_HOST_EXIT   It ended with another code (tv_exit_code_text says what it means).
 * @retval TV_ERROR_HOST_KILLED It ended with 0, but its own log shows no orderly shutdown.
 * @retval TV_ERROR_NO_OWN_LOG  It ended with 0, and the library has no log of its own to confirm
 *                              an orderly end (another host used its folder's log).
 * @retval TV_ERROR_NO_LOG      It ended with 0, and its log could not be read (OS error).
 * @retval TV_ERROR_TIMEOUT     It still runs.
 * @retval TV_ERROR_NO_HOST     The session has started no host.
 * @retval TV_ERROR_CLOSED      The session was closed by another thread during the wait, or
 *                              before.
 * @retval TV_ERROR_ARGUMENT    `session` is null.
 * @retval TV_ERROR_MEMORY      Out of memory.
 */
TV_API TvError TV_CALL tv_session_wait_host(TvSession* session, uint32_t timeout_ms, int* exit_code);

/**
 * Asks the host to stop (tv_session_request_stop), then waits for its end (tv_session_wait_host).
 *
 * This blocks the calling thread for as long as the host takes to close its browser: a thread
 * that serves other TVs would miss their frames meanwhile. To stop one TV while the others go
 * on, call tv_session_request_stop and keep waiting (#TV_EVENT_HOST_ENDED comes); to stop many,
 * tv_stop_hosts.
 *
 * @param session    The session; not null.
 * @param timeout_ms The longest wait for the end in milliseconds.
 * @param exit_code  Receives the host's exit code once it has ended; may be null.
 * @return What tv_session_request_stop returns when it fails (TV_ERROR_SMALL_BLOCK,
 *         TV_ERROR_BLOCK_LOST), TV_ERROR_NO_HOST without a host, else what tv_session_wait_host
 *         returns.
 */
TV_API TvError TV_CALL tv_session_stop_host(TvSession* session, uint32_t timeout_ms, int* exit_code);

/**
 * Asks the host of each of `count` sessions to stop, all at once, then waits at most
 * `timeout_ms` in all until every one of them has ended.
 *
 * The hosts close their browsers at the same time, so this takes as long as the slowest one,
 * not the sum of them all; the thread sleeps in one OS wait on their ends. A session without a
 * host, or whose host has ended, is no error. A host whose block was lost cannot be asked and
 * is waited for all the same; tv_session_close kills a host that still runs.
 *
 * @param sessions `count` sessions, the caller's; may be null when `count` is 0.
 * @param count The number of sessions; 0 is nothing to stop (TV_OK).
 * @param timeout_ms The longest wait for all the ends together, in milliseconds.
 * @param exit_codes Null, or `count` words that receive each host's exit code once it ended,
 *        and -1 for a session without a host or whose host still runs.
 * @retval TV_OK Every host ended in order: each with 0, as its own log confirms
 *         (tv_session_wait_host).
 * @retval TV_ERROR_HOST_EXIT Every host ended, one or more with another code (`exit_codes`).
 * @retval TV_ERROR_HOST_KILLED Every host ended, none with another code, one or more with 0 but
 *         without an orderly shutdown in its own log.
 * @retval TV_ERROR_NO_LOG As TV_OK, but the log of one or more could not be read (OS error).
 * @retval TV_ERROR_NO_OWN_LOG Every host ended with 0, but for one or more the library has no log
 *         of its own to confirm an orderly end (hosts that shared a folder).
 * @retval TV_ERROR_TIMEOUT One or more hosts still run.
 * @retval TV_ERROR_CLOSED A session was closed by another thread meanwhile, or before;
 *         `exit_codes` are all -1.
 * @retval TV_ERROR_ARGUMENT `sessions` is null with a `count`, or one of them is null.
 * @retval TV_ERROR_MEMORY Out of memory.
 */
TV_API TvError TV_CALL tv_stop_hosts(TvSession* const* sessions, size_t count, uint32_t timeout_ms,
                                     int* exit_codes);

/**
 * Gives the reason of the last failure of the host last started, as that host's own log says
 * it. The reason is there once that host has ended: stop the TV (tv_session_stop_host), then
 * ask.
 *
 * The reason is one of: the text of the page's last "MIRQTV_ERROR:<reason>" message (its first
 * line; "the page reported an error without a reason" for none); "the page could not be
 * loaded, or its server refused it" after a load that failed or a page that its server refused
 * with an error status (the library cannot tell these apart); or the host's own line when the
 * browser runtime failed ("CEF initialize failed", "no free cache folder: ...", "no usable
 * cache folder ...", both with exit code 27) or the page's render process ended ("render
 * process terminated: ..."). A newer navigation clears it. "the host's log reached its limit
 * before the reason was written" when the state is failed and the run's log reached its bound
 * (8 MiB, a page that logs in a loop) with no reason before it. "" when there is none: after a
 * run without failure, and after exit codes 20 to 26, which come before the host opens its log
 * (tv_exit_code_text explains those). The log is read at the first call that asks for the
 * end (this one, or the result of a stop or wait for the host), never in tv_wait_sessions.
 *
 * The log (mirq-tv-host.log in the host's folder) is one per folder and one host at a time
 * holds it; a second host of the same folder runs without one, and its lines carry no process
 * id. So the library gives only lines that can be no other host's: those that the log gained
 * from this start on, beginning with the host's first line, within the host's life, while no
 * other host of this process was started from the folder. Otherwise the answer is
 * TV_ERROR_NO_OWN_LOG, never another host's text. With one host folder per TV
 * (tv_prepare_host_folder) every TV has its reason. What the library cannot see is a host of
 * another process started from the same folder within the instant between this host's start
 * and its opening of the log, that ends before this host: a folder per TV rules that out too.
 *
 * @param session    The session; not null.
 * @param text       Receives the reason, zero-terminated, cut to `text_bytes` - 1 bytes; "" on
 *                   every error. Not null; owned by the caller.
 * @param text_bytes The size of `text`; at least 1.
 * @retval TV_OK                 `text` holds the reason, or "" for none.
 * @retval TV_ERROR_HOST_RUNNING The host still runs: the log is read only once it has ended.
 * @retval TV_ERROR_NO_OWN_LOG   The host kept no log of its own, or its lines cannot be told from
 *                               another host's.
 * @retval TV_ERROR_NO_LOG       The log could not be read (OS error).
 * @retval TV_ERROR_NO_HOST      The session has started no host.
 * @retval TV_ERROR_ARGUMENT     A null pointer, or `text_bytes` 0.
 * @retval TV_ERROR_MEMORY       Out of memory.
 */
TV_API TvError TV_CALL tv_session_last_reason(TvSession* session, char* text, size_t text_bytes);

/* ---- Frames -------------------------------------------------------------------------------- */

/**
 * Copies the pixel area and the frame counter as a matching pair, holding the mutex for the copy
 * alone.
 *
 * The copy comes straight out of the mapped block, about as fast as a memcpy of the same bytes.
 * On Linux another process of the user may cut the block short at any moment: the copy is
 * guarded against the fault that this raises (see the environment requirements in the
 * overview) and then ends with TV_ERROR_BLOCK_LOST. Check tv_session_frames() (or wait with
 * tv_session_wait()) before copying: a frame that has not changed need not be copied again.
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
 *         the mutex, before or during the copy (or did so before an earlier call).
 * @retval TV_ERROR_CLOSED the session was closed by another thread during the call (it ends at
 *         once, also while it waits for the mutex), or before.
 */
TV_API TvError TV_CALL tv_session_read_frame(TvSession* session, uint32_t timeout_ms, void* pixels,
                                             size_t pixels_bytes, int32_t* frames, int* changed);

/** Hands out the frame in place, without a copy, and holds the mutex until
 * tv_session_unlock_frame. It waits at most `timeout_ms` for the mutex and keeps it, and hands
 * out a pointer to the block's TV_FRAME_BYTES of pixels (`frames` and `changed` as for
 * tv_session_read_frame). Upload from it and unlock at once: the
 * host waits at most TV_FRAME_WAIT_MS for the mutex per frame and drops a frame it could not
 * store, so hold it for less than that. While it is held the other frame calls of the session
 * give TV_ERROR_FRAME_LOCKED; tv_session_close unlocks it.
 * @param session a live session; null gives TV_ERROR_ARGUMENT.
 * @param timeout_ms the longest wait for the mutex, in milliseconds.
 * @param pixels receives a pointer to the block's pixels (BGRA, top row first, rows of
 *        TV_FRAME_STRIDE bytes), valid until tv_session_unlock_frame() or tv_session_close();
 *        null on failure. Must not be null.
 * @param frames receives the frame counter that belongs to the pixels; may be null.
 * @param changed receives 1 when the counter differs from the last read or lock, else 0; may be
 *        null.
 * @retval TV_OK the mutex is held and `pixels` points at the frame.
 * @retval TV_ERROR_ARGUMENT `session` or `pixels` is null.
 * @retval TV_ERROR_FRAME_LOCKED the frame is locked already.
 * @retval TV_ERROR_SMALL_BLOCK the block has no room for a frame.
 * @retval TV_ERROR_TIMEOUT the mutex could not be had in time.
 * @retval TV_ERROR_LOCK waiting for the mutex failed (tv_last_os_error() says why).
 * @retval TV_ERROR_BLOCK_LOST another process has shrunk the block or the mutex object, or
 *         written over the mutex (now or before an earlier call).
 * @retval TV_ERROR_CLOSED the session was closed by another thread during the call (it ends at
 *         once, also while it waits for the mutex), or before. */
TV_API TvError TV_CALL tv_session_lock_frame(TvSession* session, uint32_t timeout_ms, const uint8_t** pixels,
                                             int32_t* frames, int* changed);
/** Gives the mutex back after tv_session_lock_frame(); the pointer it handed out is no longer
 * valid.
 * @param session a live session; null gives TV_ERROR_ARGUMENT.
 * @retval TV_OK the mutex is given back.
 * @retval TV_ERROR_LOCK on Windows, a call from another thread than the one that locked the
 *         frame, which alone can give the mutex back: the frame stays locked for that thread to
 *         unlock (tv_last_os_error() says why).
 * @retval TV_ERROR_BLOCK_LOST another process shrank the mutex object or wrote over the mutex
 *         while the frame was locked: what the frame held then is not to be trusted, and the
 *         session is lost. The frame counts as unlocked all the same.
 * @retval TV_ERROR_ARGUMENT `session` is null, or the frame is not locked. */
TV_API TvError TV_CALL tv_session_unlock_frame(TvSession* session);

/** @name What the waits report, as bits of a session's events word.
 * Events are edges: a wait reports each thing that happened once, and the next wait only what
 * happened since, so a loop on a wait never spins; the state itself stays readable at any time
 * (tv_session_state(), tv_session_frames()).
 * @{ */

/** A new frame: a counter that no wait has reported and no read or lock has taken yet. */
#define TV_EVENT_FRAME 1
/** The state differs from the one the last wait saw (before the first: the one at create,
 *  open or start). */
#define TV_EVENT_STATE 2
/** The host this session started last has ended: reported once per host. */
#define TV_EVENT_HOST_ENDED 4
/** tv_session_wake was called for the session. */
#define TV_EVENT_WAKE 8
/** tv_wait_sessions failed because of this session: see the error it returned. */
#define TV_EVENT_ERROR 16
/** @} */

/**
 * Waits on several sessions at once: blocks the calling thread at most `timeout_ms` until
 * something happens to any of them, and says what happened to each.
 *
 * One thread serves many TVs with it. The hosts signal nothing but their own end, so the
 * thread sleeps in one OS wait on the hosts' ends and on a wake-up object of the wait's (which
 * tv_session_wake and tv_session_close signal) and looks at the blocks' headers in between, at
 * each TV's own pace: soon after a frame the next is a frame interval away, so the first look
 * comes after three quarters of it and the next ones every eighth of it; a TV without frames
 * in sight is looked at every 10 ms. No frame is missed at the host's 24 frames per second.
 * Nothing is allocated once the thread has waited before.
 *
 * @param sessions `count` sessions, the caller's, each in no other wait meanwhile.
 * @param count The number of sessions, at least 1.
 * @param timeout_ms The longest wait in milliseconds; 0 only looks.
 * @param events `count` words, the caller's: each session's TV_EVENT_* bits, 0 when nothing
 *        happened to it. Must not be null.
 * @retval TV_OK One word or more has a bit.
 * @retval TV_ERROR_TIMEOUT Nothing happened in time: every word is 0.
 * @retval TV_ERROR_CLOSED One or more sessions were closed, by another thread during the wait
 *         or before: their words are TV_EVENT_ERROR, every other one is 0 and nothing of theirs
 *         was reported (nothing is lost). Drop the closed ones and wait again.
 * @retval TV_ERROR_BLOCK_LOST Another process shrank the block of the sessions marked
 *         TV_EVENT_ERROR (the other words are 0): close them.
 * @retval TV_ERROR_SMALL_BLOCK A marked session's block is smaller than the header.
 * @retval TV_ERROR_ARGUMENT `sessions` or `events` is null, `count` is 0, or a session is null
 *         (marked TV_EVENT_ERROR).
 */
TV_API TvError TV_CALL tv_wait_sessions(TvSession* const* sessions, size_t count, uint32_t timeout_ms,
                                        int* events);

/**
 * Waits on one session: tv_wait_sessions for it alone.
 *
 * @param session The session; null gives TV_ERROR_ARGUMENT.
 * @param timeout_ms The longest wait in milliseconds; 0 only looks.
 * @param events Receives the TV_EVENT_* bits, 0 on a timeout or an error; may be null.
 * @retval TV_OK At least one bit in `events`.
 * @retval TV_ERROR_TIMEOUT Nothing happened in time.
 * @retval TV_ERROR_CLOSED The session was closed by another thread during the wait, or before.
 * @retval TV_ERROR_BLOCK_LOST Another process shrank the block.
 * @retval TV_ERROR_SMALL_BLOCK The block is smaller than the header.
 * @retval TV_ERROR_ARGUMENT `session` is null.
 */
TV_API TvError TV_CALL tv_session_wait(TvSession* session, uint32_t timeout_ms, int* events);

/**
 * Wakes a wait on the session from any thread: the wait in progress, or else the next one,
 * returns at once with TV_EVENT_WAKE for it.
 *
 * This ends a thread that waits: set a flag of your own, call this, and the thread finds the
 * flag when its wait returns; a wake that comes before the thread waits is not lost. It is
 * reported once, however many wakes came before.
 *
 * @param session The session; null gives TV_ERROR_ARGUMENT.
 * @retval TV_OK The wake is on its way.
 * @retval TV_ERROR_CLOSED The session has been closed.
 * @retval TV_ERROR_ARGUMENT `session` is null.
 */
TV_API TvError TV_CALL tv_session_wake(TvSession* session);

/** The player state as it is now: TV_STATE_IDLE without a header, TV_STATE_FAILED once the
 * block or the mutex is lost.
 * @param session a session; null is allowed (TV_STATE_IDLE).
 * @return the state, TV_STATE_* of protocol.h. */
TV_API int32_t TV_CALL tv_session_state(const TvSession* session);
/** The frame counter as it is now: frames stored so far, wrapping at 32 bits; 0 without a
 * header, for null and once the block or the mutex is lost.
 * @param session a session; null is allowed (0).
 * @return the counter. */
TV_API int32_t TV_CALL tv_session_frames(const TvSession* session);

/** The mapped block itself, for what the calls above do not cover; null when the session's
 * block is smaller than the header. Read and write header fields whole; pixels only under the
 * mutex (tv_session_read_frame). Unlike the calls, direct access faults (Linux: SIGBUS) when
 * another process has shrunk the block.
 * @param session a session; null is allowed (null).
 * @return the block, valid until tv_session_close(); the library owns it. Only the first
 *         tv_session_block_bytes() bytes are mapped. */
TV_API SharedFrameBlock* TV_CALL tv_session_block(TvSession* session);
/** The size of the session's mapped block in bytes.
 * @param session a session; null is allowed (0).
 * @return TV_BLOCK_SIZE, or the size given to tv_session_create_for_test(). */
TV_API uint32_t TV_CALL tv_session_block_bytes(const TvSession* session);

/**
 * Ends the session. A host it started that still runs is killed (ask it to stop first for an
 * orderly end), the block is unmapped, everything closed, and on Linux the names that
 * tv_session_create made are removed (only while they still name its own objects).
 *
 * From another thread while the session's thread waits in one of the waits, or in
 * tv_session_lock_frame() or tv_session_read_frame(), it ends that call first (it returns
 * TV_ERROR_CLOSED) and goes on once the call has let go of the session. A frame that another
 * thread holds in place (tv_session_lock_frame()) is given back on Linux, while that thread is in
 * none of the library's calls; on Windows only the thread that locked it can give the mutex
 * back, and the block's host drops every frame until that thread ends: unlock there first.
 *
 * The close of the process's last live session also takes back what this and earlier copies of
 * the game left that nobody holds any more (made names, host folders and what was set aside,
 * cache folders; see @ref overview_leftovers). That usually takes milliseconds; a folder that
 * will not go can make it take a few seconds of retries, so close the last session where a
 * moment's wait does no harm (at the game's end, not in its frame).
 *
 * @param session The session, or null (nothing happens). A second close of the same pointer
 *        is ignored while no new session has been given the same address: the library knows
 *        its live sessions and ignores any other pointer. Every pointer the session handed out
 *        (the block, a locked frame) is invalid afterwards.
 */
TV_API void TV_CALL tv_session_close(TvSession* session);

/* ---- Clean-up -------------------------------------------------------------------------------- */

/** Room for any name that keeps the rule of protocol.h, with its terminating zero. */
#define TV_NAME_BYTES (TV_NAME_MAX_BYTES + 1)

/**
 * Makes a block name and a mutex name that nobody can guess.
 *
 * They are `<tag>.<random>.block` and `<tag>.<random>.lock`, where `<random>` is 32 lower-case
 * hexadecimal digits of 16 bytes from the OS's random source (Linux: getrandom; Windows: the
 * system's preferred generator). Two copies of a game that make their names this way never
 * meet, on either target and in any process-id namespace, and nobody can make the names before
 * the game does; should someone have them all the same, tv_session_create() takes a fresh pair
 * of the same tag. Names that a crashed copy made this way are found again by
 * tv_remove_stale_names(), also those of 3.0's form `<tag>.<pid>.<n>`; the close of this
 * process's last session takes them back by itself for every tag it made names with.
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
 *     the rule refuses, or one so long that the names exceed TV_NAME_MAX_BYTES (a tag of up to
 *     208 bytes always fits).
 * @retval TV_ERROR_BLOCK The OS gave no random bytes (tv_last_os_error).
 * @retval TV_ERROR_MEMORY Out of memory.
 */
TV_API TvError TV_CALL tv_make_names(const char* tag, char* mapping_name, char* mutex_name,
                                     size_t name_bytes);

/**
 * Takes back the names of a block and a mutex that a crashed client left, as tv_session_create
 * does by itself, without making new objects.
 *
 * On Linux the objects are removed when no session or host (of any process) holds them, they
 * are this user's and open to nobody else, and they are names of tv_make_names or else (the
 * objects of clients before 3.0, which hold no lock) their owner (the block header's owner_pid)
 * has ended; a block without a header yet, and a mutex whose block tells no owner, once they
 * have not changed for 5 s. Otherwise nothing is removed: the names of a live session or host
 * are never taken. On Windows, where names end with their last handle, nothing is ever left
 * over: the call only tells whether the names are free.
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
 * Takes back every pair of names that tv_make_names made with `tag` in a process that crashed.
 *
 * They are the names that tv_remove_names would remove, found on Linux among this machine's
 * shared-memory objects, in the form of this release and in 3.0's (`<tag>.<pid>.<n>`). Pairs
 * still in use (a copy of the game that runs, a host still ending) stay and are no failure, so
 * the call may come at any time; once at the game's start is enough, and the close of the
 * process's last session does the same by itself for every tag it made names with. Always
 * TV_OK with nothing removed on Windows, where no name outlives its holders.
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

/**
 * Removes the browser cache folders of this process's hosts that no live host uses. The close of
 * the process's last session does the same by itself (and removes the process's marker once
 * nothing of its own is left): call this while sessions stay open, to drop the cookies and cache
 * of TVs that are switched off.
 *
 * Those are TV_CACHE_FOLDER_PREFIX and this process's id, and the same followed by `-<n>` (the
 * folders of hosts that ran at the same time), each with its lock file `<folder>.lock`, and the
 * one-off folders `TV_ONE_OFF_FOLDER_PREFIX` + `<this process's id>-<host id>-XXXXXX` of this
 * process's hosts that have ended without removing theirs (killed ones). They are found the
 * way the host finds them, with this process's environment: in the temporary folder on Windows;
 * on Linux in the first of $XDG_RUNTIME_DIR, $XDG_CACHE_HOME and ~/.cache that is a folder of
 * this user's that nobody else may write to, and the one-off folders in $TMPDIR and /tmp where
 * those may hold them. (A host started with an environment of its own may have chosen another
 * place, which this call does not look at.) A folder that a running host holds stays, and is no
 * error, so the call may come at any time; once the last host has ended it removes them all.
 * While another process with this process's id (in another pid namespace) holds the marker
 * `"<prefix><pid>.owner"`, the folders of that id are its as much as this process's: they all
 * stay, and that is no error either.
 *
 * Nothing is removed through a link: only real folders and files of this user's by these names
 * are touched, and a link inside a folder is removed itself, never followed. Under Wine, where
 * Windows code cannot remove a Unix link without reaching its target, a folder with a link
 * inside stays and counts as not removed. A folder, a link or another user's file by a lock
 * file's name with no cache folder beside it is left alone and is no error. A removal that
 * fails leaves no lock file that was not there before.
 *
 * @param removed Where the number of folders removed goes (owned by the caller); may be null.
 * @return TV_OK when every folder of this process's that no live host uses is gone.
 * @retval TV_ERROR_REMOVE Something stayed: a folder could not be removed whole, or a folder's
 *         lock file is no lock file (a folder or a link stands by its name), so no host can be
 *         told from none; or the place of the named folders could not be listed.
 *         tv_last_os_error() tells why (the first such failure). The rest is removed all the
 *         same, and `removed` counts it.
 * @retval TV_ERROR_MEMORY Out of memory; `removed` may count less than was removed.
 */
TV_API TvError TV_CALL tv_remove_own_cache_folder(int* removed);

/**
 * Removes the browser cache folders that earlier processes left, for instance when a game
 * crashed. The close of the process's last session does the same by itself, once this process
 * has started a host: a game calls this only to take them back earlier, at its start.
 *
 * Those are every `<prefix><pid>` and `<prefix><pid>-<n>` of an owner that no longer uses them,
 * that no live host holds, that nobody else holds and that is a real folder of this user's (a
 * link, or another user's folder, stays), in the same place as tv_remove_own_cache_folder looks,
 * with lock files left without a folder, and with the owner's marker `<prefix><pid>.owner` once
 * nothing of that owner's is left. An owner uses its folders while it holds its marker, whatever
 * its id tells here (in another pid namespace an id names another process or none; ids are used
 * again); one without a marker (as earlier releases left them) while its id runs. A one-off
 * folder `TV_ONE_OFF_FOLDER_PREFIX` + `<owner>-<host>-XXXXXX` goes when nobody holds it (its host
 * holds it for its run) and its owner and host have both ended. This process's own folders are
 * left to tv_remove_own_cache_folder. Links are treated as there. A folder still in use right
 * after a crash (its host ends a moment after its game) stays, and is no error.
 *
 * @param removed Where the number of folders removed goes (owned by the caller); may be null.
 * @return TV_OK when every such folder is gone.
 * @retval TV_ERROR_REMOVE Something stayed, as for tv_remove_own_cache_folder; tv_last_os_error()
 *         tells why.
 * @retval TV_ERROR_MEMORY Out of memory; `removed` may count less than was removed.
 */
TV_API TvError TV_CALL tv_remove_stale_cache_folders(int* removed);

/* ---- Host folders ------------------------------------------------------------------------- */

/** The start of the name of every host folder that tv_prepare_host_folder lays out:
 * "<prefix><pid>-<12 letters a-z>", with the id of the process that laid it out and letters drawn
 * at random; "<prefix>aside-<12 letters>" for what a removal set aside. Release 3.0's folders,
 * "<prefix><pid>-<n>", are still found by tv_remove_stale_host_folders. */
#define TV_HOST_FOLDER_PREFIX "MIRQ-TV-Folder-"

/**
 * Lays out a host folder of one TV's own, so that its host keeps a log of its own and
 * tv_session_last_reason has its reason.
 *
 * It is a new folder "<prefix><pid>-<12 letters>" in `parent_folder` holding everything of
 * `shipped_folder` (sub-folders too), each file a hard link to the shipped one where the file
 * system allows it and a copy otherwise. Left out are the files that a host and its runtime
 * write there: mirq-tv-host.log, tv-test.json, tv-test.bgra and debug.log; `parent_folder`
 * itself when it lies inside `shipped_folder`, and every folder whose name starts with
 * TV_HOST_FOLDER_PREFIX (those of the TVs laid out before, when `parent_folder` is
 * `shipped_folder` itself). A relative symbolic link that stays inside `shipped_folder` is laid
 * out as the same link (Linux); any other link is laid out as what it leads to (a file as a
 * link or copy of that file, a folder as a folder with its contents), so that it leads there
 * from the new folder too.
 *
 * The name is drawn at random, and a name that something has already (a stray file, a folder, a
 * dangling link) is passed by for another. The parent must be one in which nobody else can take
 * away or swap what is made: on Linux a folder of this user's that nobody else may write to, or
 * a sticky one; on Windows one owned by this user, SYSTEM or the Administrators whose ACL gives
 * nobody else the right to delete its entries or the folder, or to change its ACL or owner. The
 * folder is made and filled through handles, never through a link, for this user alone (Linux:
 * mode 0700; Windows: an ACL of its own), and the library holds it until tv_remove_host_folder,
 * so that no clean-up of another process takes it meanwhile.
 *
 * Start the host from the new folder (its executable there, not the shipped one): it takes its
 * folder from its own path, and on Linux loads the runtime library beside it, so a hard link
 * serves where a symbolic link would lead back to the shipped folder. tv_session_start_host
 * starts a host in a host folder only from a folder that this process laid out and holds, reached
 * through that very folder (TV_ERROR_UNSAFE_FOLDER otherwise). Hard links cost no disk and about
 * a millisecond per hundred files; copies cost the shipped folder's size and its copy time (see
 * the figures in docs/block-protocol.md), so choose a parent on the shipped folder's file system.
 *
 * @param shipped_folder The folder the host was installed to; UTF-8, not null.
 * @param parent_folder  An existing folder that this process may write to and that nobody else
 *                       can change (see above); UTF-8, not null.
 * @param tv_folder      Receives the new folder's path (`parent_folder`, a separator, the name),
 *                       zero-terminated UTF-8. Not null; owned by the caller.
 * @param tv_folder_bytes The size of `tv_folder`; the path must fit whole.
 * @param copied_files   Receives the number of files that were copied because no hard link could
 *                       be made (0 when every file is a link); may be null.
 * @retval TV_OK                  The folder is laid out.
 * @retval TV_ERROR_ARGUMENT      A null pointer, or `tv_folder` too small for the path (nothing
 *                                made).
 * @retval TV_ERROR_NOT_FOUND     `shipped_folder` or `parent_folder` is no folder (OS error 2).
 * @retval TV_ERROR_UNSAFE_FOLDER Another user could change what is made in `parent_folder`:
 *                                nothing is made.
 * @retval TV_ERROR_HOST_FOLDER   A folder, link or file could not be made, or a link of the
 *                                shipped folder leads nowhere (tv_last_os_error says why); nothing
 *                                of it is left.
 * @retval TV_ERROR_MEMORY        Out of memory; nothing of it is left.
 */
TV_API TvError TV_CALL tv_prepare_host_folder(const char* shipped_folder, const char* parent_folder,
                                              char* tv_folder, size_t tv_folder_bytes, int* copied_files);

/**
 * Removes a host folder that tv_prepare_host_folder laid out in this process, once no host runs
 * from it. The shipped files stay: only the folder's own links and copies go.
 *
 * The call's promise is that the TV's folder is gone from the game's way. When another copy of
 * the game, or another TV, still runs from the same shipped files, its host has the same files
 * loaded, which Windows lets nobody delete until that host ends: what cannot go now is then moved
 * into a folder "<prefix>aside-<12 letters>" of the same parent, and the call returns TV_OK. The
 * library removes what was set aside once nothing holds it: in its later calls on that parent
 * (this one, tv_prepare_host_folder, tv_remove_stale_host_folders) and once the process's last
 * session has closed. On Linux everything goes at once.
 *
 * @param tv_folder The folder, as tv_prepare_host_folder gave it; UTF-8, not null.
 * @retval TV_OK                  Removed or set aside, or there was nothing at `tv_folder`.
 * @retval TV_ERROR_ARGUMENT      A null pointer, or a path that is not a folder that this process
 *                                laid out (another name, another process's, a link): nothing is
 *                                removed.
 * @retval TV_ERROR_HOST_RUNNING  A host started from it is not known to have ended, or a host holds
 *                                its log or (Windows) runs from it: nothing is removed.
 * @retval TV_ERROR_UNSAFE_FOLDER Another user could change the folder's parent: nothing is removed.
 * @retval TV_ERROR_REMOVE        Something stayed (tv_last_os_error says why); the library still
 *                                holds the folder, and the call may be made again.
 * @retval TV_ERROR_MEMORY        Out of memory.
 */
TV_API TvError TV_CALL tv_remove_host_folder(const char* tv_folder);

/**
 * Removes what copies of the game that have ended left in `parent_folder` (a game that crashed).
 *
 * That is every folder "<prefix><pid>-<12 letters>" that nobody holds and whose log no host holds,
 * whatever its process id says (holds, not process ids, tell what is in use, also across pid
 * namespaces); every folder set aside that nobody holds; and every folder of release 3.0's
 * names, "<prefix><pid>-<n>", whose process no longer runs and whose log no host holds, and that
 * nobody holds. Only real folders of this user's go (a link, or another user's folder, stays).
 * This process's own folders stay (tv_remove_host_folder). Call it once at the game's start; the
 * library does the same by itself once the process's last session has closed, for every parent
 * it laid out folders in or cleaned up.
 *
 * @param parent_folder The folder given to tv_prepare_host_folder; UTF-8, not null. A folder that
 *                      does not exist holds nothing to remove.
 * @param removed       Receives the number of folders removed; may be null.
 * @retval TV_OK                  Every such folder that nobody holds was removed (or there was
 *                                none); what is still held stays and is no failure.
 * @retval TV_ERROR_REMOVE        Something stayed (tv_last_os_error says why); the rest is removed.
 * @retval TV_ERROR_UNSAFE_FOLDER Another user could change `parent_folder`: nothing is removed.
 * @retval TV_ERROR_ARGUMENT      `parent_folder` is null.
 * @retval TV_ERROR_MEMORY        Out of memory.
 */
TV_API TvError TV_CALL tv_remove_stale_host_folders(const char* parent_folder, int* removed);

#ifdef __cplusplus
}
#endif

#endif /* MIRQ_TV_CLIENT_H */
