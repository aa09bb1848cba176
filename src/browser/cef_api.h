// The browser runtime's entry points as the host resolves them, and the rule for the strings
// the host hands to the runtime: every one is made with copying and released right after
// the call that used it.
#pragma once

#include <string_view>

#include "browser/cef_capi.h"

struct Library;

struct CefApi {
    cef_request_create_fn cef_request_create;  // required like the others, never called
    cef_execute_process_fn cef_execute_process;
    cef_initialize_fn cef_initialize;
    cef_browser_host_create_browser_fn cef_browser_host_create_browser;
    cef_shutdown_fn cef_shutdown;
    cef_do_message_loop_work_fn cef_do_message_loop_work;
    cef_string_utf16_set_fn cef_string_utf16_set;
    cef_string_utf16_clear_fn cef_string_utf16_clear;
};

// Looks the eight entry points up in their fixed order. Returns false at the first missing
// one; the names after it are not looked up.
bool resolve_cef_api(Library* library, CefApi& api);

// A runtime string holding a copy of `text`. The caller clears it with clear_cef_string as
// soon as the call that used it has returned.
cef_string_t to_cef_string(std::u16string_view text);
void clear_cef_string(cef_string_t& text);

// Drops the one reference that an object returned by, or passed in from, the runtime carries.
template <class T>
inline void release_ref(T* object) {
    if (object != nullptr && object->base.release != nullptr) object->base.release(&object->base);
}
