// Chromium reports a failed load by the error's name ("net::ERR_NAME_NOT_RESOLVED"); the host
// expects the number that CEF's cef_errorcode_t gives that name.
#pragma once

#include <string>

// The error code for `error_text` (with or without the "net::" prefix); ERR_FAILED (-2)
// for a name the table does not know.
int net_error_code(const std::string& error_text);
