// The relay: the Linux side of the Windows build's DevTools traffic (tv-chromium-watchdog
// --relay). It holds Chromium's DevTools pipe and a TCP connection to the runtime's process,
// forwards every message both ways unchanged, except console messages too long to keep, which
// it cuts while it reads them (console_cut.h), and screencast frames: those it decodes
// (libturbojpeg, libspng) into a slot of the frame file (frame_share.h) and replaces by a
// notice of that slot, so that the DLL under Wine neither reads nor decodes the frames' base64.
// The pipe's framing (NUL after each JSON message) serves both legs.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console_cut.h"
#include "picture_decoder.h"

struct RelayFrames {
    std::string path;  // the frame file (Unix path), removed once the runtime has mapped it
    void* base = nullptr;
    PictureDecoder decoder;
    std::vector<uint8_t> encoded;
    size_t encoded_size = 0;
};

// Makes and maps a new frame file under `folder` (in memory: /dev/shm where there is one). The
// mapping is guarded: anyone who can reach the file may shrink it, and an access past its new
// end (SIGBUS) then lands on private zero pages instead of ending the relay, and the frame file
// counts as lost. One frame file per process is guarded at a time.
bool relay_frames_create(RelayFrames& frames, const std::string& folder, std::string& error);

// Whether the frame file is still what the relay made: not shrunk, its header whole and every
// owner word 0 or 1. A file that was tampered with shows no frame any more: the relay takes it
// for a lost Chromium.
bool relay_frames_intact(const RelayFrames& frames);
void relay_frames_remove_file(RelayFrames& frames);
void relay_frames_close(RelayFrames& frames);

// The notice that replaces one Page.screencastFrame message: the picture decoded into a free
// slot (handed to the runtime), or slot -1 when it could not be decoded or does not fit a slot.
// A message without base64 data is passed on as it is. False, with nothing changed, when every
// slot is still the runtime's.
bool relay_frame_notice(RelayFrames& frames, const char* text, size_t length, std::string& notice);

// Whether a message from Chromium is a screencast frame.
bool relay_is_frame(const char* text, size_t length);

struct Relay {
    RelayFrames frames;
    int runtime = -1;        // the DevTools connection to the runtime's process
    int to_chromium = -1;    // Chromium's fd 3
    int from_chromium = -1;  // Chromium's fd 4
    std::string to_runtime;  // bytes not yet sent, from `to_runtime_sent` on
    size_t to_runtime_sent = 0;
    std::string to_chrome;
    size_t to_chrome_sent = 0;
    std::vector<char> inbox;  // from Chromium, not yet whole messages or not yet passed on
    size_t inbox_used = 0;
    size_t inbox_scanned = 0;
    ConsoleCut cut;  // a console message too long to keep, being read (console_cut.h)
    bool waiting_for_slot = false;
    bool chromium_closed = false;
    bool runtime_closed = false;
    std::string notice;
};

// How long the next poll may wait: briefly while a frame waits for a slot.
int relay_poll_timeout(const Relay& relay, int idle_ms);
// The relay's descriptors for poll(2), at most 3; returns how many.
int relay_prepare_poll(const Relay& relay, pollfd* fds);
// Moves what can be moved after a poll over the descriptors relay_prepare_poll gave.
void relay_service(Relay& relay, const pollfd* fds, int count);
// Both legs are closed and nothing is left to pass on.
bool relay_done(const Relay& relay);
bool relay_make_non_blocking(int fd);
void relay_close(Relay& relay);
