// The journal, text conversion and the runtime's own strings.
#include <chrono>
#include <set>
#include <utility>

#include "runtime.h"
#include "runtime_os.h"

static const char* const TV_JOURNAL_NAME = "journal.txt";

std::string utf16_to_utf8_lossy(const char16_t* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utf16_to_utf8_lossy(const std::u16string& text) {
    return utf16_to_utf8_lossy(text.data(), text.size());
}

std::u16string utf8_to_utf16_simple(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        }
        ++i;
        for (size_t k = 0; k < extra; ++k, ++i) {
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    return out;
}

uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string jnum(long long value) {
    return std::to_string(value);
}

std::string jhex(uintptr_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + out;
}

static void append_escaped(std::string& line, const std::string& field) {
    static const char digits[] = "0123456789abcdef";
    for (char ch : field) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            line += "\\x";
            line += digits[c >> 4];
            line += digits[c & 0xF];
        } else {
            line += ch;
        }
    }
}

void journal(const char* event, const std::vector<std::string>& fields) {
    std::string line = std::to_string(now_ms());
    line += '\t';
    line += std::to_string(os_process_id());
    line += '\t';
    line += event;
    for (const std::string& field : fields) {
        line += '\t';
        append_escaped(line, field);
    }
    line += '\n';
    os_append_beside(TV_JOURNAL_NAME, line);
}

std::u16string read_cef_string(const void* base, size_t offset) {
    const unsigned char* s = static_cast<const unsigned char*>(base) + offset;
    uintptr_t str = read_ptr(s, abi::string::str);
    size_t length = read_size(s, abi::string::length);
    if (str == 0 || length == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(str), length);
}

void note_host_object(const char* kind, const void* object) {
    static std::set<std::pair<std::string, const void*>> seen;
    if (object == nullptr) return;
    if (!seen.insert({kind, object}).second) return;
    journal("object", {kind, jnum(static_cast<long long>(read_size(object, abi::base::size)))});
}

void release_host_object(void* object) {
    using Release = int(TV_CB*)(void*);
    if (auto release = host_slot<Release>(object, abi::base::release)) release(object);
}

ArgString::ArgString(std::u16string value) : text(std::move(value)) {
    write_ptr(mem, abi::string::str, reinterpret_cast<uintptr_t>(text.c_str()));
    size_t length = text.size();
    std::memcpy(mem + abi::string::length, &length, sizeof length);
}
