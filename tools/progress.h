// What the tools show while a host runs: a frames-per-second figure and the one-line progress.
#pragma once

#include <cstdint>
#include <string>

// Frames per second over windows of about one second of the block's `frames` counter.
struct FpsMeter {
    bool started = false;
    uint32_t window_start_ms = 0;
    int32_t window_start_frames = 0;
    bool has_fps = false;  // false until the first window has passed
    double fps = 0;
};

void fps_meter_update(FpsMeter& meter, uint32_t now_ms, int32_t frames);

// "12.3 s  playing  frames 287  23.9 fps" (fps "-" until it is known).
std::string progress_line(uint32_t elapsed_ms, int32_t state, int32_t frames, const FpsMeter& meter);

// The end of a clip looks like a hang otherwise: the page keeps saying "playing" while the
// browser paints nothing new. After this long without a new frame in the playing state the
// tools say so.
constexpr uint32_t TV_STALL_NOTE_MS = 3000;

struct StallWatch {
    bool counting = false;
    int32_t frames = 0;
    uint32_t since_ms = 0;  // when `frames` was first seen
};

// "playing, no new frame for 4 s: the clip may have ended" once the state has been playing with
// the same frame count for TV_STALL_NOTE_MS; empty while frames arrive or in any other state.
std::string stall_note(StallWatch& watch, uint32_t now_ms, int32_t state, int32_t frames);

// True when standard output is a terminal, where the progress is rewritten in place.
bool stdout_is_terminal();
bool stderr_is_terminal();

// The progress on standard output: rewritten in place on a terminal, one line per state
// change, note change or second in a file or pipe.
struct Progress {
    bool terminal = false;
    size_t last_length = 0;
    uint32_t last_shown_ms = 0;
    int32_t last_state = -1;
    std::string last_note;
    bool shown = false;
};

// The progress line, with `note` (when not empty) in brackets after it.
void show_progress(Progress& p, uint32_t elapsed_ms, int32_t state, int32_t frames, const FpsMeter& meter,
                   const std::string& note = std::string());

// Leaves the in-place line so that what follows starts on a line of its own.
void end_progress(Progress& p);
