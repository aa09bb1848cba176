#include "transport.h"

#include "runtime_settings.h"

namespace {

const size_t TV_READ_CHUNK = 256 * 1024;

void mark_lost(Transport& transport) {
    if (!transport.lost) trace_line("devtools: Chromium is gone");
    transport.lost = true;
}

}  // namespace

void transport_open_pipe(Transport& transport, OsStream to_chromium, OsStream from_chromium) {
    transport = Transport{};
    transport.kind = TransportKind::pipe;
    transport.out = to_chromium;
    transport.in = from_chromium;
}

bool transport_send(Transport& transport, const char* text, size_t length) {
    if (transport.lost || transport.out == TV_NO_STREAM) return false;
    const bool sent = transport.kind == TransportKind::pipe
                          ? transport_pipe_send(transport, text, length)
                          : transport_websocket_send(transport, text, length);
    if (!sent) mark_lost(transport);
    return sent;
}

void transport_receive(Transport& transport, int wait_ms, size_t budget, TransportMessageHandler handler,
                       void* context) {
    if (transport.lost || transport.in == TV_NO_STREAM) return;
    if (wait_ms > 0) os_stream_wait(transport.in, wait_ms);
    // Bounded, so that a flood cannot hold the host's thread.
    while (budget > 0 && !transport.lost) {
        if (transport.inbox.size() < transport.inbox_used + TV_READ_CHUNK)
            transport.inbox.resize(transport.inbox_used + TV_READ_CHUNK);
        const long got =
            os_stream_receive(transport.in, transport.inbox.data() + transport.inbox_used, TV_READ_CHUNK);
        if (got == 0 || got == -2) {
            mark_lost(transport);
            break;
        }
        if (got < 0) break;
        const size_t scan_from = transport.inbox_used;
        transport.inbox_used += static_cast<size_t>(got);
        budget = budget > static_cast<size_t>(got) ? budget - static_cast<size_t>(got) : 0;
        if (transport.kind == TransportKind::pipe) {
            transport_pipe_take(transport, scan_from, handler, context);
        } else {
            transport_websocket_take(transport, handler, context);
        }
    }
}

void transport_close(Transport& transport) {
    // The pipe's streams belong to the Chromium process record, which closes them.
    if (transport.kind == TransportKind::websocket) os_stream_close(transport.out);
    transport.out = TV_NO_STREAM;
    transport.in = TV_NO_STREAM;
    transport.lost = true;
}
