// tv-client: a client of the host for people integrating it into a game, and for looking at
// what a host does. It does what a game does: creates the block and the mutex, starts the
// host, asks for a video, sets the volume, shows the state, frames and frames per second while
// the host runs, saves frames as PNG (once at the end, or every so often) and stops the host.
// `tv-client --help` lists the options.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "png_file.h"
#include "progress.h"
#include "tool_conventions.h"
#include "tool_options.h"
#include "tool_session.h"

namespace {

constexpr uint32_t TV_POLL_MS = 50;
constexpr uint32_t TV_LAST_FRAME_WAIT_MS = 1000;

// The newest frame: copied only when the counter moved since the last copy.
struct LatestFrame {
    std::vector<uint8_t> pixels;
    int32_t frames = 0;  // 0: nothing copied yet (the counter starts at 0)
};

bool refresh(ToolSession& session, LatestFrame& latest, uint32_t timeout_ms) {
    session_read_new_frame(session, timeout_ms, latest.pixels, &latest.frames);
    return latest.frames != 0;
}

bool write_raw(const std::string& path, const std::vector<uint8_t>& pixels, std::string& error) {
    std::ofstream out(std::filesystem::path(utf8_to_utf16(path)), std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (out) out.close();
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
}

bool write_png(const std::string& path, const LatestFrame& latest, std::string& error) {
    return png_write_bgra_file(std::filesystem::path(utf8_to_utf16(path)), latest.pixels.data(), TV_WIDTH,
                               TV_HEIGHT, error);
}

}  // namespace

int main(int argc, char** argv) {
    ToolOptions options;
    int command_line_code = 0;
    if (!read_tool_command_line(ToolKind::client, argc, argv, options, command_line_code))
        return command_line_code;
    std::string error;

    if (options.remove_stale_caches) {
        int removed = 0;
        const TvError cleaned = tv_remove_stale_cache_folders(&removed);
        if (cleaned != TV_OK) {
            std::fprintf(stderr,
                         "tv-client: stale browser cache folders stay: %s (OS error %d); %d removed\n",
                         tv_error_text(cleaned), tv_last_os_error(), removed);
            return 1;
        }
        std::printf("stale browser cache folders removed: %d\n", removed);
        if (options.host.empty()) return 0;
    }

    // Before the host starts, so that a Ctrl+C at any time after it stops the host in order.
    catch_tool_interrupt();
    ToolSession session;
    if (!session_begin(options, session, error)) {
        std::fprintf(stderr, "tv-client: %s\n", error.c_str());
        return 1;
    }
    std::printf("block %s, mutex %s, host %s\n", session.mapping.c_str(), session.mutex.c_str(),
                options.host.c_str());

    bool failed = false;
    Progress progress;
    progress.terminal = stdout_is_terminal();
    FpsMeter meter;
    StallWatch stall;
    LatestFrame latest;
    unsigned snapshots = 0;
    uint32_t next_snapshot_ms = options.every_ms;
    const uint32_t begin = platform_tick_ms();
    int host_exit = 0;
    bool ended_early = false;
    bool played = false;
    int32_t last_state = TV_STATE_IDLE;
    for (;;) {
        const uint32_t elapsed = platform_tick_ms() - begin;
        if (session_host_ended(session, &host_exit)) {
            ended_early = true;
            break;
        }
        const bool time_up = elapsed >= options.run_ms;
        if (tool_interrupted()) break;
        const int32_t frames = session_frames(session);
        const int32_t state = session_state(session);
        played = played || state == TV_STATE_PLAYING;
        last_state = state;
        fps_meter_update(meter, platform_tick_ms(), frames);
        const std::string note = stall_note(stall, platform_tick_ms(), state, frames);
        if (!time_up) show_progress(progress, elapsed, state, frames, meter, note);
        // A snapshot due at the very end (--seconds a multiple of --every) is still taken.
        if (options.every_ms != 0 && elapsed >= next_snapshot_ms && next_snapshot_ms <= options.run_ms) {
            next_snapshot_ms += options.every_ms * ((elapsed - next_snapshot_ms) / options.every_ms + 1);
            // Snapshots begin with the first frame: before it there is nothing to show.
            if (refresh(session, latest, TV_LAST_FRAME_WAIT_MS)) {
                const std::string path = snapshot_path(options.png_path, ++snapshots);
                if (!write_png(path, latest, error)) {
                    end_progress(progress);
                    std::fprintf(stderr, "tv-client: %s\n", error.c_str());
                    failed = true;
                    break;
                }
            }
        }
        if (time_up) break;
        platform_sleep_ms(TV_POLL_MS);
    }
    end_progress(progress);
    const bool interrupted = tool_interrupted();
    if (interrupted) std::printf("interrupted: stopping the host\n");

    // The last frame, also when the host ended early: its pixels stay in the block.
    const bool want_last =
        !options.frame_path.empty() || (!options.png_path.empty() && options.every_ms == 0);
    if (!failed && want_last) {
        if (!refresh(session, latest, TV_LAST_FRAME_WAIT_MS)) {
            std::fprintf(stderr, "tv-client: no frame arrived, nothing saved\n");
            failed = true;
        } else {
            if (!options.png_path.empty() && options.every_ms == 0) {
                if (write_png(options.png_path, latest, error)) {
                    std::printf("frame %d saved to %s\n", latest.frames, options.png_path.c_str());
                } else {
                    std::fprintf(stderr, "tv-client: %s\n", error.c_str());
                    failed = true;
                }
            }
            if (!options.frame_path.empty()) {
                if (write_raw(options.frame_path, latest.pixels, error)) {
                    std::printf("frame %d saved to %s\n", latest.frames, options.frame_path.c_str());
                } else {
                    std::fprintf(stderr, "tv-client: %s\n", error.c_str());
                    failed = true;
                }
            }
        }
    }
    if (!failed && options.every_ms != 0) {
        if (snapshots == 0) {
            std::fprintf(stderr, "tv-client: no frame arrived, no snapshot saved\n");
            failed = true;
        } else {
            std::printf("%u snapshots saved: %s to %s\n", snapshots,
                        snapshot_path(options.png_path, 1).c_str(),
                        snapshot_path(options.png_path, snapshots).c_str());
        }
    }

    // A video that never played, or whose run ended failed, fails the run: with the page's
    // reason where the host's log has one.
    bool video_failed = false;
    if (options.has_video && !interrupted && (!played || last_state == TV_STATE_FAILED)) {
        video_failed = true;
        // The host's log tells the reason once the host has ended.
        session_stop_host(session);
        const std::string reason = session_last_reason(session);
        const char* what = last_state == TV_STATE_FAILED ? "failed" : "never played";
        if (reason.empty()) {
            std::fprintf(stderr, "tv-client: the video %s (state %s)\n", what, tv_state_text(last_state));
        } else {
            std::fprintf(stderr, "tv-client: the video %s: %s\n", what, reason.c_str());
        }
    }

    std::string report;
    const int code = session_end(session, report);
    // A failed run tells all of its failure on standard error, the host's end with it.
    if (ended_early)
        std::fprintf(stderr, "tv-client: the host ended before the time was up: %s\n", report.c_str());
    else if (code != 0 && !interrupted)
        std::fprintf(stderr, "tv-client: %s\n", report.c_str());
    else
        std::printf("%s\n", report.c_str());
    if (interrupted) return tool_interrupted_exit_code();
    return failed || ended_early || video_failed || code != 0 ? 1 : 0;
}
