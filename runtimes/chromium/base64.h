// Base64 as Chromium writes screencast frames into JSON: plain groups of four on the fast path,
// JSON's "\/" escapes and padding on the careful one. Used by the runtime and by the relay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes `text` into `out` (grown when needed, never shrunk); `size` is the number of bytes
// written. False for anything that is not base64.
bool base64_decode(const char* text, size_t length, std::vector<uint8_t>& out, size_t& size);
