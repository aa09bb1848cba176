/*
 * Turns the name of a Chromium network error into the number the host expects. The lookup drops an
 * optional prefix and compares the rest with a fixed table, entry by entry, and the first exact
 * match decides. A name without an entry is traced and becomes the general failure, so callers
 * always get a code they can pass on.
 */
#include "net_errors.h"

#include <cstring>

#include "runtime_settings.h"

namespace {

struct NetError {
    const char* name;
    int code;
};

// Chromium's numbering, which CEF's error enum follows name for name.
const NetError TV_NET_ERRORS[] = {
    {"ERR_FAILED", -2},
    {"ERR_ABORTED", -3},
    {"ERR_INVALID_ARGUMENT", -4},
    {"ERR_FILE_NOT_FOUND", -6},
    {"ERR_TIMED_OUT", -7},
    {"ERR_ACCESS_DENIED", -10},
    {"ERR_BLOCKED_BY_CLIENT", -20},
    {"ERR_NETWORK_CHANGED", -21},
    {"ERR_BLOCKED_BY_RESPONSE", -27},
    {"ERR_CONNECTION_CLOSED", -100},
    {"ERR_CONNECTION_RESET", -101},
    {"ERR_CONNECTION_REFUSED", -102},
    {"ERR_CONNECTION_ABORTED", -103},
    {"ERR_CONNECTION_FAILED", -104},
    {"ERR_NAME_NOT_RESOLVED", -105},
    {"ERR_INTERNET_DISCONNECTED", -106},
    {"ERR_SSL_PROTOCOL_ERROR", -107},
    {"ERR_ADDRESS_UNREACHABLE", -109},
    {"ERR_SSL_VERSION_OR_CIPHER_MISMATCH", -113},
    {"ERR_CONNECTION_TIMED_OUT", -118},
    {"ERR_NAME_RESOLUTION_FAILED", -137},
    {"ERR_CERT_COMMON_NAME_INVALID", -200},
    {"ERR_CERT_DATE_INVALID", -201},
    {"ERR_CERT_AUTHORITY_INVALID", -202},
    {"ERR_CERT_REVOKED", -206},
    {"ERR_CERT_INVALID", -207},
    {"ERR_INVALID_URL", -300},
    {"ERR_DISALLOWED_URL_SCHEME", -301},
    {"ERR_UNKNOWN_URL_SCHEME", -302},
    {"ERR_TOO_MANY_REDIRECTS", -310},
    {"ERR_UNSAFE_REDIRECT", -311},
    {"ERR_UNSAFE_PORT", -312},
    {"ERR_INVALID_RESPONSE", -320},
    {"ERR_EMPTY_RESPONSE", -324},
    {"ERR_CONTENT_DECODING_FAILED", -330},
    {"ERR_INSECURE_RESPONSE", -501},
};

}  // namespace

int net_error_code(const std::string& error_text) {
    const char* name = error_text.c_str();
    // "net::ERR_TIMED_OUT" is compared as "ERR_TIMED_OUT" and gives -7. The comparison is exact,
    // so a name with trailing text falls through to -2.
    if (std::strncmp(name, "net::", 5) == 0) name += 5;
    for (const NetError& error : TV_NET_ERRORS) {
        if (std::strcmp(error.name, name) == 0) return error.code;
    }
    trace_line("net error %s is not in the table: reported as ERR_FAILED", error_text.c_str());
    return -2;
}
