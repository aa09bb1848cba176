/*
 * Picks the four numbers of the relay's notice out of the raw message text by searching for their
 * keys, without a JSON parse. Each search starts where the number before it ended, and the last
 * end is handed back so that the caller can go on reading there.
 */
#include "relay_notice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const char* find_key(const char* text, const char* end, const char* key) {
    const char* found = std::search(text, end, key, key + std::strlen(key));
    return found == end ? nullptr : found;
}

// The number after `key` (0 when there is none); moves `fields_end` past it.
long long number_after(const char* text, const char* end, const char* key, const char*& fields_end) {
    const char* found = find_key(text, end, key);
    if (found == nullptr) return 0;
    const char* digits = found + std::strlen(key);
    char* stop = nullptr;
    const long long value = std::strtoll(digits, &stop, 10);
    // The end only moves forward and never past the message. For "slot":2,"width":960 it stands on
    // the comma after the 2 when the width is looked for.
    if (stop > fields_end && stop <= end) fields_end = stop;
    return value;
}

}  // namespace

bool relay_notice_read(const char* text, size_t length, RelayedPicture& picture, const char*& fields_end) {
    const char* end = text + length;
    const char* slot = find_key(text, end, "\"slot\":");
    // Without a slot key neither the picture nor the end is touched.
    if (slot == nullptr) return false;
    // The relay writes the four fields in this order, one after the other.
    fields_end = slot;
    picture.present = true;
    picture.slot = static_cast<int>(number_after(slot, end, "\"slot\":", fields_end));
    picture.width = static_cast<int>(number_after(fields_end, end, "\"width\":", fields_end));
    picture.height = static_cast<int>(number_after(fields_end, end, "\"height\":", fields_end));
    picture.decode_us = number_after(fields_end, end, "\"decode_us\":", fields_end);
    return true;
}
