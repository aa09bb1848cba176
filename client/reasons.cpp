// The page's reason for a host's last failure, from the host's log.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "client_internal.h"

namespace {

constexpr const char* TV_PAGE_ERROR = "MIRQTV_ERROR:";
constexpr const char* TV_LOAD_FAILED_TEXT = "the page could not be loaded";
constexpr const char* TV_HTTP_ERROR = "main frame answered HTTP ";

// The reason the host's log gives for the last failure since `offset`: the page's own error,
// or a failed load; a navigation after it clears it.
TvError read_last_reason(const std::u16string& log_path, uint64_t offset, std::string& reason) {
    reason.clear();
    std::error_code failed;
    const std::filesystem::path path(log_path);
    if (!std::filesystem::exists(path, failed)) return TV_OK;
    std::ifstream log(path, std::ios::binary);
    if (!log) return client_fail(TV_ERROR_NO_LOG, true);
    log.seekg(static_cast<std::streamoff>(offset));
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "<tick> <message>"
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string message = line.substr(space + 1);
        if (message.rfind(TV_PAGE_ERROR, 0) == 0) {
            reason = message.substr(std::strlen(TV_PAGE_ERROR));
            if (reason.empty()) reason = "the page reported an error without a reason";
        } else if (message == "frame load failed") {
            reason = TV_LOAD_FAILED_TEXT;
        } else if (message.rfind(TV_HTTP_ERROR, 0) == 0) {
            reason = "the page's server answered HTTP " + message.substr(std::strlen(TV_HTTP_ERROR));
        } else if (message == "navigate requested") {
            reason.clear();
        }
    }
    return TV_OK;
}

}  // namespace

extern "C" {

TvError TV_CALL tv_session_last_reason(TvSession* session, char* text, size_t text_bytes) {
    if (session == nullptr || text == nullptr || text_bytes == 0)
        return client_fail(TV_ERROR_ARGUMENT, false);
    text[0] = '\0';
    if (session->host == nullptr) return client_fail(TV_ERROR_NO_HOST, false);
    return client_guarded([&] {
        std::string reason;
        const TvError read = read_last_reason(session->log_path, session->log_start, reason);
        if (read != TV_OK) return read;
        const size_t n = std::min(reason.size(), text_bytes - 1);
        std::memcpy(text, reason.data(), n);
        text[n] = '\0';
        return client_ok();
    });
}

}  // extern "C"
