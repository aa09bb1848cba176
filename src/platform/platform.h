// The operating-system services the host (and its client library and tools) use.
// Everything outside src/platform reaches the OS only through these free functions;
// platform_win32.cpp and platform_posix.cpp are the only files that include OS headers.
//
// Text crosses this boundary as UTF-16 (std::u16string), the form CEF and the Windows
// API use; the POSIX file converts to and from UTF-8 where the OS wants bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Opaque OS objects. Each platform file defines them; the rest of the code only holds pointers.
struct Library;
struct NamedMapping;
struct NamedMutex;
struct ProcessWatch;
struct ChildProcess;
struct WakeSignal;

// ---- Module, folders, arguments -------------------------------------------------------------

// Full path of the running executable; empty when it cannot be read.
std::u16string platform_module_path();

// Makes `folder` the working directory. Returns false on failure.
bool platform_set_working_folder(const std::u16string& folder);

// The process's arguments, argument 0 (the program) included. On Windows they come from the
// process's own command line split by the shell's rules and argc/argv are not looked at; on
// POSIX they are argv, converted from UTF-8.
std::vector<std::u16string> platform_command_line_args(int argc, char** argv);

// The full path of the browser's cache folder `name` (one name per owner process), in a place
// where nobody but this user can have made or linked that name first. On Windows: inside the
// user's temporary folder. On Linux: inside the first of $XDG_RUNTIME_DIR, $XDG_CACHE_HOME and
// ~/.cache that is a real folder of this user's that nobody else may write to (the user's cache
// folder is made when it is missing); the cache folder itself is made there, or must already
// be a real folder of this user's that nobody else can reach. On Windows nothing is made: the
// runtime makes a missing folder, and what is there must be a real folder by that very name
// (looked at relative to the temporary folder's handle, as a reparse point): under Wine a Unix
// symbolic link passes for the folder it points to, so the name the opened folder really has
// is compared with the name asked for, and a dangling one, which Windows code cannot open, is
// told from a missing name by the open's own answer. False, with the OS error, when there is no
// such place or the name holds something else.
bool platform_private_cache_folder(const std::u16string& name, std::u16string& path);

// The path separator the file names of this platform use ('\\' or '/').
char16_t platform_path_separator();

// The file name of the browser runtime library beside the executable.
const char16_t* platform_runtime_library_name();

// ---- Library loading ------------------------------------------------------------------------

// Loads a shared library by its full path; null on failure. Libraries are never unloaded.
Library* platform_load_library(const std::u16string& path);

// What the OS's loader said about the last failed platform_load_library, for a person to read.
std::string platform_library_error();

// The address of an exported symbol; null when the library does not export it.
void* platform_library_symbol(Library* library, const char* name);

// ---- Named shared memory --------------------------------------------------------------------

// Creates the named block with `size` bytes, or opens the existing block of that name;
// `created` (may be null) tells which.
NamedMapping* platform_mapping_create(const std::u16string& name, uint32_t size, bool* created = nullptr);

// Creates the named block with `size` bytes only when no object of that name exists; null
// otherwise, with the OS error saying why (platform_error_is_name_taken). A failure after the
// object was made removes that object's name again, and no other.
NamedMapping* platform_mapping_create_new(const std::u16string& name, uint32_t size);

// Opens an existing named block for reading and writing; null when there is none.
NamedMapping* platform_mapping_open(const std::u16string& name);

// Size of the block in bytes, as far as the OS can tell (0 when unknown).
uint64_t platform_mapping_size(NamedMapping* mapping);

// Maps `size` bytes from offset 0 for reading and writing; null when that fails, also when
// the block is smaller than `size`.
void* platform_mapping_map(NamedMapping* mapping, uint32_t size);

void platform_mapping_unmap(void* view, uint32_t size);

// Runs `body(context)` on the block's view of `size` bytes, which another process may shrink
// meanwhile (POSIX), and says whether the block was still there: false when it has lost its last
// page, before or during the body; whatever the body did until then stays done, and the body
// must hold nothing that needs undoing (a fault ends it half-way, without unwinding). POSIX:
// under the fault guard (see platform_mapping_read), which costs no system call; where the guard
// cannot serve the thread, after a look at the object's size, which leaves an instant in which a
// shrink ends the process. Windows sections cannot shrink: the body just runs.
bool platform_mapping_access(NamedMapping* mapping, void* view, uint32_t size, void (*body)(void*),
                             void* context);

// One piece of a read out of a block: `size` bytes from `offset` into `out`.
struct MappingPiece {
    uint32_t offset;
    void* out;
    uint32_t size;
};

// How long the fault guard trusts its last look at the SIGBUS handler and the thread's signal
// mask (POSIX): two system calls, which a lock of the mutex alone should not pay each time.
constexpr uint32_t TV_GUARD_LOOK_MS = 100;

// Installs the fault guard's SIGBUS handler for the rest of the process (POSIX; once, later calls
// do nothing), which platform_mapping_read, platform_mapping_access and the mutex calls use from
// then on: before, they do without it. The client library installs it at its first session, the
// host with its first guarded view. A second copy of this layer in the same process (a program
// that links it beside the client library) installs none unless it asks: a handler in front of
// the other's would leave that one without its guard. False when it could not be installed;
// true on Windows, where sections cannot shrink.
bool platform_guard_install();

// Copies each of the `count` pieces out of the block (whose view is `view`) without faulting when
// another process has shrunk the object meanwhile; false when a piece was not all there (the
// pieces before it were copied). POSIX: straight from the view, under the fault guard (see
// platform_guard_install), whose SIGBUS handler takes only a fault from the hardware inside what
// a guarded access of the faulting thread is reaching at that moment and hands every other SIGBUS
// to the handler installed before it. Whether that handler still gets the faults (the process may
// have installed one of its own since, the thread may block SIGBUS) is looked at when a thread
// first uses the guard and again at most every TV_GUARD_LOOK_MS; where it does not, the pieces
// are read through the descriptor instead (pread: safe, about three times slower). The signal
// mask is never changed, only given back as it was after a fault. Windows: a plain copy, since
// sections cannot shrink.
bool platform_mapping_read(NamedMapping* mapping, const void* view, const MappingPiece* pieces, int count);

// Removes the block's name (POSIX) only while it still names this very object; no-op on Windows.
void platform_mapping_remove_own_name(const std::u16string& name, NamedMapping* mapping);
void platform_mapping_close(NamedMapping* mapping);

// Removes the block's name where names outlive their holders (POSIX); no-op on Windows.
void platform_mapping_remove_name(const std::u16string& name);

// ---- Named mutex ----------------------------------------------------------------------------

enum class LockResult {
    acquired,     // the caller holds the mutex
    timed_out,    // another holder kept it for the whole wait
    abandoned,    // the previous holder ended while holding it; the caller now holds it
    lost,         // POSIX: another process shrank the object or wrote over the mutex; it is not
                  // used again (every later lock says so too)
    interrupted,  // the caller's stop flag was raised during the wait
    failed        // the wait itself failed
};

// Creates the named mutex, not owned, or opens the existing one of that name; `created` (may be
// null) tells which.
NamedMutex* platform_mutex_create_or_open(const std::u16string& name, bool* created = nullptr);

// Creates the named mutex, not owned, only when no object of that name exists (see
// platform_mapping_create_new).
NamedMutex* platform_mutex_create_new(const std::u16string& name);

// Removes the mutex's name (POSIX) only while it still names this very object.
void platform_mutex_remove_own_name(const std::u16string& name, NamedMutex* mutex);

// Whether an OS error of a create_new call means that the name is held by another object.
bool platform_error_is_name_taken(int error);

// Waits at most `timeout_ms` for the mutex. On `acquired` and on `abandoned` the caller holds
// it and must call platform_mutex_unlock; an abandoned mutex has been made usable again. With
// `stop`, the wait ends with `interrupted` soon after another thread raises it: POSIX waits in
// slices of at most TV_LOCK_SLICE_MS and platform_mutex_interrupt ends a slice at once; Windows
// waits on the mutex and `wake` together (slices without a `wake`). A lock that finds the mutex
// free costs no system call on POSIX: every access to the object runs under the fault guard
// (see platform_mapping_read) and the mutex's fields are checked before they are trusted, so
// that neither a shrunk object nor one written over ends the process. Not recursive: a lock of a
// mutex that this NamedMutex holds fails (EDEADLK).
LockResult platform_mutex_lock(NamedMutex* mutex, uint32_t timeout_ms,
                               const std::atomic<bool>* stop = nullptr, WakeSignal* wake = nullptr);
constexpr uint32_t TV_LOCK_SLICE_MS = 10;

// Ends the slice that a stopped wait for the mutex sleeps in (POSIX: a futex wake, which the
// object's other waiters, in any process, take for a spurious one). No-op on Windows.
void platform_mutex_interrupt(NamedMutex* mutex);

// Gives the mutex back. POSIX: also from another thread than the one that took it, which must
// then be in none of the platform layer's calls; false when the object turned out lost (shrunk
// or written over while held: nothing more could be given back). Windows: only the thread that
// took it can give it back; false from any other, which leaves it held
// (platform_error_is_not_owner).
bool platform_mutex_unlock(NamedMutex* mutex);
// Whether the OS error of a failed platform_mutex_unlock means that the mutex is still held by
// the thread that took it (Windows); never on POSIX, where a failed unlock means a lost object.
bool platform_error_is_not_owner(int error);
// POSIX: gives a mutex still held back first (see platform_mutex_unlock).
void platform_mutex_close(NamedMutex* mutex);

// Removes the mutex's name where names outlive their holders (POSIX); no-op on Windows.
void platform_mutex_remove_name(const std::u16string& name);

// ---- Names that outlive their holders --------------------------------------------------------

// Every process that holds a block or a mutex through the functions above (a client's session,
// a host) marks it as held for as long as it holds it (POSIX: a shared flock on the object,
// which the OS drops when the process ends, however it ends). A name that an object keeps after
// its last holder ended can then be told from one in use, and taken back.
struct NameClaim;

enum class ClaimResult {
    absent,    // no object has the name
    claimed,   // the caller now holds the object alone: nobody else marks it as held
    held,      // a live process holds it (Windows: every existing object, which ends with its
               // last handle)
    not_ours,  // another user's object, one that others may open, or not a plain object: never
               // touched
    failed     // the OS refused to tell (platform_last_error says why)
};

// Looks at the object that the block name (`mutex` false) or the mutex name (`mutex` true)
// leads to, and on POSIX takes it for the caller alone when nobody holds it. On `claimed`,
// `claim` is set until platform_name_claim_release; holders that come meanwhile wait for it.
ClaimResult platform_name_claim(const std::u16string& name, bool mutex, NameClaim*& claim);

// Milliseconds since the claimed object was last changed; 0 when that lies in the future.
uint64_t platform_name_claim_age_ms(NameClaim* claim);

// Copies `size` bytes from `offset` of the claimed object; false when it has fewer.
bool platform_name_claim_read(NameClaim* claim, uint32_t offset, void* out, uint32_t size);

// Removes the name while it still leads to the claimed object; false when it leads elsewhere.
bool platform_name_claim_remove(NameClaim* claim);

// Gives the claim up. Null is allowed.
void platform_name_claim_release(NameClaim* claim);

// What a take-back knows of a pair of names besides their objects.
struct TakeBackFacts {
    // A process that is known to have ended (the host's owner, watched until its end, in the
    // host's own process-id namespace): a block whose header names it as its owner is left over.
    uint32_t ended_owner = 0;
    // The names are of the form that a client makes with a random part (tv_make_names): every
    // maker of such names holds them from the moment after it made them, so objects that
    // nobody holds are left over, whichever process id their header names.
    bool made_names = false;
};

enum class TakeBackResult {
    free,          // nothing is left by those names now (`removed` tells whether this call took it)
    in_use,        // a holder, another user, or the rule for objects that tell no holder keeps it
    block_failed,  // the block's object could not be looked at (platform_last_error says why)
    mutex_failed   // the same for the mutex's object
};

// Takes back the block and mutex names when their objects are left over, and never otherwise.
// Left over: nobody holds either object (platform_name_claim) and, for the block, its header
// names `facts.ended_owner`, or the names are `facts.made_names` ones, or else (objects of
// clients that hold no lock, from releases before 3.0) the owner's process id does not run;
// a block without a header yet, and a mutex without its block, once unchanged for a few
// seconds (their maker may not hold them yet). Both the client library and the host decide by
// this one rule.
TakeBackResult platform_take_back_names(const std::u16string& block_name, const std::u16string& mutex_name,
                                        const TakeBackFacts& facts, bool* removed);

// The names of every block and mutex object that exists on this machine, as the OS spells them
// (POSIX: the shared-memory objects, the mutexes with their "tvmutex." prefix). Empty on Windows,
// where no name outlives its holders. False when they cannot be listed.
bool platform_list_named_objects(std::vector<std::u16string>& names);

// ---- Processes --------------------------------------------------------------------------------

uint32_t platform_process_id();

// Fills `out` with `size` bytes from the OS's random source (Linux: getrandom; Windows: the
// system's preferred generator), which nobody can predict; false when the OS gave none.
bool platform_random_bytes(void* out, size_t size);

// A handle that can only tell whether process `pid` has ended; null when it cannot be opened
// (for instance when no such process exists).
ProcessWatch* platform_process_watch(uint32_t pid);

// Polls without waiting: true once the process has ended. A failed poll counts as running. The
// answer of a platform_pump_messages(watch) since the last call, where there is one.
bool platform_process_ended(ProcessWatch* watch);

void platform_process_watch_close(ProcessWatch* watch);

// ---- Time and the thread's messages -----------------------------------------------------------

// Milliseconds since an arbitrary start, 32 bits, wrapping.
uint32_t platform_tick_ms();

void platform_sleep_ms(uint32_t ms);

// Replaces the tick counter and the sleep (tests run the loop's rules on an injected clock);
// null restores the OS's own.
void platform_set_clock(uint32_t (*tick)(), void (*sleep)(uint32_t));

// Takes every message from the thread's queue and dispatches it. No-op where there is no queue.
// With `owner`, the look into the queue polls that process too (Windows: one wait with a zero
// timeout on the queue and the process together, which under Wine is one round trip through
// its server where a peek at an empty queue and a wait on the process are two), and the next
// platform_process_ended(owner) gives that answer instead of polling again.
void platform_pump_messages(ProcessWatch* owner = nullptr);

// The desktop window, parent of windowless browsers on Windows; 0 elsewhere.
uintptr_t platform_desktop_window();

// Runs `fn(arg)` on a stack of at least `stack_bytes` and returns its result. On 32-bit
// Windows the main thread is moved onto a fiber of that size; elsewhere `fn` runs directly.
int platform_run_on_large_stack(int (*fn)(void*), void* arg, uint32_t stack_bytes);

// ---- Shared views and stop signals --------------------------------------------------------------

// The first call of the process, before it opens anything (POSIX): puts /dev/null on each of
// the standard streams 0 to 2 that is closed, so that none of the process's own files takes
// their numbers and receives what a library writes to stdout or stderr; and makes a write to a
// pipe whose reader has gone fail with EPIPE instead of ending the process. No-op on Windows,
// where the host is a GUI program without standard streams.
void platform_settle_standard_streams();

// Keeps a mapped view of a named block (or the object of a named mutex) from ending the process
// when another process shrinks the object behind it (POSIX: SIGBUS). A fault inside a guarded
// view replaces the whole view with private zero pages, the faulting access completes on them,
// and platform_guarded_view_lost() turns true (a guarded access of this layer's own, as every
// access to a mutex object is, fails instead, and a mutex found cut short so raises the flag
// too); faults elsewhere keep their usual action. At most four views; false when the guard
// could not be set. SIGBUS is unblocked on the calling thread (a blocked fault would end the
// process). Windows sections cannot shrink: true there.
bool platform_guard_view(void* view, uint32_t size);
bool platform_mutex_guard(NamedMutex* mutex);
bool platform_guarded_view_lost();

// SIGTERM, SIGINT and SIGHUP (POSIX) only raise a flag from now on, also when the process was
// started with them blocked (they are unblocked on the calling thread); platform_stop_signal()
// gives the number of the last one received, 0 while none came (always 0 on Windows). The
// first call keeps the actions and the mask the process was started with.
bool platform_catch_stop_signals();
int platform_stop_signal();

// For a process that turns out not to be the host (a sub-process of the runtime): gives the
// stop signals back the actions and the mask the process was started with, and raises again
// each one caught so far, so that it ends (or waits, or is ignored) as it would have without
// the catch. No-op on Windows and before the first catch.
void platform_release_stop_signals();

// After a library that may install signal handlers of its own has started (the runtime's
// initialisation): puts the guard's and the stop signals' handlers back in front. A SIGBUS
// handler installed meanwhile still gets every fault outside the guarded views.
void platform_reclaim_signal_handlers();

// ---- Files ----------------------------------------------------------------------------------------

// The host's own files are opened without blocking, without following a final symbolic link
// (on Windows: a reparse point that stands for another name) and only when they turn out to be
// a regular file; anything else counts as "cannot be opened". On Windows a file that is another
// kind of reparse point (a synced folder's placeholder, a deduplicated file) is a regular file.

#ifdef _WIN32
// Whether a reparse point with `tag` stands for another name (a symbolic link, a junction, a
// mount point: the name-surrogate tags), which the host never opens as its own file.
bool platform_reparse_tag_redirects(uint32_t tag);

// Every check that an entry reached through its folder is that entry itself compares the name
// the opened object really has (its final path) with the name asked for. Some file systems
// (RAM disks, a redirected TEMP) cannot tell a final path: then the names the file system gives
// itself (the paths from the volume's root) are compared, and where it tells neither, the
// entry's own reparse information (it is opened as a reparse point) and its folder's listing of
// it decide, so that a query they do not answer never makes every folder count as a link.
enum class NameQueryFailure {
    none,        // every query answered
    final_path,  // no final path, as on such a file system
    every_name   // no name at all, neither the final path nor the file system's own
};

// Makes this process's name queries fail from now on as `failure` says (for the tests).
void platform_fail_name_queries(NameQueryFailure failure);
#endif

// Opens `name` for appending in text mode for this process's exclusive use (Windows: with no
// sharing, so that no other process opens it at all; Linux: an flock on the open file); null
// when the file cannot be opened or another process holds it.
std::FILE* platform_open_exclusive_log(const char* name);

// Whether a host holds its log (see platform_open_log_to_read).
enum class LogHold {
    free,   // no host holds it (or there is no such file)
    held,   // a host holds it: Linux: its flock; Windows: its open without sharing
    failed  // it could not be looked at (an OS error; not a plain file)
};

// The log at `path` for the client library: null when a host holds it, when there is no such
// file, or when it cannot be opened (`hold` says which: free with `size` 0 for no file).
// Otherwise the file opened for reading in binary mode at `offset` (at its end when `offset` is
// past it), with `size` its length, and held as a host holds it, so that no host starts writing
// while the caller reads: a host that starts meanwhile runs without a log, so close it soon.
std::FILE* platform_open_log_to_read(const std::u16string& path, uint64_t offset, LogHold& hold,
                                     uint64_t& size);

// Creates `name` or empties it, for writing in binary or text mode; null when it cannot be opened.
std::FILE* platform_open_result_file(const char* name, bool binary);

// ---- Child processes (client library, tests and tools; never used by the host) ---------------

// This process's environment, one "NAME=value" entry each.
std::vector<std::u16string> platform_environment();

// Starts `program` with `args` (argument 0 excluded) in the folder `working_folder`. The child
// gets `environment` ("NAME=value" entries) as its whole environment, or this process's when
// it is null. On POSIX it starts with no signal blocked and every signal at its default action,
// whatever the caller blocks or ignores (a game that reads its signals through a signalfd
// blocks them).
ChildProcess* platform_spawn(const std::u16string& program, const std::vector<std::u16string>& args,
                             const std::u16string& working_folder,
                             const std::vector<std::u16string>* environment = nullptr);

#ifdef _WIN32
// The command line that platform_spawn gives the child: `program` quoted, then each of `args`
// as the C runtime's splitting (CommandLineToArgvW) gives it back unchanged.
std::u16string platform_command_line(const std::u16string& program, const std::vector<std::u16string>& args);
#endif

uint32_t platform_child_pid(ChildProcess* child);

// Waits at most `timeout_ms` for the child to end; true with its exit code when it did.
bool platform_child_wait(ChildProcess* child, uint32_t timeout_ms, int* exit_code);

void platform_child_kill(ChildProcess* child);
void platform_child_close(ChildProcess* child);

// Whether platform_wait_any can wait for the child's end (Linux: only with a pidfd, kernel 5.3
// and later); the end of one it cannot must be polled with platform_child_wait.
bool platform_child_waitable(ChildProcess* child);

// A wake-up object for platform_wait_any: another thread's signal makes the wait return. A
// signal that no wait has taken yet stays until one does. Null when the OS has none to give.
WakeSignal* platform_wake_create();
void platform_wake_signal(WakeSignal* wake);  // from any thread
void platform_wake_close(WakeSignal* wake);

// The most objects that one platform_wait_any waits on (Windows' MAXIMUM_WAIT_OBJECTS): the
// wake-up object and TV_WAIT_OBJECTS - 1 children.
constexpr size_t TV_WAIT_OBJECTS = 64;

// Waits at most `timeout_ms` until one of the `count` children ends or `wake` (may be null) is
// signalled, and takes that signal. Children past TV_WAIT_OBJECTS - 1, and those that are not
// platform_child_waitable, are not waited for. True when something ended or was signalled (or
// the wait was interrupted: a caller checks again), false when the time ran out. An ended child
// stays signalled until it is closed, so a caller leaves out the ones it knows have ended. The
// child is not reaped: platform_child_wait does that and gives its exit code.
bool platform_wait_any(ChildProcess* const* children, size_t count, WakeSignal* wake, uint32_t timeout_ms);

// Posts a quit message to every thread of process `pid`; false where that is not possible.
bool platform_post_quit_to_process(uint32_t pid);

// ---- Client library helpers --------------------------------------------------------------------

// The OS's error number for the calling thread's last failed OS call (errno, GetLastError).
int platform_last_error();

// The current working directory, without a trailing separator; empty when it cannot be read.
std::u16string platform_current_folder();

// True when `path` is absolute on this OS.
bool platform_path_is_absolute(const std::u16string& path);

// Removes the folder `path` and everything in it. Links inside it (symbolic links, junctions)
// are removed themselves, never followed. Every entry is reached from the folder that holds it
// through an open handle of that folder, never by its full path, so a folder swapped for a
// link while the removal runs cannot send it elsewhere. Under Wine, where Windows code cannot
// tell a Unix symbolic link from its target and would remove the target, an entry that turns
// out to be reached through a link is left where it is, and the removal fails
// (ERROR_STOPPED_ON_SYMLINK, 681). `entries` counts what was removed inside the folder. Nothing at
// `path` is no failure. False, with the OS error left for platform_last_error, when something
// stayed.
bool platform_remove_tree(const std::u16string& path, uint32_t& entries);

// ---- Cache folder locks ---------------------------------------------------------------------------

// A browser profile folder serves one live process at a time, so every host marks the cache
// folder it uses with a lock of its own: a file beside the folder, `folder` + ".lock", opened
// for this process alone (Windows: no sharing; Linux: an flock on its open file). The OS drops
// the lock when the process ends, however it ends; the file itself may stay.
struct FolderLock;

enum class FolderLockResult {
    taken,  // the caller holds the lock
    held,   // another live process holds it
    failed  // the lock file could not be made or opened (an OS error)
};

// Takes the lock of `folder` without waiting, making the lock file when it is missing (its
// parent must exist). Only a regular file of this user's by that very name serves: a link, a
// folder or anything else there is `failed` (unusable), never `held`, and nothing is made or
// opened through a link. On `taken`, `lock` is set.
FolderLockResult platform_folder_lock(const std::u16string& folder, FolderLock*& lock);

// Gives the lock up; with `remove_file` the lock file goes too, while it is still held, so that
// nobody takes a lock on a file that is being removed. Null is allowed.
void platform_folder_lock_release(FolderLock* lock, bool remove_file);

// Gives the lock up after its folder could not be used or removed: the lock file goes only when
// this lock made it, so that what the caller found stays as it was and nothing new is left.
void platform_folder_lock_abandon(FolderLock* lock);

// The folder in which platform_private_cache_folder finds the cache folders, with the same
// rules, without making any cache folder (Linux: the user's cache folder is made when missing).
bool platform_cache_parent(std::u16string& parent);

// The folders in which a one-off folder (a browser profile of one run only, with a name no
// other process has) may be made, in the order to try them. Linux: $TMPDIR (absolute), then
// /tmp, each only when it is a real folder, not a link, in which nobody else can remove or
// rename this user's entries: this user's and writable by nobody else, or root's with the
// sticky bit (as /tmp is). Anywhere else another user could swap the folder for a link while
// the browser uses it. Windows: the temporary folder. Empty when none qualifies.
std::vector<std::u16string> platform_one_off_parents();

// Makes a new folder "<prefix>XXXXXX" (six random letters and digits) in `parent`, one of
// platform_one_off_parents: Linux: by mkdtemp, mode 0700; Windows: verified as a real folder by
// that name. False, with the OS error, when it could not be made.
bool platform_make_one_off_folder(const std::u16string& parent, const std::u16string& prefix,
                                  std::u16string& path);

// The names of the entries in `folder` ("." and ".." left out). False when it cannot be read.
bool platform_list_folder(const std::u16string& folder, std::vector<std::u16string>& names);

// Whether process `pid` exists (one of another user included). An id the OS does not know is
// false.
bool platform_process_exists(uint32_t pid);

// Whether `path` is a folder, not a link, that this user owns (Windows: any folder by that very
// name, not a reparse point that stands for another name and not a Unix link under Wine; the
// temporary folder is the user's own).
bool platform_is_own_folder(const std::u16string& path);

// Makes the folder `path` (its parent must exist) for this user alone (Linux: mode 0700), or
// finds the real folder of this user's by that very name already there; nothing is made
// through a link. False, with the OS error, when something else has the name.
bool platform_make_own_folder(const std::u16string& path);

// The same for a regular file.
bool platform_is_own_file(const std::u16string& path);

// ---- Holds on folders ----------------------------------------------------------------------------

// Whoever uses a folder that a clean-up may take (a TV's host folder, a browser profile) holds
// it for as long as it does, and a clean-up takes a folder only under a hold of its own that
// nobody else shares: "in use" means held, whatever process ids say (another pid namespace, an id
// used again). Any number of shared holds go together; a hold alone excludes every other hold.
// Linux: an flock on the open folder. Windows: an open handle of the folder that refuses others
// the right to delete it (shared) or that alone has that right (so a running program's current
// folder counts as held too). The OS drops a hold when its process ends, however it ends; no
// child process inherits one.
struct FolderHold;

enum class FolderHoldResult {
    taken,   // the caller holds the folder
    held,    // another hold is in the way (a shared one for a hold alone, or a removal's)
    absent,  // nothing by that name (also: it was removed or renamed while the hold was taken)
    failed   // not a real folder of this user's by that very name (a link, a file), or an OS error
};

// Takes a hold of `folder` without waiting: shared, or with `alone` one that nobody else shares.
// On `taken`, `hold` is set; on `failed` the OS error is left for platform_last_error.
FolderHoldResult platform_folder_hold(const std::u16string& folder, bool alone, FolderHold*& hold);

// Gives the hold up. Null is allowed.
void platform_folder_hold_release(FolderHold* hold);

// Removes the folder of a hold taken alone and everything in it, as platform_remove_tree does,
// and gives the hold up, whatever the outcome. False, with the OS error, when something stayed.
//
// With `aside_name`, what cannot be removed now is set aside instead (Windows: a file whose image
// or data another process has mapped, which no call can delete until that process lets go, but
// which may be renamed): it is moved, through its own handle, into a new folder `aside_name` of the
// same parent, made on the way, and counts as removed; `set_aside` tells whether that folder was
// made. The folder's name is then free, and the folder set aside goes once nothing holds its files.
// Linux removes files in use at once: nothing is ever set aside there.
bool platform_remove_held_folder(FolderHold* hold, uint32_t& entries,
                                 const std::u16string* aside_name = nullptr, bool* set_aside = nullptr);

// ---- Host folders, made and filled through handles ---------------------------------------------

// Whether nobody but this user can remove or rename the entries of a parent folder of host
// folders, so that a folder made there stays the one made.
enum class ParentTrust {
    trusted,  // Linux: a folder of this user's that nobody else may write to, or a sticky one;
              // Windows: owned by this user, SYSTEM or the Administrators, and its ACL lets
              // nobody else delete its entries or the folder itself, or change the ACL or owner
    missing,  // nothing by that path
    unsafe,   // a folder, but others could swap what is made in it
    failed    // no folder (a file), or the OS refused to tell (platform_last_error says why)
};

// Looks at `parent` (its path may pass through links: the folder it leads to is judged).
ParentTrust platform_parent_trust(const std::u16string& parent);

enum class HeldFolderMade {
    made,        // the new folder exists and the caller holds it (shared)
    name_taken,  // something has that name already (a folder, a file, a link, a dangling link),
                 // or a removal took the new folder at once: try another name
    parent_missing,
    parent_unsafe,  // see ParentTrust::unsafe
    failed          // platform_last_error says why
};

// Makes the new folder `name` in `parent`, only where nothing has that name and never through a
// link, for this user alone (Linux: mode 0700; Windows: an ACL of its own, this user's, SYSTEM's
// and the Administrators', inheriting nothing from the parent), judged and made through one
// handle of the parent, and takes a shared hold of it (platform_folder_hold) before anyone else
// can take one alone. On `made`, `hold` is set.
HeldFolderMade platform_make_held_folder(const std::u16string& parent, const std::u16string& name,
                                         FolderHold*& hold);

// A folder made by this process, opened to make entries in it relative to its handle.
struct MadeFolder;

// The held folder, opened again to fill it (the hold stays as it is); null with the OS error.
MadeFolder* platform_open_made_folder(FolderHold* hold);

// Makes the new sub-folder `name` of `folder` (never through a link) and opens it; null, with the
// OS error, when it cannot be made or something has the name.
MadeFolder* platform_make_subfolder(MadeFolder* folder, const std::u16string& name);

void platform_made_folder_close(MadeFolder* folder);

enum class PlacedFile {
    linked,  // a hard link to `source`
    copied,  // no link could be made (another file system, one without links): a copy, with
             // the source's permissions on Linux
    failed   // platform_last_error says why
};

// Puts the regular file `source` (a path; a link in it is followed) into `folder` as the new
// entry `name`.
PlacedFile platform_place_file(MadeFolder* folder, const std::u16string& name, const std::u16string& source);

// Makes the symbolic link `name` in `folder` with the text `target` (Linux); false with the OS
// error, and always on Windows (ERROR_NOT_SUPPORTED), where a link is laid out as what it leads to.
bool platform_place_link(MadeFolder* folder, const std::u16string& name, const std::u16string& target);

// Whether `path`, as a start of it would find it now (following links), is a regular file that is
// an entry of the held folder by its last name, reached through the held folder itself, which
// still has its name: not a file of another folder that a link or a swapped folder leads to.
bool platform_path_is_in_held_folder(FolderHold* hold, const std::u16string& path);
