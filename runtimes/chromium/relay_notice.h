// The runtime's reading of the relay's frame notice (chromium_relay.h writes it): the
// screencast frame's message with its base64 data replaced by
// "slot":N,"width":W,"height":H,"decode_us":D.
#pragma once

#include <cstddef>

// A frame's picture, decoded by the relay into a slot of the frame file.
struct RelayedPicture {
    bool present = false;
    int slot = -1;  // -1: the relay could not decode it (width 0) or it does not fit a slot
    int width = 0;
    int height = 0;
    long long decode_us = 0;  // the relay's base64 and decoding of it
};

// Reads the notice's fields from a Page.screencastFrame message; false when it has none (a
// frame with its data). `fields_end` is where the message goes on after them.
bool relay_notice_read(const char* text, size_t length, RelayedPicture& picture, const char*& fields_end);
