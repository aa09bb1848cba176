// A page's console messages through the static handler object the client hands out: the
// prefix rules on the block's state, and the narrowed text in the log.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "browser/browser_start.h"
#include "diag/log.h"
#include "fuzz_input.h"
#include "host/host_globals.h"

namespace {

// The log is a temporary file, emptied before each message and read back after it.
std::string logged_since_rewind(std::FILE* log) {
    std::fflush(log);
    std::string text;
    std::rewind(log);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, log)) > 0) text.append(chunk, n);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<SharedFrameBlock> block(new SharedFrameBlock());
    static bool ready = false;
    if (!ready) {
        init_handler_objects();
        globals.block = block.get();
        globals.host_log = std::tmpfile();  // the narrowing runs only with a log
        ready = true;
    }
    if (globals.host_log == nullptr) return 0;
    std::rewind(globals.host_log);
    if (ftruncate(fileno(globals.host_log), 0) != 0) return 0;
    // Each input is a run of its own: the run's bound on what the log takes starts afresh.
    globals.log_bytes = 0;
    globals.log_limited = false;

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

    // Only the page bridge's messages are logged, each as one line of bounded length and
    // without control bytes, whatever the page put in it.
    const std::string log = logged_since_rewind(globals.host_log);
    if (!view.starts_with(u"MIRQTV_")) {
        TV_FUZZ_CHECK(log.empty());
        return 0;
    }
    TV_FUZZ_CHECK(!log.empty() && log.back() == '\n');
    const size_t space = log.find(' ');
    TV_FUZZ_CHECK(space != std::string::npos);
    const std::string written = log.substr(space + 1, log.size() - space - 2);
    TV_FUZZ_CHECK(written.size() < TV_LOG_MESSAGE_BYTES);
    // Every line after the first is a continuation: it starts with the indent, never a tick.
    const std::string indent = TV_LOG_CONTINUATION;
    for (size_t i = 0; i < written.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(written[i]);
        if (c == '\n') {
            TV_FUZZ_CHECK(written.compare(i + 1, indent.size(), indent) == 0);
            continue;
        }
        TV_FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    }
    TV_FUZZ_CHECK(written.rfind("MIRQTV_", 0) == 0);
    return 0;
}
