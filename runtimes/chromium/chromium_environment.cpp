/*
 * Copies a null-terminated list of entries into owned strings, in order, and shortens a TMPDIR
 * that is too long; a null list gives an empty result.
 */
#include "chromium_environment.h"

#include <cstring>

namespace {

constexpr size_t TV_SOCKET_PATH_MOST = 107;  // sockaddr_un's sun_path, its terminator aside
constexpr const char TV_SINGLETON_TAIL[] = "/org.chromium.Chromium.XXXXXX/SingletonSocket";
constexpr const char TV_TEMP_VARIABLE[] = "TMPDIR=";

}  // namespace

std::vector<std::string> chromium_environment(const char* const* environment) {
    std::vector<std::string> out;
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text = *entry;
        // The tail is 45 bytes: a 62-byte value makes 107 and stays, a 63-byte one makes 108 and
        // is replaced.
        if (text.compare(0, sizeof TV_TEMP_VARIABLE - 1, TV_TEMP_VARIABLE) == 0 &&
            text.size() - (sizeof TV_TEMP_VARIABLE - 1) + (sizeof TV_SINGLETON_TAIL - 1) >
                TV_SOCKET_PATH_MOST)
            text = std::string(TV_TEMP_VARIABLE) + "/tmp";
        out.push_back(std::move(text));
    }
    return out;
}
