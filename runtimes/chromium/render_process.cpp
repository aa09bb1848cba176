/*
 * Translates Chromium's word for how a renderer died into CEF's status and passes it to the host's
 * request handler, if the client offers one. The names must match exactly.
 */
#include "render_process.h"

#include "runtime.h"

cef_termination_status_t termination_status_from_name(const std::string& name) {
    // Chromium's names for its termination statuses; "oom killed" is the kernel's OOM killer.
    if (name == "killed") return TS_PROCESS_WAS_KILLED;
    if (name == "crashed") return TS_PROCESS_CRASHED;
    if (name == "oom" || name == "oom killed") return TS_PROCESS_OOM;
    if (name == "launch failed") return TS_LAUNCH_FAILED;
    if (name == "integrity failure") return TS_INTEGRITY_FAILURE;
    // Also the answer for a name of the runtime's own, such as the "browser process gone" it
    // reports when Chromium itself is lost.
    return TS_ABNORMAL_TERMINATION;
}

void report_render_process_gone(const std::string& status_name, int error_code) {
    const cef_termination_status_t status = termination_status_from_name(status_name);
    trace_line("render process gone: %s (%d), error %d", status_name.c_str(), static_cast<int>(status),
               error_code);
    // Both steps are optional for a host: the client may have no request handler, and the handler
    // may lack this callback.
    cef_client_t* client = runtime().client;
    cef_request_handler_t* handler = client_has(client, &cef_client_t::get_request_handler)
                                         ? client->get_request_handler(client)
                                         : nullptr;
    if (client_has(handler, &cef_request_handler_t::on_render_process_terminated)) {
        CefText text(status_name);
        handler->on_render_process_terminated(handler, runtime_browser_ref(), status, error_code, text.get());
    }
    client_release(handler);
}
