// tv-video-client: plays a video through the host as a game does, and tells what arrived. It
// creates the block and the mutex, starts the host, asks for the video, reads every new frame
// from the block and the clip frame number drawn into it (tools/clip_code.h), prints a one-line
// progress (on stderr), and at the end asks the host to stop. Optionally it leaves a contact sheet of the
// frames it read and a JSON summary of the video figures.
//
// Usage: tv-video-client HOST_EXECUTABLE --video=ID [--start=N] [--lang=N] [--volume=N]
//            [--seconds=N] [--contact-sheet=OUT.png] [--json=OUT.json] [--target=NAME]
//   --seconds   how long to read frames once the state is "playing" (default 10)
//   --json      the summary, one JSON object ("-": stdout): block frames, distinct clip frames per second
//               against the clip's 24, the time to "playing", and the time from a frame's
//               presentation in the page to its arrival in the block (from the page's
//               MIRQTV_CLOCK line in the host's log)
//   --target    the name the summary gives the host build (default "native")
// Exit code 0 when the host played and ended in order.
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
#include "tv_client.h"

namespace {

constexpr int TV_CLIP_FPS = 24;
constexpr int TV_SHEET_FRAMES = 12;
constexpr uint32_t TV_PLAYING_TIMEOUT_MS = 60000;
// Figures below this share of the clip's rate say more about the machine than about the host.
constexpr double TV_TRUSTED_SHARE = 0.75;

const char* const TV_USAGE =
    "usage: tv-video-client HOST_EXECUTABLE --video=ID [--start=N] [--lang=N] [--volume=N]\n"
    "           [--seconds=N] [--contact-sheet=OUT.png] [--json=OUT.json] [--target=NAME]\n";

bool take_value(const char* arg, const char* option, const char** value) {
    const size_t length = std::strlen(option);
    if (std::strncmp(arg, option, length) != 0) return false;
    *value = arg + length;
    return true;
}

int usage() {
    std::fprintf(stderr, "%sTry 'tv-video-client --help'.\n", TV_USAGE);
    return 2;
}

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
    switch (find_tool_convention(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
        case ToolConvention::help:
            std::fputs(TV_USAGE, stdout);
            std::fputs(
                "Plays the video through the host as a game does and tells what arrived: a progress\n"
                "line, the clip frame numbers read from the block, a contact sheet and a JSON summary.\n"
                "\n"
                "  --seconds=N        how long to read frames once the state is playing (default 10)\n"
                "  --contact-sheet=F  frames read from the block, as one PNG\n"
                "  --json=F           the video figures (\"-\": standard output)\n"
                "  --target=NAME      the name the figures give the host build (default native)\n"
                "  --help, --version\n"
                "\n"
                "Exit code 0 when the host played and ended in order; 1 otherwise; 2 for a bad command\n"
                "line; 130 after Ctrl+C (the host stopped in order).\n",
                stdout);
            return 0;
        case ToolConvention::version:
            print_tool_version("tv-video-client");
            return 0;
        case ToolConvention::none:
            break;
    }
    if (argc < 3) return usage();
    const char* video = nullptr;
    uint32_t start = 0;
    int32_t lang = 0;
    int32_t volume = 30;
    double seconds = 10;
    const char* sheet_path = nullptr;
    const char* json_path = nullptr;
    std::string target = "native";
    for (int i = 2; i < argc; ++i) {
        const char* value = nullptr;
        if (take_value(argv[i], "--video=", &value)) {
            video = value;
        } else if (take_value(argv[i], "--start=", &value)) {
            start = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (take_value(argv[i], "--lang=", &value)) {
            lang = static_cast<int32_t>(std::strtol(value, nullptr, 10));
        } else if (take_value(argv[i], "--volume=", &value)) {
            volume = static_cast<int32_t>(std::strtol(value, nullptr, 10));
        } else if (take_value(argv[i], "--seconds=", &value)) {
            seconds = std::strtod(value, nullptr);
        } else if (take_value(argv[i], "--contact-sheet=", &value)) {
            sheet_path = value;
        } else if (take_value(argv[i], "--json=", &value)) {
            json_path = value;
        } else if (take_value(argv[i], "--target=", &value)) {
            target = value;
        } else {
            return usage();
        }
    }
    if (video == nullptr || !(seconds > 0 && seconds <= 3600)) return usage();

    // Before the host starts, so that a Ctrl+C at any time after it stops the host in order.
    catch_tool_interrupt();
    char block[TV_NAME_BYTES];
    char lock[TV_NAME_BYTES];
    TvClient client;
    if (tv_make_names("mirq-tv-video", block, lock, sizeof block) != TV_OK ||
        !tv_client_create(client, utf8_to_utf16(block), utf8_to_utf16(lock))) {
        std::fprintf(stderr, "cannot create the block and the mutex\n");
        return 1;
    }
    tv_client_set_volume(client, volume, false);
    tv_client_request_video(client, video, start, lang);

    const std::u16string host = utf8_to_utf16(argv[1]);
    const size_t separator = host.find_last_of(u"\\/");
    const std::u16string folder = separator == std::u16string::npos ? u"." : host.substr(0, separator);
    const std::string log_path =
        (separator == std::u16string::npos ? std::string(".") : utf16_to_utf8(folder)) + "/mirq-tv-host.log";
    const double started = steady_ms();
    if (!tv_client_start_host(client, host, {}, folder)) {
        std::fprintf(stderr, "cannot start %s\n", argv[1]);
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
        if (now >= next_progress) {
            const double window = playing_at < 0 ? 0 : (now - playing_at) / 1000;
            std::fprintf(stderr, "%s%6.1f s  state %d (%-10s)  frames %6d  fps %5.1f  clip frame %4d %s",
                         terminal ? "\r" : "", (now - started) / 1000, state, tv_state_text(state),
                         tv_client_frames(client),
                         window > 0.5 ? (tv_client_frames(client) - first_playing_frames) / window : 0.0,
                         last_number, terminal ? "" : "\n");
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
            std::fprintf(stderr, "contact sheet: %s (%zu frames)\n", sheet_path, sheet.size());
        } else {
            std::fprintf(stderr, "cannot write %s\n", sheet_path);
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
    if (interrupted) return TV_TOOL_EXIT_INTERRUPTED;
    return ended && exit_code == 0 && playing_at >= 0 ? 0 : 1;
}
