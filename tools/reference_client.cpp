// tv-client: a reference client of the host, for people integrating it into a game. It does
// what a game does: creates the block and the mutex, starts the host, asks for a video, sets
// the volume, watches the state and the frame counter, saves the last frame and asks the host
// to stop.
//
// Usage: tv-client HOST_EXECUTABLE [--video=ID] [--start=N] [--lang=N] [--volume=N] [--mute]
//                  [--seconds=N] [--frame=OUT.bgra]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/utf.h"
#include "tv_client.h"

namespace {

// Names for the log line only; a state this client does not know prints as "unknown" beside its
// number.
const char* state_name(int32_t state) {
    switch (state) {
        case TV_STATE_IDLE:
            return "idle";
        case TV_STATE_NAVIGATING:
            return "navigating";
        case TV_STATE_LOADED:
            return "loaded";
        case TV_STATE_FAILED:
            return "failed";
        case TV_STATE_PLAYING:
            return "playing";
        default:
            return "unknown";
    }
}

// `option` includes its "=", so the text after it is the value, and "--video=" gives an empty one.
// `value` points into `arg` itself and is not a copy, which suits argv because it lasts as long as
// main. It stays untouched when the option does not match.
bool take_value(const char* arg, const char* option, const char** value) {
    const size_t length = std::strlen(option);
    if (std::strncmp(arg, option, length) != 0) return false;
    *value = arg + length;
    return true;
}

// Returns the exit code for a bad command line, so that main can end with `return usage()`.
int usage() {
    std::fprintf(
        stderr,
        "usage: tv-client HOST_EXECUTABLE [--video=ID] [--start=N] [--lang=N] [--volume=N] [--mute]\n"
        "                 [--seconds=N] [--frame=OUT.bgra]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const char* video = nullptr;
    uint32_t start = 0;
    int32_t lang = 0;
    int32_t volume = 30;
    bool muted = false;
    unsigned seconds = 10;
    const char* frame_path = nullptr;
    // Starts at 2 because argv[1] is the host executable, which has to come first.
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
        } else if (std::strcmp(argv[i], "--mute") == 0) {
            muted = true;
        } else if (take_value(argv[i], "--seconds=", &value)) {
            seconds = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (take_value(argv[i], "--frame=", &value)) {
            frame_path = value;
        } else {
            return usage();
        }
    }

    // The process id keeps the names of two clients running at the same time apart.
    const std::string suffix = std::to_string(platform_process_id());
    TvClient client;
    if (!tv_client_create(client, utf8_to_utf16("mirq-tv-block-" + suffix),
                          utf8_to_utf16("mirq-tv-mutex-" + suffix))) {
        std::fprintf(stderr, "cannot create the block and the mutex\n");
        return 1;
    }
    // Volume and video are set before the host is started, so the requests are made by the time it
    // runs.
    tv_client_set_volume(client, volume, muted);
    if (video != nullptr) tv_client_request_video(client, video, start, lang);

    const std::u16string host = utf8_to_utf16(argv[1]);
    // Both kinds of slash count. The host's folder is the part before the last one: "build/host"
    // gives "build", and a bare "host" gives ".".
    const size_t separator = host.find_last_of(u"\\/");
    const std::u16string folder = separator == std::u16string::npos ? u"." : host.substr(0, separator);
    if (!tv_client_start_host(client, host, {}, folder)) {
        std::fprintf(stderr, "cannot start %s\n", argv[1]);
        tv_client_close(client);
        return 1;
    }

    int32_t last_state = -1;
    // Waiting up to 100 ms for the host's end is also the pause between two looks at the state, so
    // 10 seconds are 100 rounds. A host that ends within this loop ended too soon, whatever its
    // exit code, and the client returns 1.
    for (unsigned tenth = 0; tenth < seconds * 10; ++tenth) {
        int exit_code = 0;
        if (tv_client_wait_host(client, 100, &exit_code)) {
            std::printf("host ended early with exit code %d\n", exit_code);
            tv_client_close(client);
            return 1;
        }
        const int32_t state = tv_client_state(client);
        // A line for each change of state, and one every tenth round (about a second) while
        // nothing changes. The time shown is counted in rounds, not read from a clock.
        if (state != last_state || tenth % 10 == 0) {
            std::printf("%5.1f s  state %d (%s)  frames %d\n", tenth / 10.0, state, state_name(state),
                        tv_client_frames(client));
            last_state = state;
        }
    }

    // The frame is read before the stop is requested, while the host is still running.
    if (frame_path != nullptr) {
        int32_t frames = 0;
        std::vector<uint8_t> pixels;
        if (tv_client_read_frame(client, 1000, &frames, pixels)) {
            if (std::FILE* out = std::fopen(frame_path, "wb")) {
                std::fwrite(pixels.data(), 1, pixels.size(), out);
                std::fclose(out);
                std::printf("frame %d saved to %s\n", frames, frame_path);
            }
        } else {
            std::printf("the mutex could not be had within 1 s\n");
        }
    }

    // The request comes first, then up to 30 s for the host to end. The client returns 0 only if
    // the host ended in that time with exit code 0.
    tv_client_request_stop(client);
    int exit_code = -1;
    const bool ended = tv_client_wait_host(client, 30000, &exit_code);
    // The second text has no place for the number; printf ignores an argument left over.
    std::printf(ended ? "host exit code %d\n" : "host did not end within 30 s\n", exit_code);
    tv_client_close(client);
    return ended && exit_code == 0 ? 0 : 1;
}
