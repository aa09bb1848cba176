// tv-viewer: a window that shows a block's frames as they arrive, with the state and the
// frames per second in its title. Either it makes the block and starts the host itself, as a
// game does, or it opens the block and mutex of a running host by name (a test-mode host, or
// a game's). The same status goes to the terminal as lines. `tv-viewer --help` lists the
// options.
#include <cstdio>
#include <string>
#include <vector>

#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "progress.h"
#include "tool_conventions.h"
#include "tool_options.h"
#include "tool_session.h"
#include "viewer_window.h"

namespace {

constexpr uint32_t TV_PUMP_MS = 10;
constexpr uint32_t TV_FRAME_LOCK_MS = 5;  // brief: the host waits at most 10 ms per frame
constexpr uint32_t TV_TITLE_REFRESH_MS = 250;

std::string title(const ToolSession& session, int32_t state, int32_t frames, const FpsMeter& meter,
                  const std::string& note) {
    char fps[32] = "-";
    if (meter.has_fps) std::snprintf(fps, sizeof fps, "%.1f", meter.fps);
    std::string text = "tv-viewer " + session.mapping + ": " + tv_state_text(state) + ", frames " +
                       std::to_string(frames) + ", " + fps + " fps";
    if (!note.empty()) text += " (" + note + ")";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    ToolOptions options;
    int command_line_code = 0;
    if (!read_tool_command_line(ToolKind::viewer, argc, argv, options, command_line_code))
        return command_line_code;
    std::string error;

    // The window first, so that it shows at once, also while a block to open is waited for.
    FpsMeter meter;
    StallWatch stall;
    ViewerWindow* window = viewer_window_open("tv-viewer", TV_WIDTH, TV_HEIGHT, error);
    if (window == nullptr) {
        std::fprintf(stderr, "tv-viewer: %s\n", error.c_str());
        return 1;
    }
    // A block to open may not be there yet (the viewer started before the game or the
    // test-mode host): the viewer waits for it, saying so in the title.
    catch_tool_interrupt();
    ToolSession session;
    bool not_yet = false;
    bool attached = session_begin(options, session, error, &not_yet);
    if (!attached && !not_yet) {
        viewer_window_close(window);
        std::fprintf(stderr, "tv-viewer: %s\n", error.c_str());
        return 1;
    }

    std::vector<uint8_t> pixels(TV_FRAME_BYTES);
    Progress progress;
    progress.terminal = stdout_is_terminal();
    int32_t shown_frames = 0;
    std::string note;
    std::string last_title;
    uint32_t last_title_ms = 0;
    const uint32_t begin = platform_tick_ms();
    int host_exit = 0;
    bool played = false;
    int32_t last_state = TV_STATE_IDLE;
    while (viewer_window_pump(window, TV_PUMP_MS) && !tool_interrupted()) {
        const uint32_t now = platform_tick_ms();
        if (options.run_ms != 0 && now - begin >= options.run_ms) break;
        if (!attached) {
            if (now - last_title_ms < TV_TITLE_REFRESH_MS) continue;
            last_title_ms = now;
            attached = session_begin(options, session, error, &not_yet);
            if (attached) continue;
            const std::string text = "tv-viewer " + options.mapping + ": waiting (" + error + ")";
            if (text != last_title) viewer_window_set_title(window, text.c_str());
            last_title = text;
            continue;
        }
        uint32_t owner = 0;
        if (note.empty() && session_host_ended(session, &host_exit))
            note = "host ended, exit code " + std::to_string(host_exit);
        if (note.empty() && session_owner_ended(session, &owner))
            note = "host ended: the block's owner, process " + std::to_string(owner) + ", is gone";
        const int32_t state = session_state(session);
        played = played || state == TV_STATE_PLAYING;
        last_state = state;
        if (session_read_new_frame(session, TV_FRAME_LOCK_MS, pixels, &shown_frames))
            viewer_window_show(window, pixels.data());
        fps_meter_update(meter, now, session_frames(session));
        // What ended or failed outranks a clip that may have ended.
        const std::string stalled = stall_note(stall, now, state, session_frames(session));
        const std::string& shown_note = note.empty() ? stalled : note;
        if (now - last_title_ms >= TV_TITLE_REFRESH_MS) {
            const std::string text =
                title(session, session_state(session), session_frames(session), meter, shown_note);
            if (text != last_title) viewer_window_set_title(window, text.c_str());
            last_title = text;
            last_title_ms = now;
        }
        show_progress(progress, now - begin, session_state(session), session_frames(session), meter,
                      shown_note);
    }
    end_progress(progress);
    viewer_window_close(window);
    const bool interrupted = tool_interrupted();
    if (interrupted && session.started_host) std::printf("interrupted: stopping the host\n");

    if (!attached) {
        if (interrupted) return tool_interrupted_exit_code();
        std::fprintf(stderr, "tv-viewer: %s\n", error.c_str());
        return 1;
    }
    const bool started_host = session.started_host;
    bool video_failed = false;
    if (started_host && options.has_video && !interrupted && (!played || last_state == TV_STATE_FAILED)) {
        video_failed = true;
        session_stop_host(session);  // the host's log tells the reason once it has ended
        const std::string reason = session_last_reason(session);
        const char* what = last_state == TV_STATE_FAILED ? "failed" : "never played";
        if (reason.empty()) {
            std::fprintf(stderr, "tv-viewer: the video %s (state %s)\n", what, tv_state_text(last_state));
        } else {
            std::fprintf(stderr, "tv-viewer: the video %s: %s\n", what, reason.c_str());
        }
    }
    std::string report;
    const int code = session_end(session, report);
    // A failed run tells all of its failure on standard error, the host's end with it.
    if (started_host && (code != 0 || video_failed) && !interrupted)
        std::fprintf(stderr, "tv-viewer: %s\n", report.c_str());
    else if (started_host)
        std::printf("%s\n", report.c_str());
    if (interrupted) return tool_interrupted_exit_code();
    if (!started_host) return 0;
    return code == 0 && !video_failed ? 0 : 1;
}
