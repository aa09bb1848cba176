// Chromium's DevTools WebSocket on 127.0.0.1: the port and path come from DevToolsActivePort
// in the profile folder once Chromium listens; then an HTTP upgrade and, from there on,
// frames (ours masked, as a client's must be; Chromium's not).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "message_limit.h"
#include "runtime_settings.h"
#include "transport.h"

namespace {

const unsigned char TV_WS_FIN = 0x80;
const unsigned char TV_WS_CONTINUATION = 0x0;
const unsigned char TV_WS_TEXT = 0x1;
const unsigned char TV_WS_BINARY = 0x2;
const unsigned char TV_WS_CLOSE = 0x8;
const unsigned char TV_WS_PING = 0x9;
// The same bit as TV_WS_FIN, but in the second byte of a frame, where the other seven bits hold
// the length.
const unsigned char TV_WS_MASKED = 0x80;

unsigned next_mask(Transport& transport) {
    // xorshift: a client's mask only has to be unpredictable to proxies, and there are none.
    unsigned x = transport.mask_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The state advances with each call, so consecutive frames get different keys. A nonzero state
    // never becomes zero.
    transport.mask_state = x;
    return x;
}

// Builds header, key and masked payload in the outbox and sends them in one call. The outbox is
// separate from the inbox, so a handler can send while its message still lies in the inbox.
bool send_frame(Transport& transport, unsigned char opcode, const char* payload, size_t length) {
    std::vector<unsigned char>& out = transport.outbox;
    out.clear();
    out.push_back(static_cast<unsigned char>(TV_WS_FIN | opcode));
    // Lengths up to 125 fit in the second byte; 126 and 127 there announce a longer field. A
    // payload of 5 gives 0x85, one of 300 gives 0xFE 0x01 0x2C, and one of 70000 gives 0xFF and
    // eight bytes.
    if (length < 126) {
        out.push_back(static_cast<unsigned char>(TV_WS_MASKED | length));
    } else if (length <= 0xFFFF) {
        out.push_back(TV_WS_MASKED | 126);
        out.push_back(static_cast<unsigned char>(length >> 8));
        out.push_back(static_cast<unsigned char>(length));
    } else {
        out.push_back(TV_WS_MASKED | 127);
        // High byte first. The cast to 64 bits is needed because size_t may have 32 bits, and
        // shifting that by 56 is undefined.
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(static_cast<unsigned long long>(length) >> shift));
    }
    const unsigned mask = next_mask(transport);
    const unsigned char key[4] = {static_cast<unsigned char>(mask >> 24),
                                  static_cast<unsigned char>(mask >> 16),
                                  static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)};
    out.insert(out.end(), key, key + 4);
    const size_t start = out.size();
    out.resize(start + length);
    // The key repeats every four bytes, counted from the start of the payload and not of the
    // frame.
    for (size_t i = 0; i < length; ++i) out[start + i] = static_cast<unsigned char>(payload[i]) ^ key[i & 3];
    return os_stream_send(transport.out, out.data(), out.size());
}

std::string random_key(Transport& transport) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string key;
    // 21 characters carry 126 bits; the "A" adds the last two as zeros and "==" pads the text to
    // the 24 characters that 16 bytes take.
    for (int i = 0; i < 21; ++i) key += alphabet[next_mask(transport) & 63];
    return key + "A==";  // 16 bytes in base64
}

// Reads until the end of the HTTP response head; what follows stays in the inbox.
bool read_upgrade_reply(Transport& transport, int timeout_ms, std::string& status_line) {
    const long long deadline = monotonic_ms() + timeout_ms;
    std::string head;
    transport.inbox.resize(64 * 1024);
    while (monotonic_ms() < deadline) {
        // Waits in slices of 50 ms, so the deadline is checked again even when nothing arrives.
        os_stream_wait(transport.in, 50);
        const long got = os_stream_receive(transport.in, transport.inbox.data() + transport.inbox_used,
                                           transport.inbox.size() - transport.inbox_used);
        if (got == 0 || got == -2) return false;
        if (got < 0) continue;
        transport.inbox_used += static_cast<size_t>(got);
        // The whole head is searched after each read, since the blank line that ends it may be
        // split between two reads.
        head.assign(transport.inbox.data(), transport.inbox_used);
        const size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) {
            // A head that fills all 64 KiB without ending is refused, as there would be no room
            // for another read.
            if (transport.inbox_used == transport.inbox.size()) return false;
            continue;
        }
        status_line = head.substr(0, head.find("\r\n"));
        const size_t rest = end + 4;
        // Chromium may send its first frames right behind the head. They move to the front of the
        // inbox, where transport_websocket_take expects a frame to start.
        std::memmove(transport.inbox.data(), transport.inbox.data() + rest, transport.inbox_used - rest);
        transport.inbox_used -= rest;
        // Any other status, such as a 404 for a stale path, fails, and the caller puts the status
        // line in its error.
        return status_line.rfind("HTTP/1.1 101", 0) == 0;
    }
    return false;
}

}  // namespace

bool transport_open_websocket(Transport& transport, const std::string& port_file, int timeout_ms,
                              bool (*running)(void* context), void* context, std::string& error) {
    transport = Transport{};
    transport.kind = TransportKind::websocket;
    // Mixes in the clock, so that runs do not all begin with the same masks and key.
    transport.mask_state ^= static_cast<unsigned>(monotonic_ms());
    const long long deadline = monotonic_ms() + timeout_ms;
    std::string text;
    int port = 0;
    std::string path;
    while (true) {
        if (os_read_file(port_file, text)) {
            // "PORT\n/devtools/browser/ID\n", written once Chromium listens.
            const size_t newline = text.find('\n');
            if (newline != std::string::npos) {
                port = std::atoi(text.c_str());
                size_t end = text.find('\n', newline + 1);
                // Without a second newline the path runs to the end of the text.
                path = text.substr(newline + 1,
                                   end == std::string::npos ? std::string::npos : end - newline - 1);
                if (!path.empty() && path.back() == '\r') path.pop_back();
            }
            // A file with no newline, no positive port or no path starting with a slash counts as
            // not there yet and is read again after 20 ms.
            if (port > 0 && !path.empty() && path[0] == '/') break;
        }
        // Checked in each round, so that a Chromium that dies early is reported at once and not
        // after the full timeout.
        if (!running(context)) {
            error = "Chromium ended before it listened";
            return false;
        }
        if (monotonic_ms() >= deadline) {
            error = "no DevToolsActivePort in time";
            return false;
        }
        os_sleep_ms(20);
    }
    transport.out = os_connect_local(port);
    transport.in = transport.out;
    if (transport.out == TV_NO_STREAM) {
        error = "no connection to 127.0.0.1:" + std::to_string(port);
        return false;
    }
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + random_key(transport) +
        "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string status;
    // The upgrade gets at least a second even if the file turned up at the last moment: with 200
    // ms left it may take 1000. The whole call can therefore run past `timeout_ms`.
    const long long left = deadline - monotonic_ms();
    if (!os_stream_send(transport.out, request.data(), request.size()) ||
        !read_upgrade_reply(transport, static_cast<int>(left > 1000 ? left : 1000), status)) {
        error = "the WebSocket upgrade failed" + (status.empty() ? std::string() : ": " + status);
        os_stream_close(transport.out);
        transport.in = TV_NO_STREAM;
        return false;
    }
    trace_line("devtools: WebSocket on port %d %s", port, path.c_str());
    return true;
}

bool transport_websocket_send(Transport& transport, const char* text, size_t length) {
    return send_frame(transport, TV_WS_TEXT, text, length);
}

// Walks the inbox frame by frame and stops at the first one that is incomplete. Unlike the pipe it
// needs no `scan_from`, because each header says where its frame ends.
void transport_websocket_take(Transport& transport, TransportMessageHandler handler, void* context) {
    auto* data = reinterpret_cast<unsigned char*>(transport.inbox.data());
    size_t start = 0;
    while (true) {
        const size_t available = transport.inbox_used - start;
        if (available < 2) break;
        const unsigned char* frame = data + start;
        const bool fin = (frame[0] & TV_WS_FIN) != 0;
        const unsigned char opcode = frame[0] & 0x0F;
        const bool masked = (frame[1] & TV_WS_MASKED) != 0;
        size_t header = 2;
        unsigned long long length = frame[1] & 0x7F;
        // The bytes 0x7E 0x01 0x2C give a length of 300 and a header of 4 bytes. The header is
        // parsed afresh on each pass until its frame is complete.
        if (length == 126) {
            if (available < 4) break;
            length = (static_cast<unsigned long long>(frame[2]) << 8) | frame[3];
            header = 4;
        } else if (length == 127) {
            if (available < 10) break;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | frame[2 + i];
            header = 10;
        }
        // The key's four bytes sit between the length and the payload.
        if (masked) header += 4;
        // Known from the header already: nothing of it is waited for.
        if (length > TV_DEVTOOLS_MESSAGE_LIMIT ||
            (opcode == TV_WS_CONTINUATION && transport.frame_used + length > TV_DEVTOOLS_MESSAGE_LIMIT)) {
            // The length is compared on its own first, so the sum with frame_used is formed only
            // for a length within the limit and cannot wrap. The inbox is left as it is, since
            // transport_receive discards it.
            transport.over_limit = true;
            return;
        }
        // Subtracting the header, once it is known to be there, avoids a sum that could overflow.
        if (available < header || available - header < length) break;
        char* payload = reinterpret_cast<char*>(data + start + header);
        const size_t size = static_cast<size_t>(length);
        if (masked) {
            const unsigned char* key = frame + header - 4;
            // Unmasked in place, which must happen only once per frame; that holds because
            // incomplete frames never get here.
            for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(payload[i] ^ key[i & 3]);
        }
        // Moved on before the opcode is looked at, so each `continue` and `break` below leaves the
        // frame consumed.
        start += header + size;
        if (opcode == TV_WS_CLOSE) {
            // Echoes at most the first two bytes, the status code, and leaves out the reason text.
            // `lost` then ends the loop in transport_receive.
            send_frame(transport, TV_WS_CLOSE, payload, size < 2 ? size : 2);
            transport.lost = true;
            trace_line("devtools: Chromium closed the WebSocket");
            break;
        }
        if (opcode == TV_WS_PING) {
            // The pong returns the ping's payload. A ping may come between the parts of a split
            // message, so frame_used is left alone.
            send_frame(transport, 0xA, payload, size);
            continue;
        }
        if (opcode != TV_WS_TEXT && opcode != TV_WS_BINARY && opcode != TV_WS_CONTINUATION) continue;
        // A new text or binary frame starts a new message and drops the parts of one that was
        // never finished.
        if (opcode != TV_WS_CONTINUATION) transport.frame_used = 0;
        if (fin && opcode != TV_WS_CONTINUATION) {
            handler(context, payload, size);  // the usual case: one frame, handed over in place
            continue;
        }
        if (transport.frame.size() < transport.frame_used + size)
            transport.frame.resize(transport.frame_used + size);
        std::memcpy(transport.frame.data() + transport.frame_used, payload, size);
        transport.frame_used += size;
        // A text frame of 3 bytes without the final bit leaves frame_used at 3; a final
        // continuation of 2 makes it 5, and the handler gets those 5 bytes as one message.
        if (fin) {
            handler(context, transport.frame.data(), transport.frame_used);
            transport.frame_used = 0;
        }
    }
    // The unfinished frame moves to the front, so the next read continues right behind it.
    if (start > 0) {
        std::memmove(data, data + start, transport.inbox_used - start);
        transport.inbox_used -= start;
    }
}
