#include "browser/player.h"

#include "browser/cef_api.h"
#include "browser/handlers.h"
#include "browser/player_host.h"
#include "diag/log.h"
#include "host/host_globals.h"

namespace {

constexpr std::u16string_view TV_CONSOLE_PREFIX = u"MIRQTV_";
constexpr std::u16string_view TV_CONSOLE_PLAYING = u"MIRQTV_PLAYING";
// Matched as a prefix: whatever the page adds after the colon reaches the log but not the block.
constexpr std::u16string_view TV_CONSOLE_ERROR = u"MIRQTV_ERROR:";

// Spelled out as ranges because isalnum depends on the locale and is undefined for negative char
// values.
bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Appends to a fixed buffer of UTF-16 units, remembering whether everything fitted.
struct UnitWriter {
    char16_t* out;
    size_t capacity;  // terminator included
    size_t length = 0;
    bool overflow = false;

    void put(char16_t unit) {
        // One unit stays reserved for the terminator: a capacity of 4 takes three units and the
        // fourth sets overflow. A capacity of 0 takes none.
        if (length + 1 >= capacity) {
            overflow = true;
            return;
        }
        out[length++] = unit;
    }
    void put(std::u16string_view text) {
        for (char16_t unit : text) put(unit);
    }
    void put_ascii(const char* text, size_t count) {
        // Going through unsigned char prevents sign extension: byte 0xE9 becomes unit 0x00E9, not
        // 0xFFE9.
        for (size_t i = 0; i < count; ++i) put(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
    }
    void put_unsigned(uint32_t value) {
        // Ten digits hold the largest value, 4294967295. They are produced lowest first and
        // written backwards; the do-while makes 0 yield one digit.
        char digits[10];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) put(static_cast<char16_t>(digits[--count]));
    }
    void put_signed(int32_t value) {
        if (value < 0) {
            put(u'-');
            // Negated as unsigned, so that -2147483648 becomes 2147483648 without signed overflow.
            put_unsigned(0u - static_cast<uint32_t>(value));
        } else {
            put_unsigned(static_cast<uint32_t>(value));
        }
    }
    void finish() {
        // An overflow empties the whole text, so a caller never gets a truncated URL or script.
        if (capacity > 0) out[overflow ? 0 : length] = u'\0';
        if (overflow) length = 0;
    }
};

}  // namespace

bool is_valid_video_id(const char* id) {
    if (id == nullptr) return false;
    // The scan is bounded by the field size, so a field without a zero byte is not read past its
    // end; it then fails the length test.
    size_t length = 0;
    while (length < TV_VIDEO_BYTES && id[length] != '\0') ++length;
    if (length != TV_VIDEO_ID_LENGTH) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!is_id_char(id[i])) return false;
    }
    return true;
}

// The id must already have passed is_valid_video_id: exactly 11 bytes are read without looking for
// a terminator, and nothing is escaped.
bool format_player_url(char16_t* out, size_t capacity, std::u16string_view player_host, const char* id,
                       uint32_t start, int32_t lang) {
    UnitWriter url{out, capacity};
    url.put(u"https://");
    url.put(player_host);
    url.put(u"/patcher/mirq-compact-v1/mirq-tv-player.html?video=");
    url.put_ascii(id, TV_VIDEO_ID_LENGTH);
    url.put(u"&start=");
    url.put_unsigned(start);
    url.put(u"&lang=");
    url.put(lang != 0 ? u"ro" : u"en");
    url.finish();
    return !url.overflow;
}

// A volume of 30 gives "window.mirqVolume=30;" and returns 21; a script that does not fit returns
// 0.
size_t format_volume_script(char16_t* out, size_t capacity, int32_t volume) {
    UnitWriter script{out, capacity};
    script.put(u"window.mirqVolume=");
    script.put_signed(volume);
    script.put(u';');
    script.finish();
    return script.length;
}

int32_t effective_volume(int32_t volume, int32_t muted) {
    if (muted != 0) return 0;
    if (volume > 100) return 100;
    if (volume < 0) return 0;
    return volume;
}

void navigate_player(const char* video, uint32_t start) {
    cef_browser_t* browser = globals.browser;
    if (browser == nullptr) return;

    // Stays in force when the id is invalid or the URL does not fit, so a previous video does not
    // keep playing.
    std::u16string_view url = u"about:blank";
    // Declared outside the block below because url only points into it and is read later.
    char16_t player_url[TV_URL_UNITS];
    if (is_valid_video_id(video)) {
        const int32_t lang = globals.block != nullptr ? shared_load(globals.block->lang) : 0;
        if (format_player_url(player_url, TV_URL_UNITS, TV_PLAYER_HOST, video, start, lang)) url = player_url;
    }
    // A valid test video was copied into the block at start-up, so it already chose the real
    // player page above; without one, test mode shows the built-in page.
    if (globals.test_mode && !is_valid_video_id(globals.test_video)) url = TV_TEST_PAGE;

    cef_frame_t* frame = browser->get_main_frame(browser);
    if (frame == nullptr) return;
    cef_string_t url_string = to_cef_string(url);
    frame->load_url(frame, &url_string);
    clear_cef_string(url_string);
    release_ref(frame);

    // Stored for the blank and test pages too, but not when the browser or frame was missing.
    if (globals.block != nullptr) shared_store(globals.block->state, TV_STATE_NAVIGATING);
    log_line("navigate requested");
}

// The run loop repeats this by time alone, so a newly loaded page gets its volume with a later
// push, and a push skipped here is made up for by the next.
void push_volume() {
    SharedFrameBlock* block = globals.block;
    if (block == nullptr) return;
    char16_t script[TV_SCRIPT_UNITS];
    const size_t length = format_volume_script(
        script, TV_SCRIPT_UNITS, effective_volume(shared_load(block->volume), shared_load(block->muted)));

    cef_browser_t* browser = globals.browser;
    if (browser == nullptr) return;
    cef_frame_t* frame = browser->get_main_frame(browser);
    if (frame == nullptr) return;
    cef_string_t code = to_cef_string(std::u16string_view(script, length));
    cef_string_t script_url = to_cef_string(u"about:blank");
    frame->execute_java_script(frame, &code, &script_url, 0);
    clear_cef_string(script_url);
    clear_cef_string(code);
    release_ref(frame);
}

int CEF_CALLBACK on_console_message(cef_display_handler_t*, cef_browser_t* browser, cef_log_severity_t,
                                    const cef_string_t* message, const cef_string_t*, int) noexcept {
    release_ref(browser);
    if (message == nullptr || (message->str == nullptr && message->length != 0)) return 0;
    const std::u16string_view text(message->str, message->length);
    if (!text.starts_with(TV_CONSOLE_PREFIX)) return 0;

    // Logged first, whatever it says; nothing is narrowed while the log is off or full, so that
    // a page that logs in a loop costs the frames no more than this prefix test. A page may send
    // megabytes: only what the log keeps is looked at, in a fixed buffer, so nothing here can
    // fail to allocate and throw through the runtime.
    if (log_takes_lines()) {
        char line[TV_LOG_MESSAGE_BYTES];
        narrow_console_message(text.data(), text.size(), line, sizeof line);
        log_line(line);
    }

    if (SharedFrameBlock* block = globals.block) {
        if (text == TV_CONSOLE_PLAYING) {
            shared_store(block->state, TV_STATE_PLAYING);
        } else if (text.starts_with(TV_CONSOLE_ERROR)) {
            shared_store(block->state, TV_STATE_FAILED);
        }
    }
    return 0;  // the runtime may still print the message itself
}
