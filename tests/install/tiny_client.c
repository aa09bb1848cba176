/* A tiny C99 program against the installed client library: what an integrator writes first. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mirq_tv/client.h"

int main(int argc, char** argv) {
    char block_name[64];
    char mutex_name[64];
    TvSession* session = NULL;
    SharedFrameBlock* block;
    static unsigned char pixels[TV_FRAME_BYTES];
    int32_t frames = -1;
    int changed = -1;
    TvError error;

    if (argc != 3) {
        fprintf(stderr, "usage: tiny_client VERSION SUFFIX\n");
        return 2;
    }
    if (strcmp(tv_version(), argv[1]) != 0) {
        fprintf(stderr, "version %s, expected %s\n", tv_version(), argv[1]);
        return 1;
    }
    snprintf(block_name, sizeof block_name, "tiny.block.%s", argv[2]);
    snprintf(mutex_name, sizeof mutex_name, "tiny.mutex.%s", argv[2]);
    error = tv_session_create(block_name, mutex_name, 0, &session);
    if (error == TV_OK) error = tv_session_fill_header(session);
    if (error == TV_OK) error = tv_session_request_video(session, "dQw4w9WgXcQ", 0, 0);
    if (error == TV_OK) error = tv_session_read_frame(session, 1000, pixels, sizeof pixels, &frames, &changed);
    if (error != TV_OK) {
        fprintf(stderr, "%s (OS error %d)\n", tv_error_text(error), tv_last_os_error());
        tv_session_close(session);
        return 1;
    }
    block = tv_session_block(session);
    if (block->magic != TV_BLOCK_MAGIC || block->width != TV_WIDTH || block->nav_seq != 1u || frames != 0) {
        fprintf(stderr, "unexpected header\n");
        tv_session_close(session);
        return 1;
    }
    printf("mirq-tv-client %s: %s, state %s\n", tv_version(), tv_error_text(error),
           tv_state_text(tv_session_state(session)));
    tv_session_close(session);
    return 0;
}
