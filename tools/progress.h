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

// True when standard output is a terminal, where the progress is rewritten in place.
bool stdout_is_terminal();
