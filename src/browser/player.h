// The host's whole conversation with the web player page: the player URL for a video id,
// the volume script towards the page, and the page's console reports back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirq_tv/protocol.h"

constexpr size_t TV_URL_UNITS = 512;      // URL buffer, terminator included
constexpr size_t TV_SCRIPT_UNITS = 1024;  // volume script buffer, terminator included
constexpr size_t TV_VIDEO_ID_LENGTH = TV_VIDEO_ID_CHARS;

// The built-in page that test mode shows when it has no valid test video: green, with the
// red component changing every 100 ms so that successive frames differ.
constexpr const char16_t* TV_TEST_PAGE =
    u"data:text/html,<html><body style='margin:0;background:rgb(20,160,80);color:white;font:60px Arial'>"
    u"MIRQ TV TEST<script>setInterval(()=>document.body.style.backgroundColor='rgb('+Math.floor(Date.now()/"
    u"100%255)+',160,80)',100)</script></body></html>";

// Exactly 11 bytes of ASCII letters, digits, '_' or '-' and then a zero byte, within 32 bytes.
// Nothing else may reach a URL: every accepted character stands in a query unescaped.
bool is_valid_video_id(const char* id);

// "https://<host>/patcher/mirq-compact-v1/mirq-tv-player.html?video=<id>&start=<start>&lang=<en|ro>"
// into `out` (zero-terminated). Returns false, leaving `out` empty, when it would not fit in
// `capacity` units: a URL is never cut short.
bool format_player_url(char16_t* out, size_t capacity, std::u16string_view player_host, const char* id,
                       uint32_t start, int32_t lang);

// "window.mirqVolume=<volume>;" into `out` (zero-terminated). Returns the length.
size_t format_volume_script(char16_t* out, size_t capacity, int32_t volume);

// The volume the page gets: 0 when muted, else the block's value clamped to 0..100.
int32_t effective_volume(int32_t volume, int32_t muted);

// Loads the player page for `video` (a zero-terminated copy of the block's field), or
// "about:blank" for an invalid id, or the test page in test mode without a valid test video.
void navigate_player(const char* video, uint32_t start);

// Runs the volume script in the main frame, if there is one.
void push_volume();
