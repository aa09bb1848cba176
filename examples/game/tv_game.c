/* tv_game: a game with several TVs, as a game drives them through the MIRQ TV client library.
 *
 * Every TV is a session of its own (a block and a mutex) with a host of its own, started from a
 * host folder of the TV's own so that each host keeps its own log and each TV has its own
 * reason when its page fails. One thread, the game's, serves them all: the game loop waits on
 * every TV at once for at most one frame time, takes each new frame in place (no copy) and
 * hands it to the renderer, and reports every change of state. Part-way through, TV 0 is
 * switched off and on again and the last TV switches to another video; at the end every TV is
 * stopped at once and everything the TVs made is removed.
 *
 *   tv_game [--seconds=N] [--volume=N] [--switch-to=ID] SHIPPED_FOLDER HOSTS_FOLDER VIDEO_ID...
 *
 * SHIPPED_FOLDER holds the host and its browser runtime, as the game ships them; HOSTS_FOLDER is
 * a folder of the game's, on the same file system, where the TVs' host folders are laid out.
 * One TV per VIDEO_ID. Plain C99: nothing but the C library and the client library.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mirq_tv/client.h"

#ifdef _WIN32
#define HOST_EXECUTABLE "mirq-tv-host.exe"
#define RUNTIME_LIBRARY "libcef.dll"
#define RUNTIME_FILES "docs/deploy-windows.md lists them"
#else
#define HOST_EXECUTABLE "mirq-tv-host"
#define RUNTIME_LIBRARY "libcef.so"
#define RUNTIME_FILES "docs/running.md, the Linux host"
#endif

#define GAME_TAG "tv-game"            /* the start of this game's block and mutex names */
#define MAX_TVS TV_CACHE_FOLDER_LIMIT /* each host needs a browser cache folder of its own */
#define FRAME_MS 16                   /* the game's frame time: the longest a wait may take */
#define LOCK_MS 5                     /* well below TV_FRAME_WAIT_MS, the host's wait for the mutex */
#define STOP_MS 10000                 /* a browser closes in 1 to 2 s; a loaded machine takes longer */
#define PATH_BYTES 1024
#define REASON_BYTES 256

typedef struct Tv {
    TvSession* session;      /* null once closed */
    char folder[PATH_BYTES]; /* its host folder; "" until laid out */
    const char* video;       /* the video it shows */
    int host_running;        /* a host was started and its end has not come yet */
    int stopping;            /* that host was asked to stop */
    int restart;             /* start a host again once that one has ended */
    int runs;                /* hosts started */
    int plays;               /* how often the state became TV_STATE_PLAYING */
    long frames;             /* new frames taken, all runs */
    long run_frames;         /* new frames taken from the last host started */
    unsigned long seen;      /* what the stand-in upload read */
    int exit_code;           /* of the last host that ended; -1 before */
    int end;                 /* how that host ended: tv_session_wait_host's TvError; -1 before */
    int reason_result;       /* what tv_session_last_reason said of it: a TvError; -1 before */
    char reason[REASON_BYTES];
} Tv;

typedef struct Game {
    Tv tvs[MAX_TVS];
    int count;
    int failures; /* calls that had to succeed and did not */
    double seconds;
    int volume;
    const char* shipped;
    const char* hosts;
    const char* switch_to;
} Game;

static void usage(FILE* out) {
    fprintf(out,
            "Usage: tv_game [--seconds=N] [--volume=N] [--switch-to=ID] SHIPPED_FOLDER HOSTS_FOLDER "
            "VIDEO_ID...\n"
            "A game with one TV per VIDEO_ID (1 to %d), all served by one thread.\n"
            "\n"
            "  SHIPPED_FOLDER  the folder of %s and its browser runtime\n"
            "  HOSTS_FOLDER    an existing folder, on the same file system, for each TV's host folder\n"
            "  --seconds=N     how long the game runs, 3 to 3600 (9); TV 0 is switched off and on\n"
            "                  again after a third of it, the last TV switches video at half of it\n"
            "  --volume=N      every TV's volume, 0 to 100 (50)\n"
            "  --switch-to=ID  the video the last TV switches to (the first TV's)\n"
            "  --help          this text\n"
            "\n"
            "One line per event; at the end one summary line per TV:\n"
            "  summary tv=I video=ID frames=N run_frames=N runs=N plays=N exit=C end=E reason=R text=...\n"
            "(E and R are the TvError numbers of the host's end and of its reason, 0 for TV_OK).\n"
            "Exit code 0 when every TV showed frames and every call that must succeed did, 1 when\n"
            "not, 2 for a bad command line.\n",
            MAX_TVS, HOST_EXECUTABLE);
}

/* Says why a call failed and counts it: the text of its TvError, and the OS's error number where
 * the OS said no (read at once: the next call of the library sets it again). */
static void fail(Game* game, int tv, const char* what, TvError error) {
    const int os_error = tv_last_os_error();
    if (tv >= 0) fprintf(stderr, "TV %d: ", tv);
    fprintf(stderr, "%s: %s", what, tv_error_text(error));
    if (os_error != 0) fprintf(stderr, " (OS error %d)", os_error);
    fprintf(stderr, "\n");
    ++game->failures;
}

/* The host loads its browser runtime from its own folder, which for each TV is laid out from the
 * shipped one: a runtime missing there is missing for every TV, and each host would name its
 * TV's folder as the place for it. So the shipped folder is looked at once, before anything is
 * made. Windows' fopen takes the ANSI code page, which may not spell every UTF-8 path: there a
 * path beyond ASCII is left to the host's exit code. */
static int shipped_runtime_missing(const char* shipped) {
    char path[PATH_BYTES];
#ifdef _WIN32
    for (const char* c = shipped; *c != '\0'; ++c)
        if ((unsigned char)*c >= 0x80) return 0;
#endif
    if (snprintf(path, sizeof path, "%s/%s", shipped, RUNTIME_LIBRARY) >= (int)sizeof path) return 0;
    errno = 0;
    FILE* library = fopen(path, "rb");
    if (library != NULL) {
        fclose(library);
        return 0;
    }
    if (errno != ENOENT) return 0; /* there, but not readable here: the host will tell */
    fprintf(stderr,
            "tv_game: no browser runtime in %s: put %s and the runtime's other files there, beside %s "
            "(" RUNTIME_FILES ")\n",
            shipped, RUNTIME_LIBRARY, HOST_EXECUTABLE);
    return 1;
}

/* ---- 1. What a crashed earlier run left ------------------------------------------------------ */

/* Once at the start; nothing more is needed after a crash. Names, host folders and cache folders
 * still in use (another copy of the game, a host still ending) stay and are no failure: the
 * library takes what is left of them once this run's last session has closed, and this run's
 * own names and folders are new ones anyway. */
static void clean_up_earlier_runs(const char* hosts) {
    int names = 0, folders = 0, caches = 0;
    TvError e = tv_remove_stale_names(GAME_TAG, &names);
    if (e != TV_OK) fprintf(stderr, "names of earlier runs: %s\n", tv_error_text(e));
    e = tv_remove_stale_host_folders(hosts, &folders);
    if (e != TV_OK) fprintf(stderr, "host folders of earlier runs: %s\n", tv_error_text(e));
    e = tv_remove_stale_cache_folders(&caches);
    if (e != TV_OK) fprintf(stderr, "cache folders of earlier runs: %s\n", tv_error_text(e));
    if (names + folders + caches > 0)
        printf("took back what earlier runs left: %d pairs of names, %d host folders, %d cache folders\n",
               names, folders, caches);
}

/* ---- 2. Several TVs -------------------------------------------------------------------------- */

static TvError start_host(Tv* tv, int i);

static int set_up_tv(Game* game, int i) {
    Tv* tv = &game->tvs[i];
    char block[TV_NAME_BYTES], lock[TV_NAME_BYTES];
    TvError e = tv_make_names(GAME_TAG, block, lock, sizeof block); /* new names, this process's own */
    if (e == TV_OK) e = tv_session_create(block, lock, &tv->session);
    if (e == TV_OK) e = tv_session_fill_header(tv->session);
    if (e == TV_OK) e = tv_session_set_volume(tv->session, game->volume, 0);
    if (e == TV_OK) e = tv_session_request_video(tv->session, tv->video, 0, TV_LANG_EN);
    if (e == TV_OK)
        e = tv_prepare_host_folder(game->shipped, game->hosts, tv->folder, sizeof tv->folder, NULL);
    if (e == TV_OK) e = start_host(tv, i);
    if (e != TV_OK) {
        fail(game, i, "setting up", e);
        return 0;
    }
    return 1;
}

/* Starts the TV's host from its own folder: that host keeps its own log there. */
static TvError start_host(Tv* tv, int i) {
    char host[PATH_BYTES + sizeof HOST_EXECUTABLE + 1];
    snprintf(host, sizeof host, "%s/%s", tv->folder, HOST_EXECUTABLE); /* room for both: never cut */
    TvError e = tv_session_start_host(tv->session, host, NULL, 0, NULL, NULL);
    if (e != TV_OK) return e;
    tv->host_running = 1;
    tv->stopping = 0;
    tv->run_frames = 0;
    ++tv->runs;
    printf("TV %d: host %lu started from %s\n", i, (unsigned long)tv_session_host_pid(tv->session),
           tv->folder);
    return TV_OK;
}

/* ---- 3. The game loop: one thread, every TV -------------------------------------------------- */

static void serve_tv(Game* game, int i, int events);
static void take_frame(Game* game, int i);
static void state_changed(Game* game, int i);
static void learn_end(Game* game, int i);
static void switch_off_and_on(Game* game, int i);
static void switch_video(Game* game, int i);

/* The TVs the loop waits on: every one with a session, and which TV each is. */
static size_t gather(Game* game, TvSession** sessions, int* which) {
    size_t live = 0;
    for (int i = 0; i < game->count; ++i) {
        if (game->tvs[i].session == NULL) continue;
        sessions[live] = game->tvs[i].session;
        which[live++] = i;
    }
    return live;
}

static void play(Game* game) {
    TvSession* sessions[MAX_TVS];
    int which[MAX_TVS];
    int events[MAX_TVS];
    size_t live = gather(game, sessions, which);
    int switched_off = 0, switched_video = 0;
    const time_t started = time(NULL);
    double elapsed = 0;
    if (started == (time_t)-1) {
        fprintf(stderr, "tv_game: no clock to time the game by\n");
        ++game->failures;
        return;
    }
    while (live > 0 && (elapsed = difftime(time(NULL), started)) < game->seconds) {
        if (!switched_off && elapsed >= game->seconds / 3) {
            switched_off = 1;
            switch_off_and_on(game, 0);
        }
        if (!switched_video && elapsed >= game->seconds / 2) {
            switched_video = 1;
            switch_video(game, game->count - 1);
        }
        TvError waited = tv_wait_sessions(sessions, live, FRAME_MS, events);
        if (waited == TV_OK) {
            for (size_t k = 0; k < live; ++k)
                if (events[k] != 0) serve_tv(game, which[k], events[k]);
        } else if (waited != TV_ERROR_TIMEOUT) { /* the sessions marked TV_EVENT_ERROR only */
            int dropped = 0;
            for (size_t k = 0; k < live; ++k) {
                if (!(events[k] & TV_EVENT_ERROR)) continue;
                Tv* tv = &game->tvs[which[k]];
                fail(game, which[k], "tv_wait_sessions", waited);
                tv_session_close(tv->session); /* kills its host: its block is gone */
                tv->session = NULL;
                tv->host_running = 0;
                dropped = 1;
            }
            if (!dropped) {
                fail(game, -1, "tv_wait_sessions", waited);
                break;
            }
            live = gather(game, sessions, which);
        }
        /* ... the game draws its frame, each TV with its texture as it is ... */
    }
}

static void serve_tv(Game* game, int i, int events) {
    Tv* tv = &game->tvs[i];
    if (events & TV_EVENT_FRAME) take_frame(game, i);
    if (events & TV_EVENT_STATE) state_changed(game, i);
    if (events & TV_EVENT_HOST_ENDED) {
        learn_end(game, i);
        if (tv->restart) {
            tv->restart = 0;
            TvError e = start_host(tv, i); /* from its folder again: the same video, volume, names */
            if (e != TV_OK) fail(game, i, "tv_session_start_host", e);
        }
    }
}

/* Stands in for the texture upload. A real game hands `pixels` to its renderer here (960 x 540
 * BGRA, the top row first, rows of TV_FRAME_STRIDE bytes: glTexSubImage2D with GL_BGRA, say)
 * and returns at once, since the host waits at most TV_FRAME_WAIT_MS for the mutex that the
 * frame holds. This one only reads the middle pixel. */
static void upload_to_texture(Tv* tv, const uint8_t* pixels) {
    const uint8_t* middle = pixels + (TV_HEIGHT / 2) * TV_FRAME_STRIDE + (TV_WIDTH / 2) * 4;
    tv->seen = (unsigned long)middle[0] | (unsigned long)middle[1] << 8 | (unsigned long)middle[2] << 16;
}

static void take_frame(Game* game, int i) {
    Tv* tv = &game->tvs[i];
    const uint8_t* pixels = NULL;
    int32_t frames = 0;
    int changed = 0;
    TvError locked = tv_session_lock_frame(tv->session, LOCK_MS, &pixels, &frames, &changed);
    if (locked == TV_ERROR_TIMEOUT) return; /* the host stores the next frame: the next wait has it */
    if (locked != TV_OK) {
        fail(game, i, "tv_session_lock_frame", locked);
        return;
    }
    if (changed) upload_to_texture(tv, pixels); /* in place, then unlock at once */
    TvError unlocked = tv_session_unlock_frame(tv->session);
    if (unlocked != TV_OK) fail(game, i, "tv_session_unlock_frame", unlocked);
    if (!changed) return;
    if (tv->run_frames++ == 0) printf("TV %d: first frame (frame counter %ld)\n", i, (long)frames);
    ++tv->frames;
}

static void request_stop(Game* game, int i) {
    Tv* tv = &game->tvs[i];
    TvError e = tv_session_request_stop(tv->session); /* and keep serving the other TVs */
    if (e != TV_OK) {
        fail(game, i, "tv_session_request_stop", e);
        return;
    }
    tv->stopping = 1;
}

static void state_changed(Game* game, int i) {
    Tv* tv = &game->tvs[i];
    const int32_t state = tv_session_state(tv->session);
    printf("TV %d: %s\n", i, tv_state_text(state));
    if (state == TV_STATE_PLAYING) ++tv->plays;
    if (state == TV_STATE_FAILED && tv->host_running && !tv->stopping) {
        /* Why is in the host's own log, which the library reads once the host has ended. */
        printf("TV %d: stopping its host to learn why\n", i);
        request_stop(game, i);
    }
}

/* How the TV's host ended, and the reason of its last failure, from its own log. */
static void learn_end(Game* game, int i) {
    Tv* tv = &game->tvs[i];
    int code = 0;
    TvError end = tv_session_wait_host(tv->session, 0, &code);
    if (end == TV_OK) {
        printf("TV %d: host ended in order\n", i);
    } else if (end == TV_ERROR_HOST_EXIT) {
        printf("TV %d: host ended with exit code %d: %s\n", i, code, tv_exit_code_text(code));
    } else {
        printf("TV %d: host ended (exit code %d): %s\n", i, code, tv_error_text(end));
    }
    if (!tv->stopping) {
        fprintf(stderr, "TV %d: its host ended without being asked to\n", i);
        ++game->failures;
    } else if (end != TV_OK) {
        fail(game, i, "tv_session_wait_host", end);
    }
    char reason[REASON_BYTES];
    TvError asked = tv_session_last_reason(tv->session, reason, sizeof reason);
    if (asked != TV_OK)
        fail(game, i, "tv_session_last_reason", asked);
    else if (reason[0] != '\0')
        printf("TV %d: why: %s\n", i, reason);
    tv->host_running = 0;
    tv->exit_code = code;
    tv->end = (int)end;
    tv->reason_result = (int)asked;
    strcpy(tv->reason, reason); /* "" on every error */
}

/* ---- 4. A restart and a video switch, while the other TVs play on ---------------------------- */

static void switch_off_and_on(Game* game, int i) {
    Tv* tv = &game->tvs[i];
    if (tv->session == NULL) return;
    if (!tv->host_running) { /* it has ended already (a failed page): on again at once */
        TvError e = start_host(tv, i);
        if (e != TV_OK) fail(game, i, "tv_session_start_host", e);
        return;
    }
    printf("TV %d: switched off, to be switched on again\n", i);
    tv->restart = 1; /* once TV_EVENT_HOST_ENDED came for it */
    if (!tv->stopping) request_stop(game, i);
}

static void switch_video(Game* game, int i) {
    Tv* tv = &game->tvs[i];
    if (tv->session == NULL) return;
    printf("TV %d: switching to video %s\n", i, game->switch_to);
    TvError e = tv_session_request_video(tv->session, game->switch_to, 0, TV_LANG_EN);
    if (e != TV_OK)
        fail(game, i, "tv_session_request_video", e);
    else
        tv->video = game->switch_to;
}

/* ---- 5. Stopping every TV at once, and what the TVs leave ------------------------------------ */

static void stop_all(Game* game) {
    TvSession* sessions[MAX_TVS];
    int which[MAX_TVS];
    int codes[MAX_TVS];
    const size_t live = gather(game, sessions, which);
    for (size_t k = 0; k < live; ++k) codes[k] = -1; /* as for a host that still runs */
    printf("stopping every TV\n");
    /* All at once: as long as the slowest host takes, not the sum of them. */
    TvError stopped = tv_stop_hosts(sessions, live, STOP_MS, codes);
    if (stopped != TV_OK) fail(game, -1, "tv_stop_hosts", stopped);
    for (size_t k = 0; k < live; ++k) {
        Tv* tv = &game->tvs[which[k]];
        if (tv->host_running) {
            tv->stopping = 1;
            if (codes[k] == -1) {
                printf("TV %d: host still runs: closing the session kills it\n", which[k]);
                tv->host_running = 0;
            } else {
                learn_end(game, which[k]);
            }
        }
    }
}

static void clean_up(Game* game) {
    for (int i = 0; i < game->count; ++i) {
        Tv* tv = &game->tvs[i];
        tv_session_close(tv->session); /* removes the Linux names; kills a host that still runs */
        tv->session = NULL;
        if (tv->folder[0] == '\0') continue;
        TvError e = tv_remove_host_folder(tv->folder); /* the shipped files stay */
        if (e != TV_OK) fail(game, i, "tv_remove_host_folder", e);
    }
    /* The last session's close has removed this process's hosts' browser caches, and what
     * crashed runs left, once every host had ended: nothing more to call for them. */
}

/* ---- The command line ------------------------------------------------------------------------ */

static int parse_number(const char* text, long low, long high, long* value) {
    char* end = NULL;
    if (text[0] < '0' || text[0] > '9') return 0;
    errno = 0;
    const long n = strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || n < low || n > high) return 0;
    *value = n;
    return 1;
}

static int is_video_id(const char* text) {
    static const char allowed[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    if (strlen(text) != TV_VIDEO_ID_CHARS) return 0;
    for (const char* c = text; *c != '\0'; ++c)
        if (strchr(allowed, *c) == NULL) return 0;
    return 1;
}

/* 1 to go on, 0 after --help, -1 for a bad command line (said on standard error). */
static int parse_command_line(Game* game, int argc, char** argv) {
    const char* operands[2 + MAX_TVS];
    int count = 0, options = 1;
    long number = 0;
    game->seconds = 9;
    game->volume = 50;
    for (int a = 1; a < argc; ++a) {
        const char* arg = argv[a];
        if (options && strcmp(arg, "--") == 0) {
            options = 0;
        } else if (options && strcmp(arg, "--help") == 0) {
            usage(stdout);
            return 0;
        } else if (options && strncmp(arg, "--seconds=", 10) == 0) {
            if (!parse_number(arg + 10, 3, 3600, &number)) {
                fprintf(stderr, "tv_game: --seconds wants a whole number from 3 to 3600, not '%s'\n",
                        arg + 10);
                return -1;
            }
            game->seconds = (double)number;
        } else if (options && strncmp(arg, "--volume=", 9) == 0) {
            if (!parse_number(arg + 9, 0, 100, &number)) {
                fprintf(stderr, "tv_game: --volume wants a whole number from 0 to 100, not '%s'\n", arg + 9);
                return -1;
            }
            game->volume = (int)number;
        } else if (options && strncmp(arg, "--switch-to=", 12) == 0) {
            game->switch_to = arg + 12;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            fprintf(stderr, "tv_game: unknown option '%s' (--help lists them)\n", arg);
            return -1;
        } else if (count == 2 + MAX_TVS) {
            fprintf(stderr, "tv_game: at most %d TVs, one per browser cache folder of a game\n", MAX_TVS);
            return -1;
        } else {
            operands[count++] = arg;
        }
    }
    if (count < 3) {
        fprintf(stderr,
                "tv_game: a shipped folder, a hosts folder and at least one video id are needed "
                "(--help)\n");
        return -1;
    }
    game->shipped = operands[0];
    game->hosts = operands[1];
    game->count = count - 2;
    for (int i = 0; i < game->count; ++i) game->tvs[i].video = operands[2 + i];
    if (game->switch_to == NULL) game->switch_to = game->tvs[0].video;
    for (int i = 0; i < game->count + 1; ++i) {
        const char* id = i < game->count ? game->tvs[i].video : game->switch_to;
        if (!is_video_id(id)) {
            fprintf(stderr, "tv_game: '%s' is no video id: %d of A-Z a-z 0-9 _ -\n", id, TV_VIDEO_ID_CHARS);
            return -1;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    static Game game; /* static: zero, and off the stack */
    const int parsed = parse_command_line(&game, argc, argv);
    if (parsed <= 0) return parsed == 0 ? 0 : 2;
    if (shipped_runtime_missing(game.shipped)) return 1;
    printf("tv_game: %d TV%s for %.0f s, client library %s\n", game.count, game.count == 1 ? "" : "s",
           game.seconds, tv_version());
    for (int i = 0; i < game.count; ++i)
        game.tvs[i].exit_code = game.tvs[i].end = game.tvs[i].reason_result = -1;

    clean_up_earlier_runs(game.hosts);
    int ready = 1;
    for (int i = 0; i < game.count && ready; ++i) ready = set_up_tv(&game, i);
    if (ready) play(&game);
    stop_all(&game);
    clean_up(&game);

    int result = game.failures == 0 ? 0 : 1;
    for (int i = 0; i < game.count; ++i) {
        const Tv* tv = &game.tvs[i];
        if (tv->frames == 0) {
            fprintf(stderr, "TV %d: showed no frame\n", i);
            result = 1;
        }
        printf(
            "summary tv=%d video=%s frames=%ld run_frames=%ld runs=%d plays=%d exit=%d end=%d reason=%d "
            "text=%s\n",
            i, tv->video, tv->frames, tv->run_frames, tv->runs, tv->plays, tv->exit_code, tv->end,
            tv->reason_result, tv->reason);
    }
    return result;
}
