// A page's console message past TV_CONSOLE_KEEP_BYTES is cut while it is read, by either pipe
// framing (the runtime's and the relay's): only its head and its last bytes are kept, and at
// its end it is handed on as a short message of the same kind, with the start of its text. A
// console message of 31 MiB took 235 MiB and seconds of the host's thread when read whole; the
// host logs only its first kilobyte. The message still counts whole against
// TV_DEVTOOLS_MESSAGE_LIMIT.
#pragma once

#include <cstddef>
#include <string>

const size_t TV_CONSOLE_KEEP_BYTES = 64 * 1024;

struct ConsoleCut {
    bool active = false;  // a cut message is being read
    std::string head;     // its first TV_CONSOLE_KEEP_BYTES
    std::string tail;     // its last bytes so far, where the session id stands
    size_t length = 0;    // its length so far
};

// For a message not yet whole (`length` bytes so far, no terminator among them): whether it is
// a console call too long to keep. Then `cut` holds what it needs of it, and the caller lets
// the bytes go.
bool console_cut_begin(ConsoleCut& cut, const char* text, size_t length);

// More bytes of the cut message, none of them its terminator.
void console_cut_more(ConsoleCut& cut, const char* text, size_t length);

// The message's end: the short message into `message`, or false when its head was not the
// console call it looked like (it is then dropped). `cut` is ready for the next one.
bool console_cut_end(ConsoleCut& cut, std::string& message);
