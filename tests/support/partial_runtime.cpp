// A runtime library that lacks one of the host's eight entry points (TV_PARTIAL_WITHOUT names
// its index in the host's list). The others exist only to be found: calling any of them ends
// the process at once, so a host that calls anything before it refuses the library shows.
#include <cstdlib>

#if defined(_WIN32)
#define TV_PARTIAL_EXPORT extern "C" __declspec(dllexport)
#else
#define TV_PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define TV_PARTIAL_ENTRY(index, name) \
    TV_PARTIAL_EXPORT void name() {   \
        std::abort();                 \
    }

#if TV_PARTIAL_WITHOUT != 0
TV_PARTIAL_ENTRY(0, cef_request_create)
#endif
#if TV_PARTIAL_WITHOUT != 1
TV_PARTIAL_ENTRY(1, cef_execute_process)
#endif
#if TV_PARTIAL_WITHOUT != 2
TV_PARTIAL_ENTRY(2, cef_initialize)
#endif
#if TV_PARTIAL_WITHOUT != 3
TV_PARTIAL_ENTRY(3, cef_browser_host_create_browser)
#endif
#if TV_PARTIAL_WITHOUT != 4
TV_PARTIAL_ENTRY(4, cef_shutdown)
#endif
#if TV_PARTIAL_WITHOUT != 5
TV_PARTIAL_ENTRY(5, cef_do_message_loop_work)
#endif
#if TV_PARTIAL_WITHOUT != 6
TV_PARTIAL_ENTRY(6, cef_string_utf16_set)
#endif
#if TV_PARTIAL_WITHOUT != 7
TV_PARTIAL_ENTRY(7, cef_string_utf16_clear)
#endif
