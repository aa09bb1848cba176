/*
 * Works out the frame rate, notices a playing state that brings no new frames, and prints both in
 * one progress line. No function here reads a clock: the caller passes in the time and the frame
 * counter and keeps the FpsMeter, StallWatch and Progress between calls. end_progress belongs
 * after the last show_progress, since the line on a terminal is left without a newline.
 */
#include "progress.h"

#include <cstdio>

// isatty is the one OS call of the tools' text output; MinGW-w64 declares it here as well.
#include <unistd.h>

#include "mirq_tv/client.h"

namespace {

constexpr uint32_t TV_FPS_WINDOW_MS = 1000;
constexpr uint32_t TV_TERMINAL_REFRESH_MS = 250;
constexpr uint32_t TV_LOG_LINE_MS = 1000;

}  // namespace

// The first call only opens a window. With a window opened at 5000 ms and frame 100, a call at
// 6200 ms with frame 129 gives 29 * 1000 / 1200 = 24.2 and opens the next window there.
void fps_meter_update(FpsMeter& meter, uint32_t now_ms, int32_t frames) {
    if (!meter.started) {
        meter.started = true;
        meter.window_start_ms = now_ms;
        meter.window_start_frames = frames;
        return;
    }
    // Unsigned differences stay right when the millisecond clock wraps.
    const uint32_t elapsed = now_ms - meter.window_start_ms;
    if (elapsed < TV_FPS_WINDOW_MS) return;
    const uint32_t counted = static_cast<uint32_t>(frames) - static_cast<uint32_t>(meter.window_start_frames);
    meter.fps = counted * 1000.0 / elapsed;
    meter.has_fps = true;
    meter.window_start_ms = now_ms;
    meter.window_start_frames = frames;
}

std::string progress_line(uint32_t elapsed_ms, int32_t state, int32_t frames, const FpsMeter& meter) {
    char fps[32] = "-";
    if (meter.has_fps) std::snprintf(fps, sizeof fps, "%.1f", meter.fps);
    char line[128];
    // Tenths are cut off, not rounded: 12345 ms gives 12 and 345 / 100 = 3, so "12.3".
    std::snprintf(line, sizeof line, "%5u.%u s  %s  frames %d  %s fps", elapsed_ms / 1000,
                  elapsed_ms % 1000 / 100, tv_state_text(state), frames, fps);
    return line;
}

std::string stall_note(StallWatch& watch, uint32_t now_ms, int32_t state, int32_t frames) {
    if (state != TV_STATE_PLAYING) {
        watch.counting = false;
        return {};
    }
    // The first playing call and each change of the counter restart the wait.
    if (!watch.counting || frames != watch.frames) {
        watch.counting = true;
        watch.frames = frames;
        watch.since_ms = now_ms;
        return {};
    }
    // Unsigned differences stay right when the millisecond clock wraps.
    const uint32_t still = now_ms - watch.since_ms;
    if (still < TV_STALL_NOTE_MS) return {};
    return "playing, no new frame for " + std::to_string(still / 1000) + " s: the clip may have ended";
}

bool stdout_is_terminal() {
    return isatty(fileno(stdout)) != 0;
}

bool stderr_is_terminal() {
    return isatty(fileno(stderr)) != 0;
}

void show_progress(Progress& p, uint32_t elapsed_ms, int32_t state, int32_t frames, const FpsMeter& meter,
                   const std::string& note) {
    const uint32_t every = p.terminal ? TV_TERMINAL_REFRESH_MS : TV_LOG_LINE_MS;
    // A new state or note is shown at once; only an unchanged line waits for its interval.
    if (p.shown && state == p.last_state && note == p.last_note && elapsed_ms - p.last_shown_ms < every)
        return;
    std::string line = progress_line(elapsed_ms, state, frames, meter);
    if (!note.empty()) line += " (" + note + ")";
    if (p.terminal) {
        // Blanks cover the rest of a longer earlier line: after 40 characters a line of 32 gets 8.
        const size_t pad = p.last_length > line.size() ? p.last_length - line.size() : 0;
        std::printf("\r%s%*s", line.c_str(), static_cast<int>(pad), "");
        p.last_length = line.size();
    } else {
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    p.shown = true;
    p.last_state = state;
    p.last_note = note;
    p.last_shown_ms = elapsed_ms;
}

void end_progress(Progress& p) {
    if (p.terminal && p.shown) std::printf("\n");
    p.shown = false;
}
