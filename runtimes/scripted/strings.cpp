// The runtime's string functions, exported as the runtime's own, and the strings it hands out.
#include <cstdlib>

#include "runtime.h"

// Implements string set, clear and free on raw memory, reaching the fields through the offsets in
// abi::string. A string owns its text when its dtor field is set, and clear_string is the one
// place that calls it. The two counters are separate: one follows copies made by
// cef_string_utf16_set, the other strings from make_userfree_string until they are freed.
long g_strings_held = 0;
long g_userfree_held = 0;

static void string_dtor(char16_t* str) {  // plain C convention, as the sheet gives dtor
    std::free(str);
    --g_strings_held;
}

// Leaves g_strings_held alone, because these strings are counted in g_userfree_held.
static void userfree_text_dtor(char16_t* str) {
    std::free(str);
}

// Text without a dtor is borrowed and is not freed. Zeroing the structure makes a second clear
// harmless.
static void clear_string(void* s) {
    uintptr_t str = read_ptr(s, abi::string::str);
    uintptr_t dtor = read_ptr(s, abi::string::dtor);
    if (str != 0 && dtor != 0) reinterpret_cast<void (*)(char16_t*)>(dtor)(reinterpret_cast<char16_t*>(str));
    std::memset(s, 0, abi::string::SIZE);
}

TV_EXPORT int cef_string_utf16_set(const char16_t* src, size_t src_len, void* output, int copy) {
    if (output == nullptr) {
        journal("abi_error", {"cef_string_utf16_set without output"});
        return 0;
    }
    // Releases the previous value, so `output` must be zeroed or hold a valid string.
    clear_string(output);
    std::string text = src != nullptr ? utf16_to_utf8_lossy(src, src_len) : std::string();
    if (copy) {
        // A null or empty source leaves the output all zero and uncounted.
        if (src != nullptr && src_len > 0) {
            auto* str = static_cast<char16_t*>(std::malloc((src_len + 1) * sizeof(char16_t)));
            std::memcpy(str, src, src_len * sizeof(char16_t));
            str[src_len] = 0;
            ++g_strings_held;
            write_ptr(output, abi::string::str, reinterpret_cast<uintptr_t>(str));
            std::memcpy(static_cast<unsigned char*>(output) + abi::string::length, &src_len, sizeof src_len);
            write_ptr(output, abi::string::dtor, reinterpret_cast<uintptr_t>(&string_dtor));
        }
    } else {
        // No dtor is set, so `src` must outlive the string.
        write_ptr(output, abi::string::str, reinterpret_cast<uintptr_t>(src));
        std::memcpy(static_cast<unsigned char*>(output) + abi::string::length, &src_len, sizeof src_len);
    }
    journal("string_set", {jnum(copy), jnum(g_strings_held), text});
    return 1;
}

TV_EXPORT void cef_string_utf16_clear(void* str) {
    if (str == nullptr) {
        journal("abi_error", {"cef_string_utf16_clear without string"});
        return;
    }
    // Text and ownership are read first, since clearing wipes both.
    std::string text = utf16_to_utf8_lossy(read_cef_string(str, 0));
    bool frees = read_ptr(str, abi::string::str) != 0 && read_ptr(str, abi::string::dtor) != 0;
    clear_string(str);
    journal("string_clear", {jnum(frees ? 1 : 0), jnum(g_strings_held), text});
}

void* make_userfree_string(const std::u16string& text) {
    void* s = std::calloc(1, abi::string::SIZE);
    auto* str = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    std::memcpy(str, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    size_t length = text.size();
    write_ptr(s, abi::string::str, reinterpret_cast<uintptr_t>(str));
    std::memcpy(static_cast<unsigned char*>(s) + abi::string::length, &length, sizeof length);
    write_ptr(s, abi::string::dtor, reinterpret_cast<uintptr_t>(&userfree_text_dtor));
    ++g_userfree_held;
    return s;
}

TV_EXPORT void cef_string_userfree_utf16_free(void* str) {
    if (str == nullptr) return;
    // Text and structure are separate allocations: the text goes first, while its pointer is still
    // readable.
    clear_string(str);
    std::free(str);
    --g_userfree_held;
    journal("string_userfree_free", {jnum(g_userfree_held)});
}
