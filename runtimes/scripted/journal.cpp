// The journal, text conversion and the runtime's own strings.
#include <chrono>
#include <set>
#include <utility>

#include "platform/utf.h"
#include "runtime.h"
#include "runtime_os.h"

static const char* const TV_JOURNAL_NAME = "journal.txt";

// The same lossy conversions as the host's own (unpaired surrogates and bad bytes become U+FFFD).
std::string utf16_to_utf8_lossy(const char16_t* text, size_t length) {
    // The view carries an explicit length, so the text needs no terminating zero.
    return utf16_to_utf8(std::u16string_view(text, length));
}

std::string utf16_to_utf8_lossy(const std::u16string& text) {
    return utf16_to_utf8(text);
}

std::u16string utf8_to_utf16_simple(const std::string& text) {
    return utf8_to_utf16(text);
}

// Read from the steady clock: it does not jump with the system time, so differences are meaningful
// but the value is no calendar date.
uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t now_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string jnum(long long value) {
    return std::to_string(value);
}

// Takes the lowest four bits first and puts each digit in front: 0x1F gives "f", then "1f", then
// "0x1f". The do loop runs once even for zero, giving "0x0".
std::string jhex(uintptr_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + out;
}

// Keeps a record on one line with tabs only between fields. The backslash is escaped too, so an
// original "\t" text and a real tab stay distinct.
static void append_escaped(std::string& line, const std::string& field) {
    static const char digits[] = "0123456789abcdef";
    for (char ch : field) {
        // Where char is signed, UTF-8 bytes above 0x7F would be negative and be taken for control
        // characters below.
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
            // Two hex digits, so byte 0x1B becomes \x1b.
            line += "\\x";
            line += digits[c >> 4];
            line += digits[c & 0xF];
        } else {
            line += ch;
        }
    }
}

void journal(const char* event, const std::vector<std::string>& fields) {
    std::string line = std::to_string(scenario().journal_us ? now_us() : now_ms());
    line += '\t';
    line += std::to_string(os_process_id());
    line += '\t';
    // The event is not escaped, unlike the fields, so it must contain no tab or line break.
    line += event;
    for (const std::string& field : fields) {
        line += '\t';
        append_escaped(line, field);
    }
    line += '\n';
    // The finished line goes out in a single call, not piece by piece.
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
    // Keyed by kind and address together: one pointer is journaled once per kind.
    static std::set<std::pair<std::string, const void*>> seen;
    if (object == nullptr) return;
    if (!seen.insert({kind, object}).second) return;
    journal("object", {kind, jnum(static_cast<long long>(read_size(object, abi::base::size)))});
}

void release_host_object(void* object) {
    using Release = int(TV_CB*)(void*);
    if (auto release = host_slot<Release>(object, abi::base::release)) release(object);
}

// The pointer is taken from the member after the move, so it stays good only while this object
// lives and text is unchanged.
ArgString::ArgString(std::u16string value) : text(std::move(value)) {
    write_ptr(mem, abi::string::str, reinterpret_cast<uintptr_t>(text.c_str()));
    size_t length = text.size();
    std::memcpy(mem + abi::string::length, &length, sizeof length);
}
