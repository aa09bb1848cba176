// Chromium's DevTools pipe: NUL-terminated JSON each way.
#include <cstring>

#include "message_limit.h"
#include "transport.h"

// A false return may leave part of the text already written, or all of it without its NUL, so the
// message cannot simply be sent again.
bool transport_pipe_send(Transport& transport, const char* text, size_t length) {
    static const char terminator = '\0';
    return os_stream_send(transport.out, text, length) && os_stream_send(transport.out, &terminator, 1);
}

void transport_pipe_take(Transport& transport, size_t scan_from, TransportMessageHandler handler,
                         void* context) {
    // This pointer is kept across the handler calls, so a handler must not resize the inbox.
    char* data = transport.inbox.data();
    size_t start = 0;
    // Bytes before `scan_from` were already searched for a NUL, so a long unfinished message is
    // not searched again.
    size_t at = scan_from;
    ConsoleCut& cut = transport.cut;
    if (cut.active) {
        // Every byte up to the terminator is the cut message's, and none is kept.
        const void* end = std::memchr(data, '\0', transport.inbox_used);
        const size_t stop =
            end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - data) : transport.inbox_used;
        console_cut_more(cut, data, stop);
        if (cut.length > TV_DEVTOOLS_MESSAGE_LIMIT) {
            transport.over_limit = true;
            return;
        }
        if (end == nullptr) {
            // The cut has taken these bytes, so the next read continues the same message from an
            // empty inbox.
            transport.inbox_used = 0;
            return;
        }
        std::string message;
        if (console_cut_end(cut, message)) handler(context, message.data(), message.size());
        start = stop + 1;
        at = start;
    }
    while (at < transport.inbox_used) {
        const void* end = std::memchr(data + at, '\0', transport.inbox_used - at);
        if (end == nullptr) break;
        const size_t i = static_cast<size_t>(static_cast<const char*>(end) - data);
        // The length leaves out the NUL; a message of exactly the limit still passes.
        if (i - start > TV_DEVTOOLS_MESSAGE_LIMIT) {
            transport.over_limit = true;
            return;
        }
        handler(context, data + start, i - start);
        start = i + 1;
        at = start;
    }
    if (console_cut_begin(cut, data + start, transport.inbox_used - start)) {
        transport.inbox_used = 0;
        return;
    }
    if (transport.inbox_used - start > TV_DEVTOOLS_MESSAGE_LIMIT) {
        transport.over_limit = true;
        return;
    }
    // With "{a}", NUL, "{b" in the inbox, `start` is 4 and the 2 tail bytes move to the front.
    if (start > 0) {
        std::memmove(data, data + start, transport.inbox_used - start);
        transport.inbox_used -= start;
    }
}
