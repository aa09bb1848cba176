#include "browser/cef_api.h"

#include <cstring>

#include "host/host_globals.h"
#include "platform/platform.h"

namespace {

struct EntryPoint {
    const char* name;
    void* slot;  // address of the CefApi member
};

}  // namespace

bool resolve_cef_api(Library* library, CefApi& api) {
    const EntryPoint entry_points[] = {
        {"cef_request_create", &api.cef_request_create},
        {"cef_execute_process", &api.cef_execute_process},
        {"cef_initialize", &api.cef_initialize},
        {"cef_browser_host_create_browser", &api.cef_browser_host_create_browser},
        {"cef_shutdown", &api.cef_shutdown},
        {"cef_do_message_loop_work", &api.cef_do_message_loop_work},
        {"cef_string_utf16_set", &api.cef_string_utf16_set},
        {"cef_string_utf16_clear", &api.cef_string_utf16_clear},
    };
    for (const EntryPoint& entry : entry_points) {
        void* symbol = platform_library_symbol(library, entry.name);
        if (symbol == nullptr) return false;
        // Every member is a plain function pointer of the same size as the symbol address.
        std::memcpy(entry.slot, &symbol, sizeof symbol);
    }
    return true;
}

cef_string_t to_cef_string(std::u16string_view text) {
    // The set call clears its output first, so the string must start zeroed.
    cef_string_t result = {};
    globals.cef.cef_string_utf16_set(text.data(), text.size(), &result, 1);
    return result;
}

void clear_cef_string(cef_string_t& text) {
    globals.cef.cef_string_utf16_clear(&text);
}
