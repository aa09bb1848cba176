// The library's version and its texts for errors, host exit codes and player states, and the
// thread's last OS error: what every other file of the library reports through.
#include "client_internal.h"

#ifndef TV_VERSION_STRING
#error "TV_VERSION_STRING comes from the project's version"
#endif
// The header's compile-time version must be the project's.
static_assert(TV_VERSION_MAJOR == TV_PROJECT_VERSION_MAJOR && TV_VERSION_MINOR == TV_PROJECT_VERSION_MINOR &&
                  TV_VERSION_PATCH == TV_PROJECT_VERSION_PATCH,
              "TV_VERSION_* in mirq_tv/client.h differ from the project's version");

namespace {

// One slot per thread, so a failure on one thread can't replace the number another thread is about
// to read. 0 means that the last recorded result carried no OS error.
thread_local int last_os_error = 0;

}  // namespace

// Puts back a number saved before cleanup. A failed create, for example, reads the number,
// destroys the session, whose platform calls may fail in their own right, and then restores it, so
// the caller sees the cause and not a side effect.
void client_set_last_os_error(int error) {
    last_os_error = error;
}

int client_last_os_error() {
    return last_os_error;
}

// With `os_error` true this has to run straight after the failed platform call, before anything
// else can change the OS's number. With false it stores 0, so that a number from an earlier
// failure isn't taken for this one's. Handing `error` back lets callers fail in one return
// statement.
TvError client_fail(TvError error, bool os_error) {
    last_os_error = os_error ? platform_last_error() : 0;
    return error;
}

// Success clears the slot too, so a number left by an earlier failure doesn't outlive the next
// call that ends here.
TvError client_ok() {
    last_os_error = 0;
    return TV_OK;
}

extern "C" {

const char* TV_CALL tv_version(void) {
    return TV_VERSION_STRING;
}

// The texts are string literals: they last as long as the library is loaded, and the caller must
// not free them. The switch has no default, so a value that no case lists drops out of it and gets
// the closing text; the result is never null.
const char* TV_CALL tv_error_text(TvError error) {
    switch (error) {
        case TV_OK:
            return "no error";
        case TV_ERROR_ARGUMENT:
            return "invalid argument (a null pointer, a buffer too small or a size out of range)";
        case TV_ERROR_NAME:
            return "the block or mutex name breaks the naming rules";
        case TV_ERROR_NAME_IN_USE:
            return "the name is someone else's: a live session or host (another copy of the game: "
                   "make names of this process's own with tv_make_names), another user's object, or "
                   "right after a crash its hosts, still ending for a few seconds";
        case TV_ERROR_BLOCK_LOST:
            return "another process shrank or overwrote the shared block or its mutex";
        case TV_ERROR_NOT_FOUND:
            return "a file or folder that the call needs does not exist (the host executable, a working, "
                   "shipped or parent folder)";
        case TV_ERROR_FRAME_LOCKED:
            return "the frame is locked by tv_session_lock_frame: unlock it first";
        case TV_ERROR_NO_LOG:
            return "the host's log could not be read";
        case TV_ERROR_CLOSED:
            return "the session was closed (by another thread during the wait, or before)";
        case TV_ERROR_BLOCK:
            return "the shared block could not be created, opened or mapped";
        case TV_ERROR_MUTEX:
            return "the named mutex could not be created or opened";
        // An open reports this when mapping the full size fails and the object's size is known but
        // below TV_BLOCK_SIZE; a size of 0 counts as unknown and gives TV_ERROR_BLOCK instead.
        case TV_ERROR_SMALL_BLOCK:
            return "the shared block is too small for this";
        case TV_ERROR_HEADER:
            // The sizes are spelled out here, while tv_session_open compares with TV_WIDTH and
            // TV_HEIGHT: change the text along with them.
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
            return "a browser cache folder or a host folder could not be removed whole";
        case TV_ERROR_MEMORY:
            return "out of memory";
        case TV_ERROR_NO_OWN_LOG:
            return "the host kept no log of its own, or its lines cannot be told from another host's "
                   "(another host used its folder): give each TV a host folder of its own";
        case TV_ERROR_HOST_KILLED:
            return "the host was ended from outside: its exit code is 0, but its log shows no orderly "
                   "shutdown";
        case TV_ERROR_HOST_FOLDER:
            return "the host folder could not be laid out";
        case TV_ERROR_UNSAFE_FOLDER:
            return "another user could swap what is made in that folder: host folders need a parent of "
                   "this user's that nobody else may write to (or a sticky one), and a host starts only "
                   "from a host folder that this process laid out";
    }
    return "unknown error";
}

// The host's own codes are matched first, then the signal range outside Windows; whatever is left
// gets the last text.
const char* TV_CALL tv_exit_code_text(int exit_code) {
    switch (exit_code) {
        case TV_EXIT_OK:
            return "ran and shut down in order (under Wine a host ended from outside reports 0 too: "
                   "tv_session_wait_host tells which)";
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
            return "the browser runtime failed to initialise, or every browser cache folder of the owner was "
                   "in "
                   "use by other hosts (or none was usable): the host's log says which "
                   "(tv_session_last_reason)";
        case TV_EXIT_CREATE_FAILED:
            return "the browser could not be created";
        // Leaves the switch instead of returning, so that the signal check below is still reached.
        default:
            break;
    }
#if !defined(_WIN32)
    // Covers 129 to 192, which is signals 1 to 64: 137 is 128 + 9, a kill. 128 itself and 193 fall
    // through to the last text.
    if (exit_code > 128 && exit_code < 128 + 65) return "ended by a signal (the code is 128 + its number)";
#endif
    return "the exit code of a browser runtime process, or the host was ended from outside";
}

// The state can come straight from the shared block, which another process writes, so any number
// may arrive here; the default answers those that no case knows.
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

// Answers for the calling thread only, and reading doesn't clear the number. Ask on the thread
// that got the error, before its next library call.
int TV_CALL tv_last_os_error(void) {
    return last_os_error;
}

}  // extern "C"
