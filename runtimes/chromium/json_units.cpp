/*
 * Reads raw JSON text by hand, without building a document tree, where exact UTF-16 units matter
 * or the message is cut off. Reader is a forward cursor over the caller's bytes; the two console
 * functions chain its calls, each step relying on the one before having succeeded, and return
 * false when the text does not have the expected shape. json_mask_lone_surrogates works without
 * Reader and rewrites escapes in a copy.
 */
#include "json_units.h"

#include <cstring>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The unit of a "\uXXXX" escape starting at text[at] (the backslash), or -1.
long escape_unit(const char* text, size_t length, size_t at) {
    // The length test comes first, so a caller may ask about a position at or past the end, as the
    // pair check in json_mask_lone_surrogates does with i + 6.
    if (at + 6 > length || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The -1 of escape_unit lies outside both surrogate ranges, so its result can be tested here
// directly.
bool is_high(long unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(long unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A reader over one raw message that walks its structure without building it.
struct Reader {
    const char* text;
    size_t length;
    // Next byte to read, shared by all the methods. When string, value or member fails it stays
    // wherever the reading stopped, so the walk cannot be resumed after that.
    size_t at = 0;

    void blanks() {
        while (at < length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    // A mismatch consumes nothing but blanks, so the caller can try another character next, as
    // value does with ',' and then the closing bracket.
    bool take(char c) {
        blanks();
        if (at >= length || text[at] != c) return false;
        ++at;
        return true;
    }

    // One UTF-8 sequence as UTF-16; a malformed one is U+FFFD.
    void utf8(std::u16string& out) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        unsigned long code = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : lead & 0x1F;
        // Bytes 80 to C1 cannot start a valid sequence and none above F4 is in use. A sequence
        // that would run past the end is refused before its bytes are read.
        bool ok = lead >= 0xC2 && lead <= 0xF4 && at + extra < length;
        for (int i = 1; ok && i <= extra; ++i) {
            const unsigned char next = static_cast<unsigned char>(text[at + i]);
            ok = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!ok) {
            out.push_back(u'\xFFFD');
            // Only the lead byte is skipped, so a quote or backslash right after a broken sequence
            // still counts as JSON syntax.
            ++at;
            return;
        }
        at += static_cast<size_t>(extra) + 1;
        if (code >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits
            // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }

    // A string literal; into `out` when it is given.
    bool string(std::u16string* out) {
        if (!take('"')) return false;
        while (at < length) {
            const char c = text[at];
            if (c == '"') {
                ++at;
                return true;
            }
            if (c != '\\') {
                if (static_cast<unsigned char>(c) < 0x80) {
                    if (out != nullptr) out->push_back(static_cast<char16_t>(c));
                    ++at;
                } else if (out != nullptr) {
                    utf8(*out);
                } else {
                    // Skipping byte by byte is enough here: no byte of a multi-byte sequence can
                    // equal a quote or a backslash.
                    ++at;
                }
                continue;
            }
            if (at + 1 >= length) return false;
            const char e = text[at + 1];
            char16_t unit = 0;
            if (e == 'u') {
                const long value = escape_unit(text, length, at);
                if (value < 0) return false;
                unit = static_cast<char16_t>(value);
                at += 6;
            } else {
                // The two strings run in parallel: 'n' stands at index 5 in the first and the
                // newline at index 5 in the second.
                const char* from = "\"\\/bfnrt";
                const char* to = "\"\\/\b\f\n\r\t";
                const char* found = std::strchr(from, e);
                // strchr also finds the terminating zero, so a zero byte after the backslash has
                // to be refused separately.
                if (found == nullptr || e == '\0') return false;
                unit = static_cast<char16_t>(to[found - from]);
                at += 2;
            }
            if (out != nullptr) out->push_back(unit);
        }
        return false;
    }

    // Skips one value of whatever kind, calling itself for the members of objects and the elements
    // of arrays. False means malformed or cut-off text.
    bool value() {
        blanks();
        if (at >= length) return false;
        const char c = text[at];
        if (c == '"') return string(nullptr);
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at;
            if (take(close)) return true;
            do {
                if (c == '{' && (!string(nullptr) || !take(':'))) return false;
                if (!value()) return false;
            } while (take(','));
            return take(close);
        }
        // A number, true, false or null: everything up to the next delimiter.
        const size_t begin = at;
        while (at < length && std::strchr(",]} \t\n\r", text[at]) == nullptr) ++at;
        // An empty token, as in "[,", is refused; otherwise the characters of a number or word are
        // not checked.
        return at > begin;
    }

    // Inside an object just opened: moves to the value of `key`.
    bool member(const char* key) {
        const std::u16string wanted(key, key + std::strlen(key));
        if (take('}')) return false;
        do {
            std::u16string name;
            if (!string(&name) || !take(':')) return false;
            // The cursor now stands after the colon. The caller has to read this value before
            // take(',') can lead on to the members behind it; members already passed cannot be
            // found again.
            if (name == wanted) return true;
            if (!value()) return false;
        } while (take(','));
        return false;
    }
};

}  // namespace

bool json_mask_lone_surrogates(const char* text, size_t length, std::string& masked) {
    masked.clear();
    masked.reserve(length);
    bool replaced = false;
    size_t i = 0;
    while (i < length) {
        if (text[i] != '\\' || i + 1 >= length) {
            masked.push_back(text[i++]);
            continue;
        }
        const long unit = escape_unit(text, length, i);
        if (unit < 0) {
            // Any other escape is two characters; keeping them together keeps "\\" apart
            // from a "u" that follows it.
            masked.append(text + i, 2);
            i += 2;
            continue;
        }
        // A valid pair is copied as one step of 12 characters; otherwise its low half would be met
        // alone on the next round and be replaced.
        if (is_high(unit) && is_low(escape_unit(text, length, i + 6))) {
            masked.append(text + i, 12);
            i += 12;
        } else if (is_high(unit) || is_low(unit)) {
            masked.append("\\ufffd");
            replaced = true;
            i += 6;
        } else {
            masked.append(text + i, 6);
            i += 6;
        }
    }
    return replaced;
}

// Follows params, args, the first argument and its "value". Empty args or a value that is not a
// string give false. Surrogate escapes come out as the units they name, paired or not; after a
// failure `units` may hold part of the text.
bool json_console_text_units(const char* text, size_t length, std::u16string& units) {
    Reader reader{text, length};
    units.clear();
    if (!reader.take('{') || !reader.member("params") || !reader.take('{') || !reader.member("args") ||
        !reader.take('[') || !reader.take('{') || !reader.member("value")) {
        return false;
    }
    reader.blanks();
    return reader.string(&units);
}

namespace {

// The bytes of a string literal's content from `at` (after its opening quote) up to its end or,
// when `text` ends first, up to the last whole character.
size_t string_content(const char* text, size_t length, size_t at) {
    size_t end = at;
    while (end < length && text[end] != '"') {
        const unsigned char c = static_cast<unsigned char>(text[end]);
        size_t width = 1;
        if (c == '\\') {
            width = end + 1 < length && text[end + 1] == 'u' ? 6 : 2;
        } else if (c >= 0xC0) {
            width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        }
        if (end + width > length) break;
        end += width;
    }
    return end - at;
}

}  // namespace

// Takes the type and the start of the first argument's text from the head and the session id from
// the tail, then writes a new message around them. "method" has to come directly before "params",
// because the Reader does not go back.
bool json_cut_console_call(const char* head, size_t head_length, const char* tail, size_t tail_length,
                           std::string& message) {
    Reader reader{head, head_length};
    std::u16string method;
    if (!reader.take('{') || !reader.member("method") || !reader.string(&method) ||
        method != u"Runtime.consoleAPICalled" || !reader.take(',') || !reader.member("params") ||
        !reader.take('{')) {
        return false;
    }
    std::string type = "log";
    size_t text_at = 0;
    size_t text_length = 0;
    bool found = false;
    do {
        std::u16string name;
        if (!reader.string(&name) || !reader.take(':')) return false;
        if (name == u"type") {
            std::u16string units;
            if (!reader.string(&units)) return false;
            type.clear();
            for (char16_t unit : units) {
                // The type is written into the new message without escaping, so nothing but ASCII
                // letters is let through.
                if ((unit < u'a' || unit > u'z') && (unit < u'A' || unit > u'Z')) return false;
                type.push_back(static_cast<char>(unit));
            }
        } else if (name == u"args") {
            if (!reader.take('[') || !reader.take('{') || !reader.member("value") || !reader.take('"'))
                return false;
            text_at = reader.at;
            // Reader::string would fail here, as the closing quote usually lies beyond the head.
            // The loop also ends at "args" for that reason, so a "type" standing after it is not
            // seen and "log" remains.
            text_length = string_content(head, head_length, text_at);
            found = true;
        } else if (!reader.value()) {
            return false;
        }
    } while (!found && reader.take(','));
    if (!found) return false;
    // The message's own session id is its last member.
    static const char key[] = "\"sessionId\":\"";
    const std::string last(tail, tail_length);
    // Inside a string literal these quotes would be escaped with backslashes, so page text cannot
    // match the key.
    const size_t id_at = last.rfind(key);
    if (id_at == std::string::npos) return false;
    const size_t id_begin = id_at + sizeof key - 1;
    const size_t id_end = last.find('"', id_begin);
    if (id_end == std::string::npos) return false;
    message = "{\"method\":\"Runtime.consoleAPICalled\",\"params\":{\"type\":\"" + type +
              "\",\"args\":[{\"type\":\"string\",\"value\":\"";
    // The text is copied still escaped, so it is valid inside the new literal as it stands.
    message.append(head + text_at, text_length);
    message += "\"}]},\"sessionId\":\"" + last.substr(id_begin, id_end - id_begin) + "\"}";
    return true;
}
