// When the next frame may go to the host's on_paint: the browser's frame rate is a ceiling,
// counted on a fixed grid of due times rather than from the last paint. A paint comes up to one
// host loop iteration after its frame was due; counted from the paint, that lateness adds to
// every interval, so a 24 fps page painted at 24 fps loses frames to the wait. Pure logic on
// the caller's clock (microseconds of any monotonic clock), so that it can be tested on its own.
#pragma once

struct FramePacing {
    long long period_us = 1000000 / 30;
    long long next_due_us = 0;
    bool started = false;  // no frame painted yet: the first one is due at once
};

// The ceiling in frames per second (below 1: 30, as for windowless_frame_rate). The grid keeps
// its current due time; the new period applies from the next paint on.
void frame_pacing_set_rate(FramePacing& pacing, int frames_per_second);

bool frame_pacing_due(const FramePacing& pacing, long long now_us);

// A frame was painted at now_us: the next is due one period after this one was, but never
// sooner than half a period from now, so that a paint that came late (a busy loop, a pause
// without frames) does not let a burst of frames through to catch up.
void frame_pacing_painted(FramePacing& pacing, long long now_us);
