// How DevTools messages travel between the runtime and Chromium. Two transports:
//  - pipe: Chromium's --remote-debugging-pipe, NUL-terminated JSON on two inherited
//    descriptors (native build only: descriptors cannot cross from Wine into Linux);
//  - websocket: Chromium's --remote-debugging-port=0 on 127.0.0.1, the port read from
//    DevToolsActivePort in the profile folder, one text frame per message;
//  - relay: the pipe's framing on a TCP connection to the watchdog's relay (chromium_relay.h),
//    which holds Chromium's pipe and hands screencast frames over decoded, in the frame file
//    that the transport maps (frame_share.h).
// All hand whole messages to the caller from a buffer that is kept and reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console_cut.h"
#include "runtime_os.h"

enum class TransportKind { pipe, websocket, relay };

struct Transport {
    TransportKind kind = TransportKind::pipe;
    OsStream out = TV_NO_STREAM;  // commands go here
    OsStream in = TV_NO_STREAM;   // replies and events come from here (the same socket for websocket)
    std::vector<char> inbox;      // bytes read, not yet whole messages; grows, never shrinks
    size_t inbox_used = 0;
    std::vector<char> frame;  // websocket: a message split over continuation frames
    size_t frame_used = 0;
    std::vector<unsigned char> outbox;  // websocket: the frame being sent
    unsigned mask_state = 0x9e3779b9u;
    bool lost = false;  // end of the stream or a failed write: Chromium is gone
    // A message longer than TV_DEVTOOLS_MESSAGE_LIMIT came (or was coming): taken for a lost
    // Chromium as well.
    bool over_limit = false;
    OsMapping frames;  // relay: the frame file
    ConsoleCut cut;    // pipe: a console message too long to keep, being read
};

using TransportMessageHandler = void (*)(void* context, const char* text, size_t length);

// The pipe transport over the descriptors start_chromium made.
void transport_open_pipe(Transport& transport, OsStream to_chromium, OsStream from_chromium);

// The websocket transport: waits, at most `timeout_ms` and while `running` says Chromium
// runs, for `port_file` (DevToolsActivePort, a host path) and then connects and upgrades.
// `error` says what failed.
bool transport_open_websocket(Transport& transport, const std::string& port_file, int timeout_ms,
                              bool (*running)(void* context), void* context, std::string& error);

// The relay transport over the relay's connection; maps `frame_file` (a Unix path).
bool transport_open_relay(Transport& transport, OsStream connection, const std::string& frame_file,
                          std::string& error);

// Relay: the picture in `slot` of the frame file (BGRA rows, width * 4 bytes each), or null
// for a slot that does not exist. Releasing a slot gives it back to the relay; a slot is
// released once, when the picture in it is no longer needed.
const uint8_t* transport_slot_pixels(const Transport& transport, int slot);
void transport_release_slot(Transport& transport, int slot);

// Relay: whether the frame file is still the relay's (not shrunk, its header whole) and `slot`
// (-1: none) is handed to the runtime. A frame file that is not counts as a lost Chromium: the
// transport is lost from here on.
bool transport_frames_intact(Transport& transport, int slot);

// Sends one whole message (JSON text, no terminator). False when Chromium is gone.
bool transport_send(Transport& transport, const char* text, size_t length);

// Waits at most `wait_ms` for the first byte, then reads what is there (at most about
// `budget` bytes) and hands each whole message to `handler`. The handler may send but must
// not receive. A message longer than TV_DEVTOOLS_MESSAGE_LIMIT is never handed on: the
// transport is lost from there on, as when Chromium ends, and what it had read is let go.
void transport_receive(Transport& transport, int wait_ms, size_t budget, TransportMessageHandler handler,
                       void* context);

void transport_close(Transport& transport);

// ---- The two framings (transport_pipe.cpp, transport_websocket.cpp) -----------------------------

bool transport_pipe_send(Transport& transport, const char* text, size_t length);
// Hands every whole message in the inbox to `handler` and keeps the unfinished tail;
// `scan_from` is where bytes not yet looked at begin. Both set `over_limit` (and hand on
// nothing more) for a message, whole or not yet, longer than the limit. The pipe cuts a long
// console message while it reads it (console_cut.h).
void transport_pipe_take(Transport& transport, size_t scan_from, TransportMessageHandler handler,
                         void* context);
bool transport_websocket_send(Transport& transport, const char* text, size_t length);
void transport_websocket_take(Transport& transport, TransportMessageHandler handler, void* context);
