// The video id a client writes, the player URL built from it, and the volume script.
#include <algorithm>
#include <memory>

#include "browser/player.h"
#include "browser/player_host.h"
#include "fuzz_input.h"
#include "host/frame_block.h"

namespace {

bool url_safe(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'0' && unit <= u'9') ||
           std::u16string_view(u"-_.:/?&=").find(unit) != std::u16string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes input{data, size};
    // The block's field as the run loop hands it over: 32 bytes, the last forced to zero.
    const std::unique_ptr<char[]> video(new char[TV_VIDEO_BYTES]);
    input.take(video.get(), TV_VIDEO_BYTES);
    video[TV_VIDEO_BYTES - 1] = '\0';
    const uint32_t start = input.take_u32();
    const int32_t lang = static_cast<int32_t>(input.take_u32());
    const int32_t volume = static_cast<int32_t>(input.take_u32());
    const int32_t muted = static_cast<int32_t>(input.take_u32());
    const size_t capacity = input.take_u32() % (TV_URL_UNITS + 64);

    const bool valid = is_valid_video_id(video.get());
    if (valid) {
        TV_FUZZ_CHECK(std::strlen(video.get()) == TV_VIDEO_ID_LENGTH);
        const std::unique_ptr<char16_t[]> url(new char16_t[TV_URL_UNITS]);
        // The longest URL fits the host's buffer: the build refuses a server name that breaks it.
        TV_FUZZ_CHECK(format_player_url(url.get(), TV_URL_UNITS, TV_PLAYER_HOST, video.get(), start, lang));
        const std::u16string_view text(url.get());
        TV_FUZZ_CHECK(text.size() < TV_URL_UNITS);
        for (char16_t unit : text) TV_FUZZ_CHECK(url_safe(unit));
        // Nothing of the id may change the query's shape: one '?', three parameters.
        TV_FUZZ_CHECK(std::count(text.begin(), text.end(), u'?') == 1);
        TV_FUZZ_CHECK(std::count(text.begin(), text.end(), u'&') == 2);
        TV_FUZZ_CHECK(std::count(text.begin(), text.end(), u'=') == 3);
        TV_FUZZ_CHECK(text.ends_with(lang == 0 ? u"&lang=en" : u"&lang=ro"));

        // Any smaller buffer gets the whole URL or nothing, never a cut one.
        if (capacity > 0) {
            const std::unique_ptr<char16_t[]> small(new char16_t[capacity]);
            if (format_player_url(small.get(), capacity, TV_PLAYER_HOST, video.get(), start, lang))
                TV_FUZZ_CHECK(std::u16string_view(small.get()) == text);
            else
                TV_FUZZ_CHECK(small[0] == u'\0');
        }
    }

    const int32_t effective = effective_volume(volume, muted);
    TV_FUZZ_CHECK(effective >= 0 && effective <= 100);
    TV_FUZZ_CHECK(muted == 0 || effective == 0);
    const size_t script_capacity = capacity % 40 + 1;
    const std::unique_ptr<char16_t[]> script(new char16_t[script_capacity]);
    const size_t length = format_volume_script(script.get(), script_capacity, volume);
    TV_FUZZ_CHECK(length < script_capacity);
    TV_FUZZ_CHECK(script[length] == u'\0');
    return 0;
}
