/* A program of a Visual Studio game, as far as one can be built here: the public headers in
 * MSVC's C mode, MSVC's ABI and name decoration, linked by Microsoft's linker's rules against
 * mirq_tv_client-<major>.lib. It has no C run-time (Debian has none for MSVC): its own entry
 * point, kernel32 through an import library of its own, and no call the compiler would hand to
 * a run-time (no large stack frame, no copy of a large object). It prints what the library says
 * and ends with 0 when every answer was right, 1 otherwise. */
#include "mirq_tv/client.h"
#include "mirq_tv/linux_mutex.h"
#include "mirq_tv/protocol.h"

#if !defined(_MSC_VER) || !defined(_M_IX86)
#error "built as a 32-bit MSVC program only"
#endif
#ifndef TV_EXPECTED_VERSION
#error "TV_EXPECTED_VERSION (the release, as text) is not given"
#endif

/* kernel32's calls, and the entry point, which the linker is told, unmangled also in C++. */
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long bytes,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
__declspec(noreturn) void __cdecl msvc_client_start(void);
#ifdef __cplusplus
}
#endif

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static void __cdecl write_text(const char* text) {
    unsigned long bytes = 0;
    unsigned long written = 0;
    while (text[bytes] != '\0') ++bytes;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, bytes, &written, 0);
}

static int __cdecl same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static __declspec(noreturn) void __cdecl fail(const char* what, const char* why) {
    write_text("msvc_client: ");
    write_text(what);
    write_text(": ");
    write_text(why);
    write_text("\n");
    ExitProcess(1);
}

/* The entry point: the loader calls it, and it never returns. __cdecl, whatever the project's
 * default convention is (/Gd or /Gz). */
void __cdecl msvc_client_start(void) {
    char block_name[TV_NAME_BYTES];
    char mutex_name[TV_NAME_BYTES];
    TvSession* session = 0;
    SharedFrameBlock* block;
    TvError error;
    long i;

    /* Many calls with arguments in a row: a caller that cleaned the stack by another convention
     * than the library's would leave it unbalanced long before the end. */
    for (i = 0; i < 100000L; ++i) {
        if (tv_error_text((TvError)(i & 31)) == 0 || tv_state_text((int32_t)(i & 7)) == 0 ||
            tv_check_names("msvc.block", "msvc.lock") != TV_OK)
            fail("the texts and name checks", "a wrong answer");
    }
    if (!same_text(tv_version(), TV_EXPECTED_VERSION)) fail("tv_version()", "not " TV_EXPECTED_VERSION);

    /* The block is shared with a DLL that another compiler built: its layout must be the same. */
    error = tv_make_names("msvc", block_name, mutex_name, sizeof block_name);
    if (error != TV_OK) fail("tv_make_names", tv_error_text(error));
    error = tv_session_create(block_name, mutex_name, &session);
    if (error != TV_OK) fail("tv_session_create", tv_error_text(error));
    error = tv_session_fill_header(session);
    if (error == TV_OK) error = tv_session_request_video(session, "msvcSample1", 7u, TV_LANG_RO);
    if (error != TV_OK) fail("filling the header", tv_error_text(error));
    block = tv_session_block(session);
    if (block->magic != TV_BLOCK_MAGIC || block->width != TV_WIDTH || block->height != TV_HEIGHT ||
        block->nav_seq != 1u || block->start != 7u || block->lang != TV_LANG_RO || block->video[0] != 'm' ||
        tv_session_block_bytes(session) < TV_BLOCK_SIZE)
        fail("the header the library wrote", "other values than were asked for");
    tv_session_close(session);

    write_text(tv_version());
    write_text("\n");
    ExitProcess(0);
}
