// The page's render process dying, as Chromium reports it, and as the host hears of it
// through its client's request handler.
#pragma once

#include <string>

#include "cef_glue.h"

// CEF's termination status for the name Chromium gives it in Target.targetCrashed
// ("crashed", "oom", "killed", ...); a name CEF has no status for is an abnormal termination.
cef_termination_status_t termination_status_from_name(const std::string& name);

// Calls the request handler's on_render_process_terminated, where the client has it.
void report_render_process_gone(const std::string& status_name, int error_code);
