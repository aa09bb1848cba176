// The entry points a host finds in libcef.so, with the checks CEF makes on their arguments.
#include <cstdlib>

#include "runtime.h"

namespace {

// A minimal request object, for hosts that create one; it keeps its URL and method.
struct Request {
    // Must stay the first member: request_of and request_release cast the CEF object's pointer
    // straight to Request.
    Counted<cef_request_t> counted;
    std::string url;
    std::string method = "GET";
};

Request* request_of(cef_request_t* self) {
    return reinterpret_cast<Request*>(self);
}

int CEF_CALLBACK request_release(cef_base_ref_counted_t* self) {
    Request* request = reinterpret_cast<Request*>(self);
    // fetch_sub returns the count before the decrement. From 2, the first release sees 2 and
    // returns 0; the next sees 1, deletes the request and returns 1.
    if (request->counted.refs.fetch_sub(1) != 1) return 0;
    delete request;
    return 1;
}

int CEF_CALLBACK request_is_read_only(cef_request_t*) {
    return 0;
}
cef_string_userfree_t CEF_CALLBACK request_get_url(cef_request_t* self) {
    return make_userfree(request_of(self)->url);
}
void CEF_CALLBACK request_set_url(cef_request_t* self, const cef_string_t* url) {
    request_of(self)->url = to_utf8(url);
}

cef_string_userfree_t CEF_CALLBACK request_get_method(cef_request_t* self) {
    return make_userfree(request_of(self)->method);
}

void CEF_CALLBACK request_set_method(cef_request_t* self, const cef_string_t* method) {
    request_of(self)->method = to_utf8(method);
}

}  // namespace

extern "C" {

int cef_execute_process(const cef_main_args_t*, cef_app_t*, void*) {
    // Chromium starts its own sub-processes: this process is always the browser process.
    return -1;
}

int cef_initialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* application,
                   void*) {
    // The size field must match this build's structure exactly, which turns away a host compiled
    // against another layout before any other field is read.
    if (args == nullptr || settings == nullptr || settings->size != sizeof(cef_settings_t)) return 0;
    // Initializing again while the runtime is up is refused and leaves it untouched.
    if (runtime().initialized) return 0;
    runtime_objects_init();
    return runtime_start(args, settings, application) ? 1 : 0;
}

int cef_browser_host_create_browser(const cef_window_info_t* windowInfo, cef_client_t* client,
                                    const cef_string_t* url, const cef_browser_settings_t* settings,
                                    cef_dictionary_value_t*, cef_request_context_t*) {
    // The reference handed over with the client is the runtime's now; on failure it drops
    // it again. Every browser uses the global request context.
    bool ok = windowInfo != nullptr && settings != nullptr &&
              settings->size == sizeof(cef_browser_settings_t) && runtime().initialized;
    if (ok && windowInfo->windowless_rendering_enabled) {
        // Only checks that the client can supply a render handler. The getter hands over a
        // reference, so it is released straight away.
        cef_render_handler_t* handler = client_has(client, &cef_client_t::get_render_handler)
                                            ? client->get_render_handler(client)
                                            : nullptr;
        ok = handler != nullptr;
        client_release(handler);
    }
    // Tested after the other checks, so the complaint appears only when windowed mode is the
    // reason for refusal.
    if (ok && !windowInfo->windowless_rendering_enabled) {
        runtime_complain("only windowless browsers are supported");
        ok = false;
    }
    if (ok) ok = runtime_create_browser(windowInfo, client, to_utf8(url), settings);
    // The single place where a failed call gives up the client's reference. It also covers a false
    // result from runtime_create_browser, which therefore must not release the client itself in
    // that case.
    if (!ok) client_release(client);
    return ok ? 1 : 0;
}

void cef_shutdown() {
    runtime_stop();
}

void cef_do_message_loop_work() {
    runtime_pump();
}

int cef_get_exit_code() {
    return 0;
}

// The strings are literals that the caller must not free; an entry other than 0, 1 or 2 gives
// null.
const char* cef_api_hash(int entry) {
    switch (entry) {
        case 0:
            return "fab73fe3fddb82c0f75a404fb464935592880803";
        case 1:
            return "3e3393f10c4b95f7516521c8643b9a735fd0c3f3";
        case 2:
            return "4fade53b950c";
        default:
            return nullptr;
    }
}

cef_request_t* cef_request_create() {
    auto* request = new Request;
    counted_init_base(request->counted);
    // Set after counted_init_base so that this release stays in the table; it is the one that
    // deletes the whole Request, with its strings.
    request->counted.object.base.release = &request_release;
    cef_request_t& object = request->counted.object;
    object.is_read_only = &request_is_read_only;
    object.get_url = &request_get_url;
    object.set_url = &request_set_url;
    object.get_method = &request_get_method;
    object.set_method = &request_set_method;
    trap_unfilled_members<TV_KIND_REQUEST>(object);
    return &object;
}

}  // extern "C"
