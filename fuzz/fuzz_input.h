// Turning a fuzzer's bytes into the host's inputs. Every buffer is its own heap block of
// exactly the size the host is given, so a read past its end is caught by the sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Fails the run with the fuzzer's own crash report (input saved, stack printed).
#define TV_FUZZ_CHECK(condition)        \
    do {                                \
        if (!(condition)) std::abort(); \
    } while (0)

// Reads fixed-size values off the front of the input; what is missing reads as zero.
struct FuzzBytes {
    const uint8_t* data;
    size_t size;

    uint32_t take_u32() {
        uint32_t value = 0;
        const size_t n = size < sizeof value ? size : sizeof value;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
    void take(void* out, size_t count) {
        std::memset(out, 0, count);
        const size_t n = size < count ? size : count;
        std::memcpy(out, data, n);
        data += n;
        size -= n;
    }
    // The rest as UTF-16 units (little-endian pairs; an odd last byte is dropped).
    std::u16string rest_utf16() {
        std::u16string text(size / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        data += size;
        size = 0;
        return text;
    }
};
