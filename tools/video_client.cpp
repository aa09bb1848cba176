// tv-video-client: plays a video through the host as a game does, and tells what arrived. It
// creates the block and the mutex, starts the host, asks for the video, reads every new frame
// from the block and the clip frame number drawn into it (tools/clip_code.h), prints a one-line
// progress (on stderr), and at the end asks the host to stop. Optionally it leaves a contact
// sheet of the frames it read and a JSON summary of the video figures (scripts/demo.sh,
// bench/video_fps.sh). `tv-video-client --help` lists the options.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clip_code.h"
#include "contact_sheet.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "progress.h"
#include "tool_conventions.h"
#include "tool_options.h"
#include "tv_client.h"

namespace {

constexpr int TV_CLIP_FPS = 24;
constexpr int TV_SHEET_FRAMES = 12;
constexpr uint32_t TV_PLAYING_TIMEOUT_MS = 60000;
// Figures below this share of the clip's rate say more about the machine than about the host.
constexpr double TV_TRUSTED_SHARE = 0.75;

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double steady_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The first MIRQTV_CLOCK line of the host's log: the media time (s) of a picture and when the
// page showed it (ms since 1970).
bool read_page_clock(const std::string& log_path, double* media_seconds, double* shown_ms) {
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(" MIRQTV_CLOCK:");
        if (at == std::string::npos) continue;
        return std::sscanf(line.c_str() + at + 14, "%lf@%lf", media_seconds, shown_ms) == 2;
    }
    return false;
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

struct Arrival {
    int number;
    double wall_ms;  // when the client first read it
};

}  // namespace

int main(int argc, char** argv) {
    ToolOptions options;
    int command_line_code = 0;
    if (!read_tool_command_line(ToolKind::video, argc, argv, options, command_line_code))
        return command_line_code;
    const char* video = options.video.c_str();
    const double seconds = options.run_ms / 1000.0;
    const char* sheet_path = options.sheet_path.empty() ? nullptr : options.sheet_path.c_str();
    const char* json_path = options.json_path.empty() ? nullptr : options.json_path.c_str();
    const std::string& target = options.target;

    // Before the host starts, so that a Ctrl+C at any time after it stops the host in order.
    catch_tool_interrupt();
    char block[TV_NAME_BYTES];
    char lock[TV_NAME_BYTES];
    TvClient client;
    if (tv_make_names("mirq-tv-video", block, lock, sizeof block) != TV_OK ||
        !tv_client_create(client, utf8_to_utf16(block), utf8_to_utf16(lock))) {
        std::fprintf(stderr, "tv-video-client: cannot create the block and the mutex\n");
        return 1;
    }
    tv_client_set_volume(client, options.volume, options.muted);
    tv_client_request_video(client, video, options.start, options.lang);

    const std::u16string host = utf8_to_utf16(options.host);
    const size_t separator = host.find_last_of(u"\\/");
    const std::u16string folder = separator == std::u16string::npos ? u"." : host.substr(0, separator);
    const std::string log_path =
        (separator == std::u16string::npos ? std::string(".") : utf16_to_utf8(folder)) + "/mirq-tv-host.log";
    const double started = steady_ms();
    if (!tv_client_start_host(client, host, {}, folder)) {
        std::fprintf(stderr, "tv-video-client: cannot start %s\n", options.host.c_str());
        tv_client_close(client);
        return 1;
    }

    // On a terminal the progress is rewritten in place; into a file or pipe, a line a second.
    const bool terminal = stderr_is_terminal();
    // Reads until `seconds` after the first "playing", or gives up when it never comes.
    std::vector<uint8_t> pixels;
    std::vector<Arrival> arrivals;
    std::vector<SheetFrame> sheet;
    double playing_at = -1;
    double next_progress = 0;
    StallWatch stall;
    size_t progress_length = 0;
    double next_sheet = 0;
    int32_t last_frames = -1;
    int32_t first_playing_frames = 0;
    int last_number = -1;
    int frames_read = 0;  // frames read from the block from "playing" on
    bool ended_early = false;
    int early_code = 0;
    while (true) {
        const double now = steady_ms();
        const int32_t state = tv_client_state(client);
        if (playing_at < 0 && state == TV_STATE_PLAYING) {
            playing_at = now;
            first_playing_frames = tv_client_frames(client);
            next_sheet = now;
        }
        if (playing_at < 0 ? now - started > TV_PLAYING_TIMEOUT_MS : now - playing_at > seconds * 1000) break;
        if (tool_interrupted()) break;
        if (tv_client_wait_host(client, 0, &early_code)) {
            ended_early = true;
            break;
        }
        int32_t frames = tv_client_frames(client);
        if (frames != last_frames && tv_client_read_frame(client, 100, &frames, pixels)) {
            last_frames = frames;
            if (playing_at >= 0) ++frames_read;
            const int number = tv_clip_frame_number(pixels.data(), TV_WIDTH, TV_HEIGHT);
            if (number >= 0 && number != last_number && playing_at >= 0)
                arrivals.push_back({number, wall_ms()});
            if (number >= 0) last_number = number;
            // The sheet's frames are spread over the time from "playing" on.
            if (sheet_path != nullptr && playing_at >= 0 && now >= next_sheet &&
                static_cast<int>(sheet.size()) < TV_SHEET_FRAMES) {
                char label[96];
                std::snprintf(label, sizeof label, "%.2f s  frame %s  state %d", (now - started) / 1000,
                              number >= 0 ? std::to_string(number).c_str() : "-", state);
                sheet.push_back({sheet_thumbnail(pixels.data()), label});
                next_sheet = now + seconds * 1000 / TV_SHEET_FRAMES;
            }
        }
        const std::string stalled =
            stall_note(stall, static_cast<uint32_t>(now), state, tv_client_frames(client));
        if (now >= next_progress) {
            const double window = playing_at < 0 ? 0 : (now - playing_at) / 1000;
            char figures[160];
            std::snprintf(
                figures, sizeof figures, "%6.1f s  state %d (%-10s)  frames %6d  fps %5.1f  clip frame %4d",
                (now - started) / 1000, state, tv_state_text(state), tv_client_frames(client),
                window > 0.5 ? (tv_client_frames(client) - first_playing_frames) / window : 0.0, last_number);
            std::string line = figures;
            if (!stalled.empty()) line += "  (" + stalled + ")";
            // On a terminal the line is rewritten in place, over a longer one before it too.
            const size_t pad = terminal && progress_length > line.size() ? progress_length - line.size() : 0;
            std::fprintf(stderr, "%s%s%*s%s", terminal ? "\r" : "", line.c_str(), static_cast<int>(pad), "",
                         terminal ? "" : "\n");
            progress_length = line.size();
            std::fflush(stderr);
            next_progress = now + (terminal ? 250 : 1000);
        }
        platform_sleep_ms(2);
    }
    if (terminal) std::fprintf(stderr, "\n");
    const bool interrupted = tool_interrupted();
    if (interrupted) std::fprintf(stderr, "interrupted: stopping the host\n");
    const double measured = playing_at < 0 ? 0 : (steady_ms() - playing_at) / 1000;
    const int32_t block_frames = tv_client_frames(client) - first_playing_frames;

    int exit_code = early_code;
    bool ended = ended_early;
    if (!ended) {
        tv_client_request_stop(client);
        ended = tv_client_wait_host(client, 30000, &exit_code);
    }
    tv_client_close(client);
    if (ended_early) std::fprintf(stderr, "the host ended early with exit code %d\n", exit_code);
    if (!ended) std::fprintf(stderr, "the host did not end within 30 s of the stop request\n");
    if (playing_at < 0) std::fprintf(stderr, "the state never became 4 (playing)\n");

    if (sheet_path != nullptr && !sheet.empty()) {
        if (write_contact_sheet(sheet_path, sheet)) {
            std::fprintf(stderr, "contact sheet written: %zu frames\n", sheet.size());
        } else {
            std::fprintf(stderr, "tv-video-client: cannot write %s\n", sheet_path);
        }
    }

    std::vector<int> distinct;
    for (const Arrival& a : arrivals) distinct.push_back(a.number);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const double distinct_per_second = measured > 0 ? static_cast<double>(distinct.size()) / measured : 0.0;
    // Figures far below the clip's rate are flagged, with what the client saw of the cause.
    if (!interrupted && playing_at >= 0 && measured > 0 &&
        distinct_per_second < TV_TRUSTED_SHARE * TV_CLIP_FPS) {
        const double block_per_second = block_frames / measured;
        std::fprintf(stderr,
                     "warning: only %.2f distinct clip frames per second of %d: ", distinct_per_second,
                     TV_CLIP_FPS);
        if (block_per_second < TV_TRUSTED_SHARE * TV_CLIP_FPS)
            std::fprintf(stderr,
                         "the block got only %.1f frames per second, the browser painted slowly (a busy "
                         "machine?)\n",
                         block_per_second);
        else
            std::fprintf(stderr,
                         "%zu of the %d frames read from the block showed a new clip frame, the page's video "
                         "played slowly or stalled while the browser kept painting (a busy machine?)\n",
                         arrivals.size(), frames_read);
    }

    if (json_path != nullptr) {
        // Presentation to block: the page's clock line pins a media time to a wall time; frame n
        // is then shown n / 24 s of media time later, played at normal speed.
        std::string latency;
        double media_seconds = 0;
        double shown_ms = 0;
        if (read_page_clock(log_path, &media_seconds, &shown_ms) && !arrivals.empty()) {
            std::vector<double> delays;
            for (const Arrival& a : arrivals) {
                const double presented =
                    shown_ms + (a.number / static_cast<double>(TV_CLIP_FPS) - media_seconds) * 1000;
                delays.push_back(a.wall_ms - presented);
            }
            char text[128];
            std::snprintf(text, sizeof text,
                          ",\"presentation_to_block_ms_median\":%.1f,\"presentation_to_block_ms_p95\":%.1f",
                          percentile(delays, 0.5), percentile(delays, 0.95));
            latency = text;
        }
        char summary[512];
        std::snprintf(
            summary, sizeof summary,
            "{\"target\":\"%s\",\"clip\":\"%s\",\"seconds\":%.2f,\"block_frames\":%d,"
            "\"distinct_clip_frames\":%zu,\"clip_fps\":%d,\"distinct_per_second\":%.2f,"
            "\"first_playing_ms\":%s%s}\n",
            target.c_str(), video, measured, block_frames, distinct.size(), TV_CLIP_FPS, distinct_per_second,
            playing_at < 0 ? "null" : std::to_string(static_cast<long>(playing_at - started)).c_str(),
            latency.c_str());
        if (std::strcmp(json_path, "-") == 0) {
            std::fputs(summary, stdout);
        } else if (std::FILE* out = std::fopen(json_path, "w")) {
            std::fputs(summary, out);
            std::fclose(out);
        }
    }
    if (interrupted) return tool_interrupted_exit_code();
    return ended && exit_code == 0 && playing_at >= 0 ? 0 : 1;
}
