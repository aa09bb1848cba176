/*
 * Moves whole DevTools messages over whichever kind of stream the Transport was opened with.
 * Sending picks the framing by `kind`; receiving appends raw bytes to the inbox and lets the
 * framing's take function cut out messages and call the handler. The relay uses the pipe's framing
 * and adds a mapped frame file whose slots are checked, read and released here. `lost` ties it
 * together: once set, sending and receiving return at once until the transport is opened again.
 */
#include "transport.h"

#include "frame_share.h"
#include "message_limit.h"
#include "runtime_settings.h"

namespace {

const size_t TV_READ_CHUNK = 256 * 1024;

// Several paths can find the loss, so the trace line is written only on the first call.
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

// After a failure the connection is still open in transport.out; this function does not close it.
bool transport_open_relay(Transport& transport, OsStream connection, const std::string& frame_file,
                          std::string& error) {
    transport = Transport{};
    transport.kind = TransportKind::relay;
    transport.out = connection;
    transport.in = connection;
    if (!os_map_file(frame_file, TV_FRAME_FILE_BYTES, transport.frames)) {
        error = "the frame file " + frame_file + " could not be mapped";
        return false;
    }
    // The header is checked before the mapping is kept, so a file of another kind is unmapped
    // again and never read for pictures.
    if (!frame_file_valid(transport.frames.base)) {
        error = "the frame file " + frame_file + " is not the relay's";
        os_unmap_file(transport.frames);
        return false;
    }
    os_guard_mapping(transport.frames);
    trace_line("devtools: through the relay, frames in %s", frame_file.c_str());
    return true;
}

bool transport_frames_intact(Transport& transport, int slot) {
    if (transport.lost) return false;
    const void* base = transport.frames.base;
    bool intact = base != nullptr && !os_mapping_lost(transport.frames) && frame_file_valid(base);
    // A slot's owner word may only be 0, which transport_release_slot writes, or 1, handed to the
    // runtime. For `slot` 0, slot 0 must hold 1 while the others may hold either; any other value
    // in any slot condemns the file. With -1 no index matches, so only the range is checked.
    for (uint32_t i = 0; intact && i < TV_FRAME_SLOTS; ++i) {
        const uint32_t owner = frame_slot_owner(base, i);
        intact = owner <= 1 && (static_cast<int>(i) != slot || owner == 1);
    }
    // The loop never reaches an index past the last slot, so it has to be refused separately.
    if (slot >= static_cast<int>(TV_FRAME_SLOTS)) intact = false;
    // The reads above may have been the accesses that found the file shrunk.
    if (intact && !os_mapping_lost(transport.frames)) return true;
    runtime_complain("the relay's frame file was changed under the runtime: Chromium counts as lost");
    mark_lost(transport);
    return false;
}

const uint8_t* transport_slot_pixels(const Transport& transport, int slot) {
    if (transport.frames.base == nullptr || slot < 0 || static_cast<uint32_t>(slot) >= TV_FRAME_SLOTS)
        return nullptr;
    return frame_file_slot(transport.frames.base, static_cast<uint32_t>(slot));
}

void transport_release_slot(Transport& transport, int slot) {
    if (transport.frames.base == nullptr || slot < 0 || static_cast<uint32_t>(slot) >= TV_FRAME_SLOTS) return;
    // From here on the relay may write a new picture into the slot, so pointers from
    // transport_slot_pixels must no longer be used.
    frame_slot_set_owner(transport.frames.base, static_cast<uint32_t>(slot), 0);
}

bool transport_send(Transport& transport, const char* text, size_t length) {
    if (transport.lost || transport.out == TV_NO_STREAM) return false;
    const bool sent = transport.kind != TransportKind::websocket
                          ? transport_pipe_send(transport, text, length)
                          : transport_websocket_send(transport, text, length);
    // A failed send may have left part of a message on the stream, and nothing after it could be
    // framed correctly, so the failure is final.
    if (!sent) mark_lost(transport);
    return sent;
}

void transport_receive(Transport& transport, int wait_ms, size_t budget, TransportMessageHandler handler,
                       void* context) {
    if (transport.lost || transport.in == TV_NO_STREAM) return;
    // Waits once, before the first read; the loop then goes on only while bytes are already there.
    if (wait_ms > 0) os_stream_wait(transport.in, wait_ms);
    // Bounded, so that a flood cannot hold the host's thread.
    while (budget > 0 && !transport.lost) {
        // Makes room for a full chunk behind the unfinished tail. The vector's size is only
        // capacity here; inbox_used says how many bytes are valid.
        if (transport.inbox.size() < transport.inbox_used + TV_READ_CHUNK)
            transport.inbox.resize(transport.inbox_used + TV_READ_CHUNK);
        const long got =
            os_stream_receive(transport.in, transport.inbox.data() + transport.inbox_used, TV_READ_CHUNK);
        // 0 and -2 both mean the stream has ended, whereas other negative results mean that
        // nothing is there to read now and leave the transport usable.
        if (got == 0 || got == -2) {
            mark_lost(transport);
            break;
        }
        if (got < 0) break;
        // Bytes before this point were searched by an earlier pass, so the pipe framing need not
        // scan a long unfinished message again.
        const size_t scan_from = transport.inbox_used;
        transport.inbox_used += static_cast<size_t>(got);
        // Clamped because the subtraction is unsigned: a budget of 100000 and a read of 262144
        // give 0. The budget can thus be overrun by less than one chunk.
        budget = budget > static_cast<size_t>(got) ? budget - static_cast<size_t>(got) : 0;
        if (transport.kind != TransportKind::websocket) {
            transport_pipe_take(transport, scan_from, handler, context);
        } else {
            transport_websocket_take(transport, handler, context);
        }
        if (transport.over_limit) {
            runtime_complain("a DevTools message of more than %zu MiB: Chromium counts as lost",
                             TV_DEVTOOLS_MESSAGE_LIMIT >> 20);
            mark_lost(transport);
            // Nothing more is read; what was is let go at once.
            std::vector<char>().swap(transport.inbox);
            // Swapping with an empty vector frees the memory, which clear() would not. The two
            // counters must go to 0 with the buffers they index.
            std::vector<char>().swap(transport.frame);
            transport.inbox_used = 0;
            transport.frame_used = 0;
        }
    }
}

void transport_close(Transport& transport) {
    // The pipe's streams belong to the Chromium process record, which closes them.
    if (transport.kind != TransportKind::pipe) os_stream_close(transport.out);
    os_unmap_file(transport.frames);
    // For relay and websocket both fields name one socket, so the single close above ends both
    // directions.
    transport.out = TV_NO_STREAM;
    transport.in = TV_NO_STREAM;
    transport.lost = true;
}
