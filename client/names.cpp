// The name rule for blocks and mutexes, the same on both targets, and the removal of names that
// a crashed client left.
#include <cstring>

#include "client_internal.h"
#include "platform/utf.h"

namespace {

// Decodes one code point of UTF-8 at `text[i]`, advancing `i`; false for anything that is not
// the shortest form of a scalar value.
bool next_code_point(const char* text, size_t length, size_t& i, char32_t& c) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        c = lead & 0x1Fu;
        more = 1;
        least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        c = lead & 0x0Fu;
        more = 2;
        least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        c = lead & 0x07u;
        more = 3;
        least = 0x10000;
    } else {
        return false;
    }
    if (length - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        c = (c << 6) | (next & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    i += more + 1;
    return true;
}

// Controls and the invisible format characters that would let a name look like another one.
bool control_or_format(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF0 && c <= 0xFFFF);
}

// The length of the namespace that `name` starts with, 0 for none.
size_t namespace_length(const char* name) {
    for (const char* prefix : {TV_WINDOWS_LOCAL_PREFIX, TV_WINDOWS_GLOBAL_PREFIX}) {
        const size_t n = std::strlen(prefix);
        if (std::strncmp(name, prefix, n) == 0) return n;
    }
    return 0;
}

bool name_keeps_rule(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || length > TV_NAME_MAX_BYTES) return false;
    const size_t rest = namespace_length(name);
    const char* own = name + rest;
    if (own[0] == '\0' || std::strcmp(own, ".") == 0 || std::strcmp(own, "..") == 0) return false;
    for (size_t i = 0; i < rest;) {
        char32_t c = 0;
        if (!next_code_point(name, length, i, c)) return false;
    }
    for (size_t i = rest; i < length;) {
        char32_t c = 0;
        if (!next_code_point(name, length, i, c)) return false;
        if (c == '/' || c == '\\' || control_or_format(c)) return false;
    }
    return true;
}

// The name as Windows resolves it in the session's namespace: "Local\x" and "x" are one.
const char* without_local(const char* name) {
    const size_t n = std::strlen(TV_WINDOWS_LOCAL_PREFIX);
    return std::strncmp(name, TV_WINDOWS_LOCAL_PREFIX, n) == 0 ? name + n : name;
}

bool pair_keeps_rule(const char* mapping_name, const char* mutex_name) {
    if (std::strcmp(without_local(mapping_name), without_local(mutex_name)) == 0) return false;
    // On Linux the block "/tvmutex.x" would be the mutex object of the names' mutex "x".
    const char* linux_mutex = TV_LINUX_MUTEX_PREFIX + 1;
    const size_t n = std::strlen(linux_mutex);
    return !(std::strncmp(mapping_name, linux_mutex, n) == 0 &&
             std::strcmp(mapping_name + n, mutex_name) == 0);
}

}  // namespace

extern "C" {

TvError TV_CALL tv_check_name(const char* name) {
    if (name == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    return name_keeps_rule(name) ? client_ok() : client_fail(TV_ERROR_NAME, false);
}

TvError TV_CALL tv_check_names(const char* mapping_name, const char* mutex_name) {
    if (mapping_name == nullptr || mutex_name == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    if (!name_keeps_rule(mapping_name) || !name_keeps_rule(mutex_name) ||
        !pair_keeps_rule(mapping_name, mutex_name))
        return client_fail(TV_ERROR_NAME, false);
    return client_ok();
}

TvError TV_CALL tv_remove_names(const char* mapping_name, const char* mutex_name) {
    const TvError names = tv_check_names(mapping_name, mutex_name);
    if (names != TV_OK) return names;
    return client_guarded([&] {
        platform_mapping_remove_name(utf8_to_utf16(mapping_name));
        platform_mutex_remove_name(utf8_to_utf16(mutex_name));
        return client_ok();
    });
}

}  // extern "C"
