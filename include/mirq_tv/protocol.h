/**
 * @file
 * @brief The shared frame block protocol: the block's layout, the player states, the host's
 * exit codes and the rules for the two object names.
 *
 * The shared frame block protocol between a game client and mirq-tv-host: the block's layout,
 * the player states, the host's exit codes, the rules for the two object names and, on Linux,
 * the language codes. Plain C99, usable from C and C++; it needs nothing but the C library. The
 * Linux mutex object's layout, which needs <pthread.h>, is in mirq_tv/linux_mutex.h, for the few
 * programs that make or open that object themselves instead of through the client library.
 *
 * The layout never changes: there is no version field. docs/block-protocol.md tells the whole
 * protocol: who writes which field, when the host reads it, and in which order to do things.
 */
#ifndef MIRQ_TV_PROTOCOL_H
#define MIRQ_TV_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

/** TV_CONCAT's second step, which pastes without expanding.
 * @param a the first token.
 * @param b the second token. */
#define TV_CONCAT_(a, b) a##b
/** Pastes two tokens together after expanding them (for the C99 form of TV_STATIC_ASSERT).
 * @param a the first token.
 * @param b the second token. */
#define TV_CONCAT(a, b) TV_CONCAT_(a, b)
/**
 * @def TV_STATIC_ASSERT(cond, msg)
 * Compile-time checks of the layout in C11, C++11 and, by a negative array size, in C99.
 * @param cond a constant expression that must be true.
 * @param msg the message a C11 or C++ compiler shows when it is not.
 */
#if defined(__cplusplus)
#define TV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define TV_STATIC_ASSERT(cond, msg) typedef char TV_CONCAT(tv_static_assert_line_, __LINE__)[(cond) ? 1 : -1]
#endif

/* ---- The block --------------------------------------------------------------------------- */

/** @name The block
 * Sizes and timings of the block and of the host's use of it.
 * @{ */
#define TV_WIDTH 960               /**< frame width in pixels */
#define TV_HEIGHT 540              /**< frame height in pixels */
#define TV_FRAME_STRIDE 3840u      /**< bytes per row: 960 x 4, no gaps */
#define TV_FRAME_BYTES 2073600u    /**< 960 x 540 x 4 */
#define TV_HEADER_BYTES 80u        /**< header before the pixels */
#define TV_BLOCK_SIZE 2073680u     /**< 80 + 2073600: the least a block may have */
#define TV_BLOCK_MAGIC 0x5654514Du /**< the bytes "MQTV" read as a little-endian number */
#define TV_VIDEO_BYTES 32u         /**< the video field; byte 31 always counts as zero */
#define TV_VIDEO_ID_CHARS 11       /**< a valid id: 11 of A-Z a-z 0-9 _ - */
#define TV_FRAME_WAIT_MS 10u       /**< the host's longest wait for the mutex per frame */
#define TV_HOST_POLL_MS 5u         /**< the host reads nav_seq and stop about this often */
#define TV_HOST_VOLUME_MS 750u     /**< the host hands volume and muted to the page this often */
/** @} */

/** The shared frame block: an 80-byte header, then one frame.
 *
 * Every field is little-endian and naturally aligned; each side reads and writes the header
 * fields whole and without the mutex. Only `pixels` (and with it `frames`) is guarded.
 * "C" = written by the client, "H" = written by the host. Each field's note gives its offset,
 * who writes it and when the host reads it. */
typedef struct SharedFrameBlock {
    uint32_t magic;                 /**<  0 C  TV_BLOCK_MAGIC; read once at start-up */
    uint32_t owner_pid;             /**<  4 C  the client's process id; read once at start-up */
    uint32_t nav_seq;               /**<  8 C  any change asks for one navigation; read every loop */
    int32_t frames;                 /**< 12 H  frames stored so far, raised under the mutex; wraps */
    int32_t width;                  /**< 16 C  TV_WIDTH; read once at start-up */
    int32_t height;                 /**< 20 C  TV_HEIGHT; read once at start-up */
    int32_t volume;                 /**< 24 C  0..100, clamped by the host; read every 750 ms */
    int32_t muted;                  /**< 28 C  non-zero: volume 0; read every 750 ms */
    int32_t state;                  /**< 32 H  TV_STATE_* */
    int32_t stop;                   /**< 36 C  non-zero asks the host to close; read every loop */
    int32_t lang;                   /**< 40 C  TV_LANG_EN (0) "en", other "ro"; read at each navigation */
    char video[TV_VIDEO_BYTES];     /**< 44 C  the id, zero-terminated; read at each navigation */
    uint32_t start;                 /**< 76 C  start value for the page; read at each navigation */
    uint8_t pixels[TV_FRAME_BYTES]; /**< 80 H  BGRA, top row first, rows of TV_FRAME_STRIDE */
} SharedFrameBlock;

TV_STATIC_ASSERT(offsetof(SharedFrameBlock, magic) == 0, "magic at 0");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, owner_pid) == 4, "owner_pid at 4");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, nav_seq) == 8, "nav_seq at 8");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, frames) == 12, "frames at 12");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, width) == 16, "width at 16");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, height) == 20, "height at 20");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, volume) == 24, "volume at 24");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, muted) == 28, "muted at 28");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, state) == 32, "state at 32");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, stop) == 36, "stop at 36");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, lang) == 40, "lang at 40");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, video) == 44, "video at 44");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, start) == 76, "start at 76");
TV_STATIC_ASSERT(offsetof(SharedFrameBlock, pixels) == TV_HEADER_BYTES, "pixels after the header");
TV_STATIC_ASSERT(sizeof(SharedFrameBlock) == TV_BLOCK_SIZE, "no padding");
TV_STATIC_ASSERT(TV_FRAME_BYTES == TV_FRAME_STRIDE * TV_HEIGHT, "rows without gaps");

/* ---- Languages (`lang`) ------------------------------------------------------------------------ */

/** @name Languages
 * The values of the header's `lang`.
 * @{ */
#define TV_LANG_EN 0 /**< the page's captions and texts in English */
#define TV_LANG_RO 1 /**< in Romanian (the host reads every value but 0 as this one) */
/** @} */

/* ---- Player states (`state`) --------------------------------------------------------------- */

/** @name Player states
 * The values of the header's `state`, which the host writes.
 * @{ */
#define TV_STATE_IDLE 0       /**< nothing requested yet */
#define TV_STATE_NAVIGATING 1 /**< the host asked the browser to load a page */
#define TV_STATE_LOADED 2     /**< the main frame loaded with an HTTP status below 400 */
#define TV_STATE_FAILED 3     /**< a load failed, a status of 400 or more, or the page's error */
#define TV_STATE_PLAYING 4    /**< the page said it plays */
/** @} */

/* ---- Exit codes of mirq-tv-host ------------------------------------------------------------- */

/** @name Exit codes of mirq-tv-host
 * Any other code is that of a runtime sub-process; on Linux a host ended by signal N gives
 * 128 + N to the client library.
 * @{ */
#define TV_EXIT_OK 0                 /**< ran and shut down in order */
#define TV_EXIT_NO_LIBRARY 20        /**< the runtime library could not be loaded from its folder */
#define TV_EXIT_NO_ENTRY_POINT 21    /**< one of the runtime's eight entry points is missing */
#define TV_EXIT_NO_NAMES 22          /**< `--mapping=` or `--mutex=` missing or empty */
#define TV_EXIT_NO_MAPPING 23        /**< the block could not be opened (test mode: created) */
#define TV_EXIT_NO_VIEW 24           /**< the block could not be mapped whole (too small) */
#define TV_EXIT_BAD_HEADER 25        /**< magic, width or height wrong */
#define TV_EXIT_NO_MUTEX_OR_OWNER 26 /**< the mutex, or the owner process, could not be opened */
/** the runtime failed to initialise, or no cache folder was free. Every one of the owner's
 * #TV_CACHE_FOLDER_LIMIT cache folders was in use by other hosts, or none was usable (the host's
 * log says which) */
#define TV_EXIT_INITIALIZE_FAILED 27
#define TV_EXIT_CREATE_FAILED 28 /**< the browser could not be created */
/** @} */

/* ---- Names ------------------------------------------------------------------------------------ */

/** @name Names
 * The block and the mutex are named objects; the host gets the two names on its command line
 * (`--mapping=<name> --mutex=<name>`). One rule on both targets, so that a name that works on one
 * works on the other (the client library's tv_check_name and tv_check_names test it):
 *   - 1 to TV_NAME_MAX_BYTES bytes of valid UTF-8;
 *   - optionally the namespace `Local\` (TV_WINDOWS_LOCAL_PREFIX) or `Global\` first, then at
 *     least one more character;
 *   - after it not "." or "..", and none of the characters that would make the name look like
 *     another one or like a path:
 *       - controls: U+0000-U+001F, U+007F-U+009F;
 *       - the path separators '/' and '\' and the characters drawn like them: U+0337, U+0338,
 *         U+1735, U+2044, U+20E5, U+20EB, U+2215, U+2216, U+244A, U+2571, U+2572, U+27CB,
 *         U+27CD, U+29F5, U+29F8, U+29F9, U+2AFB, U+2AFD, U+FE68, U+FF0F, U+FF3C, U+1F67C,
 *         U+1F67D;
 *       - the default-ignorable code points (drawn as nothing): U+00AD, U+034F, U+061C,
 *         U+115F, U+1160, U+17B4, U+17B5, U+180B-U+180F, U+200B-U+200F, U+202A-U+202E,
 *         U+2060-U+206F, U+3164, U+FE00-U+FE0F, U+FEFF, U+FFA0, U+FFF0-U+FFF8,
 *         U+1BCA0-U+1BCA3, U+1D173-U+1D17A, U+E0000-U+E0FFF;
 *       - the line and paragraph separators U+2028, U+2029, and U+FFF9-U+FFFD;
 *       - the noncharacters U+FDD0-U+FDEF and the last two of every plane (U+FFFE, U+FFFF,
 *         U+1FFFE, U+1FFFF, ... U+10FFFE, U+10FFFF);
 *   - the block's name and the mutex's differ, also with `Local\` left out of either (Windows
 *     keeps mappings and mutexes in one namespace), and the block's is not "tvmutex." followed
 *     by the mutex's (the Linux names below would be the same object).
 *
 * Windows: a file mapping and a mutex by exactly these names. `Local\` is the default (the
 * client's session), `Global\` is all sessions (creating a global mapping needs a privilege);
 * the host and its client must use the same one. The host opens the owner process with
 * SYNCHRONIZE only, which any process of the same user grants.
 *
 * Linux: POSIX shared-memory objects. The block is `"/<name>"`, the mutex `"/tvmutex.<name>"`
 * (TV_LINUX_MUTEX_PREFIX), both with mode 0600; a namespace is a plain part of the name there.
 * Their names outlive every holder: whoever created a name removes it (shm_unlink) when done.
 * A client removes both of its names; a test-mode host removes the names it created itself,
 * never those it found; a host started by a client removes none while its client runs, and
 * once the client has ended, after its own end, takes the names back when nobody holds them.
 * Every process that holds the block or the mutex object (a client's session, a host) keeps a
 * shared flock(2) on it for as long as it holds it, taken within 1 s of opening it; names whose
 * objects nobody holds are left over from a crash when they are names that the client library
 * made (tv_make_names), or else when their block's owner_pid has ended (clients before 3.0 held
 * no lock). The client library and the host take them back only after an exclusive
 * flock(LOCK_EX | LOCK_NB) on each object succeeded, never otherwise.
 * @{ */

#define TV_NAME_MAX_BYTES 247               /**< 255 (NAME_MAX) less the 8 bytes of "tvmutex." */
#define TV_WINDOWS_LOCAL_PREFIX "Local\\"   /**< the namespace of the client's session (Windows' default) */
#define TV_WINDOWS_GLOBAL_PREFIX "Global\\" /**< the namespace of all sessions */
#define TV_LINUX_BLOCK_PREFIX "/"           /**< before the name: the block's shared-memory object */
#define TV_LINUX_MUTEX_PREFIX "/tvmutex."   /**< before the name: the mutex's shared-memory object */
/** @} */

/** @name The browser's cache folder
 * The folder the host gives the browser for its cache and cookies is named after the block's
 * owner_pid, so that the hosts one client starts one after another share it. A browser profile
 * serves one process at a time: a host that finds that folder in use by a live host takes the
 * lowest free `"<prefix><owner_pid>-<n>"`, n = 2 to TV_CACHE_FOLDER_LIMIT, and ends with exit
 * 27 when live hosts hold them all (when some cannot be used, a one-off folder serves). A host
 * with a real owner never makes (on Windows) nor removes its folder; the client library removes
 * it once its hosts have ended (at the close of its last session, or tv_remove_own_cache_folder);
 * a test-mode host removes its own.
 * @{ */
#define TV_CACHE_FOLDER_PREFIX "MIRQ-TV-Cache-" /**< the folder's name before the owner's process id */
#define TV_CACHE_FOLDER_LIMIT 16                /**< folders, and so hosts at once, per owner process */
/** @} */

/**
 * The start of the name of a one-off cache folder, `<prefix><owner_pid>-<host_pid>-XXXXXX` (six
 * random letters or digits). A host makes one for its run alone when it has no usable place
 * for the folders above (Linux: in $TMPDIR or /tmp; Windows: in the temporary folder), holds it
 * for its run and removes it at its end. One that a killed host left is removed by the client
 * library's clean-ups once nobody holds it and its owner and its host have both ended.
 */
#define TV_ONE_OFF_FOLDER_PREFIX "mirq-tv-host-"

#endif /* MIRQ_TV_PROTOCOL_H */
