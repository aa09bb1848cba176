// CEF's UTF-16 string functions, and the conversions the runtime uses between Chromium's
// UTF-8 and CEF's UTF-16.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cef_glue.h"
#include "runtime_settings.h"

namespace {

void free_runtime_string(char16_t* str) {
    std::free(str);
}

// Expects a code point up to 0x10FFFF that is not a surrogate; to_utf8 ensures both. For example,
// 0xE9 takes the two-byte branch and becomes 0xC3 0xA9.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

std::string to_utf8(const cef_string_t* text) {
    std::string out;
    if (text == nullptr || text->str == nullptr) return out;
    for (size_t i = 0; i < text->length; ++i) {
        uint32_t code = text->str[i];
        // A high surrogate joins with the low one after it: 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The length check comes before the read of the next unit, so a high
        // surrogate at the end counts as unpaired and becomes 0xFFFD below.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text->length && text->str[i + 1] >= 0xDC00 &&
            text->str[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text->str[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        append_utf8(out, code);
    }
    return out;
}

std::u16string utf8_to_u16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07;
            extra = 3;
        }
        // Stray continuation bytes and bytes from 0xF8 up leave extra at 0, so they are invalid
        // and each turns into one 0xFFFD.
        bool valid = c < 0x80 || extra > 0;
        for (size_t k = 1; valid && k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                valid = false;
                // Skips only the continuation bytes that were good, so the byte that broke the
                // sequence is decoded afresh: 0xE2 0x82 0x41 gives one 0xFFFD and then "A".
                extra = k - 1;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!valid || code > 0x10FFFF) code = 0xFFFD;
        i += 1 + extra;
        if (code >= 0x10000) {
            // Splits the code into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D
            // and 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

cef_string_userfree_t make_userfree(const std::string& text) {
    // Zeroed memory matters: cef_string_utf16_set clears its output first and would otherwise call
    // a garbage destructor.
    auto* string = static_cast<cef_string_utf16_t*>(std::calloc(1, sizeof(cef_string_utf16_t)));
    if (string == nullptr) return nullptr;
    const std::u16string wide = utf8_to_u16(text);
    cef_string_utf16_set(wide.data(), wide.size(), string, 1);
    return string;
}

[[noreturn]] void unsupported_member(const char* type_name, size_t member_number) {
    // The message goes out before the abort, so the member's number, counted from 1, is reported
    // before the process ends.
    runtime_complain("the host called %s member #%zu, which this runtime does not implement", type_name,
                     member_number);
    std::abort();
}

extern "C" {

// The output must be zeroed or hold a valid string, as its old contents are released first. For
// the same reason src must not point into the buffer that output owns. If allocation fails, the
// result is 0 and output stays empty.
int cef_string_utf16_set(const char16_t* src, size_t src_len, cef_string_utf16_t* output, int copy) {
    if (output == nullptr) return 0;
    cef_string_utf16_clear(output);
    if (src == nullptr || src_len == 0) {
        // An empty string still gets a valid, terminated buffer when it is copied.
        if (!copy) return 1;
        src_len = 0;
    }
    if (copy) {
        auto* buffer = static_cast<char16_t*>(std::malloc((src_len + 1) * sizeof(char16_t)));
        if (buffer == nullptr) return 0;
        if (src_len > 0) std::memcpy(buffer, src, src_len * sizeof(char16_t));
        buffer[src_len] = 0;
        output->str = buffer;
        output->length = src_len;
        output->dtor = &free_runtime_string;
    } else {
        // Without copying, output merely borrows src: the null destructor keeps a later clear from
        // freeing it, and the caller must keep the text alive.
        output->str = const_cast<char16_t*>(src);
        output->length = src_len;
        output->dtor = nullptr;
    }
    return 1;
}

// Resetting all the fields makes a second clear harmless. Borrowed text has no destructor and is
// only forgotten.
void cef_string_utf16_clear(cef_string_utf16_t* str) {
    if (str == nullptr) return;
    if (str->dtor != nullptr && str->str != nullptr) str->dtor(str->str);
    str->str = nullptr;
    str->length = 0;
    str->dtor = nullptr;
}

// Releases the text before the structure that points to it. The structure itself must come from
// the malloc family, as in make_userfree.
void cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str) {
    if (str == nullptr) return;
    cef_string_utf16_clear(str);
    std::free(str);
}

}  // extern "C"
