/* A tiny C99 program against the installed client library: what an integrator writes first. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mirq_tv/client.h"

#if !defined(TV_VERSION_NUMBER) || TV_VERSION_NUMBER < 30000
#error "the version macros are missing"
#endif
#if defined(PTHREAD_MUTEX_INITIALIZER)
#error "the public headers pull in <pthread.h>"
#endif

int main(int argc, char** argv) {
    char block_name[64];
    char mutex_name[64];
    TvSession* session = NULL;
    SharedFrameBlock* block;
    static unsigned char pixels[TV_FRAME_BYTES];
    int32_t frames = -1;
    int changed = -1;
    int events = -1;
    const uint8_t* in_place = NULL;
    char compiled[32];
    char reason[64];
    TvError error;
    int code = 0;
    long i;

    if (argc != 3) {
        fprintf(stderr, "usage: tiny_client VERSION SUFFIX\n");
        return 2;
    }
    /* Many calls in a row: a caller that assumes another calling convention than the library's
     * leaves bytes on the stack at every call and runs out of stack long before the end. */
    for (i = 0; i < 1000000L; ++i) {
        if (tv_state_text((int32_t)(i & 3)) == NULL || tv_error_text((TvError)(i & 7)) == NULL) return 1;
    }
    snprintf(compiled, sizeof compiled, "%d.%d.%d", TV_VERSION_MAJOR, TV_VERSION_MINOR, TV_VERSION_PATCH);
    if (strcmp(tv_version(), argv[1]) != 0 || strcmp(compiled, argv[1]) != 0) {
        fprintf(stderr, "version %s (header %s), expected %s\n", tv_version(), compiled, argv[1]);
        return 1;
    }
    snprintf(block_name, sizeof block_name, "tiny.block.%s", argv[2]);
    snprintf(mutex_name, sizeof mutex_name, "tiny.mutex.%s", argv[2]);
    error = tv_session_create(block_name, mutex_name, &session);
    if (error == TV_OK) error = tv_session_fill_header(session);
    if (error == TV_OK) error = tv_session_request_video(session, "tvSample001", 0, TV_LANG_EN);
    if (error == TV_OK)
        error = tv_session_read_frame(session, 1000, pixels, sizeof pixels, &frames, &changed);
    /* Every call with arguments, so that a caller of another convention would unbalance its stack. */
    if (error == TV_OK && tv_session_wait(session, 20, &events) != TV_ERROR_TIMEOUT)
        error = TV_ERROR_ARGUMENT;
    if (error == TV_OK) error = tv_session_lock_frame(session, 1000, &in_place, &frames, &changed);
    if (error == TV_OK) error = tv_session_unlock_frame(session);
    if (error == TV_OK && tv_session_last_reason(session, reason, sizeof reason) != TV_ERROR_NO_HOST)
        error = TV_ERROR_ARGUMENT;
    if (error == TV_OK && tv_check_names(block_name, block_name) != TV_ERROR_NAME) error = TV_ERROR_ARGUMENT;
    if (error != TV_OK) {
        fprintf(stderr, "%s (OS error %d)\n", tv_error_text(error), tv_last_os_error());
        tv_session_close(session);
        return 1;
    }
    block = tv_session_block(session);
    if (block->magic != TV_BLOCK_MAGIC || block->width != TV_WIDTH || block->nav_seq != 1u || frames != 0 ||
        events != 0 || in_place != block->pixels) {
        fprintf(stderr, "unexpected header\n");
        tv_session_close(session);
        return 1;
    }
    /* The waits on several sessions, the wake and the stop of many: none has a host here. */
    if (tv_wait_sessions(&session, 1, 20, &events) != TV_ERROR_TIMEOUT || tv_session_wake(session) != TV_OK ||
        tv_session_wait(session, 0, &events) != TV_OK || events != TV_EVENT_WAKE ||
        tv_stop_hosts(&session, 1, 0, &code) != TV_OK || code != -1) {
        fprintf(stderr, "the waits answered wrongly (events %d, code %d)\n", events, code);
        tv_session_close(session);
        return 1;
    }
    printf("mirq-tv-client %s: %s, state %s\n", tv_version(), tv_error_text(error),
           tv_state_text(tv_session_state(session)));
    tv_session_close(session);
    tv_session_close(session); /* a second close of the same pointer is harmless */
    return 0;
}
