// A page's console messages through the static handler object the client hands out: the
// prefix rules on the block's state and the narrowed log text.
#include <cstdio>
#include <memory>

#include "browser/browser_start.h"
#include "diag/log.h"
#include "fuzz_input.h"
#include "host/host_globals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<SharedFrameBlock> block(new SharedFrameBlock());
    static bool ready = false;
    if (!ready) {
        init_handler_objects();
        globals.block = block.get();
        globals.host_log = std::fopen("/dev/null", "w");  // the narrowing runs only with a log
        ready = true;
    }
    FuzzBytes input{data, size};
    const int32_t state_before = static_cast<int32_t>(input.take_u32() % 5);
    const cef_log_severity_t level = static_cast<cef_log_severity_t>(input.take_u32());
    const std::u16string text = input.rest_utf16();
    // Exactly as long as the message, so a read past its end shows.
    const std::unique_ptr<char16_t[]> units(new char16_t[text.size() + 1]);
    std::memcpy(units.get(), text.data(), text.size() * sizeof(char16_t));
    const cef_string_t message = {text.empty() ? nullptr : units.get(), text.size(), nullptr};
    const cef_string_t source = {const_cast<char16_t*>(u"about:blank"), 11, nullptr};

    block->state = state_before;
    const int result = host_display_handler.on_console_message(&host_display_handler, nullptr, level,
                                                               &message, &source, static_cast<int>(size));
    TV_FUZZ_CHECK(result == 0);

    const std::u16string_view view(text);
    int32_t expected = state_before;
    if (view == u"MIRQTV_PLAYING") expected = TV_STATE_PLAYING;
    if (view.starts_with(u"MIRQTV_ERROR:")) expected = TV_STATE_FAILED;
    TV_FUZZ_CHECK(block->state == expected);

    const std::string narrowed = narrow_console_text(text.data(), text.size());
    TV_FUZZ_CHECK(narrowed.size() <= text.size());
    TV_FUZZ_CHECK(narrowed.find('\0') == std::string::npos);
    return 0;
}
