/*
 * Recognises an oversized console message by its opening bytes, keeps its first part and a sliding
 * window of its last bytes while the rest streams past, and has json_cut_console_call build a
 * short message from the two. The order is console_cut_begin, console_cut_more for later bytes,
 * then console_cut_end, with all state in the caller's ConsoleCut.
 */
#include "console_cut.h"

#include <cstring>

#include "json_units.h"

namespace {

const char TV_CONSOLE_PREFIX[] = "{\"method\":\"Runtime.consoleAPICalled\"";
const size_t TV_CONSOLE_TAIL_BYTES = 512;

// Appends, then drops from the front: a 500-byte tail given 100 more bytes sheds its first 88.
void keep_tail(ConsoleCut& cut, const char* text, size_t length) {
    if (length >= TV_CONSOLE_TAIL_BYTES) {
        cut.tail.assign(text + length - TV_CONSOLE_TAIL_BYTES, TV_CONSOLE_TAIL_BYTES);
        return;
    }
    cut.tail.append(text, length);
    if (cut.tail.size() > TV_CONSOLE_TAIL_BYTES) cut.tail.erase(0, cut.tail.size() - TV_CONSOLE_TAIL_BYTES);
}

}  // namespace

bool console_cut_begin(ConsoleCut& cut, const char* text, size_t length) {
    const size_t prefix = sizeof TV_CONSOLE_PREFIX - 1;
    if (cut.active || length <= TV_CONSOLE_KEEP_BYTES || std::memcmp(text, TV_CONSOLE_PREFIX, prefix) != 0)
        return false;
    cut.active = true;
    cut.head.assign(text, TV_CONSOLE_KEEP_BYTES);
    cut.tail.clear();
    cut.length = 0;
    console_cut_more(cut, text + TV_CONSOLE_KEEP_BYTES, length - TV_CONSOLE_KEEP_BYTES);
    // console_cut_more counted only the bytes past the head, so the full length is set after it.
    cut.length = length;
    return true;
}

void console_cut_more(ConsoleCut& cut, const char* text, size_t length) {
    cut.length += length;
    keep_tail(cut, text, length);
}

bool console_cut_end(ConsoleCut& cut, std::string& message) {
    const bool made =
        json_cut_console_call(cut.head.data(), cut.head.size(), cut.tail.data(), cut.tail.size(), message);
    cut = ConsoleCut{};
    return made;
}
