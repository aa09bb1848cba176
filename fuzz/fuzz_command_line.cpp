// The command line: arguments as UTF-16, the way the OS hands them over, split at U+0000.
#include <string_view>

#include "fuzz_input.h"
#include "host/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes input{data, size};
    const std::u16string all = input.rest_utf16();
    std::vector<std::u16string> args;
    size_t begin = 0;
    for (size_t i = 0; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == u'\0') {
            args.emplace_back(all, begin, i - begin);
            begin = i + 1;
        }
    }
    const LaunchOptions options = parse_command_line(args);

    // The test video reaches the block and the URL as a C string: it must end inside its field.
    TV_FUZZ_CHECK(options.test_video[TV_VIDEO_BYTES - 1] == '\0');
    TV_FUZZ_CHECK(options.test_mode == (options.auto_stop_ms != 0));
    TV_FUZZ_CHECK(options.auto_stop_ms == 0 || options.auto_stop_ms == TV_TEST_TIME_MS ||
                  options.auto_stop_ms == TV_TEST_VIDEO_TIME_MS);
    // A name comes from the last argument that gives it, whole.
    std::u16string_view mapping, mutex;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::u16string_view arg = args[i];
        if (arg.starts_with(u"--mapping=")) mapping = arg.substr(10);
        if (arg.starts_with(u"--mutex=")) mutex = arg.substr(8);
    }
    TV_FUZZ_CHECK(options.mapping_name == mapping);
    TV_FUZZ_CHECK(options.mutex_name == mutex);
    return 0;
}
