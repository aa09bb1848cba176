/*
 * Spaces paints at a chosen rate: frame_pacing_due tells whether one may happen, and
 * frame_pacing_painted must follow each paint to advance the due time.
 */
#include "frame_pacing.h"

#include <algorithm>

void frame_pacing_set_rate(FramePacing& pacing, int frames_per_second) {
    pacing.period_us = 1000000 / (frames_per_second < 1 ? 30 : frames_per_second);
}

bool frame_pacing_due(const FramePacing& pacing, long long now_us) {
    return !pacing.started || now_us >= pacing.next_due_us;
}

void frame_pacing_painted(FramePacing& pacing, long long now_us) {
    const long long on_grid =
        pacing.started ? pacing.next_due_us + pacing.period_us : now_us + pacing.period_us;
    // Leaves at least half a period after a late paint: with a period of 33333, due at 0 and
    // painted at 50000, the next is due at 66666, not 33333.
    pacing.next_due_us = std::max(on_grid, now_us + pacing.period_us / 2);
    pacing.started = true;
}
