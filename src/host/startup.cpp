#include "host/startup.h"

#include <cstdio>
#include <cstring>

#include "browser/browser_start.h"
#include "browser/cef_api.h"
#include "diag/log.h"
#include "host/command_line.h"
#include "host/frame_block.h"
#include "host/host_globals.h"
#include "host/run_loop.h"
#include "host/version.h"
#include "platform/platform.h"
#include "platform/utf.h"

HostGlobals globals;

namespace {

// What opening the block obtained. Held, not released, on every early exit: the process ends
// at once and the OS takes it back.
OpenedBlock opened;

}  // namespace

std::u16string module_folder_of(const std::u16string& module_path) {
    const size_t separator = module_path.find_last_of(u"\\/");
    if (separator == std::u16string::npos) return {};
    return module_path.substr(0, separator);
}

namespace {

constexpr const char* TV_USAGE =
    "Usage: mirq-tv-host --mapping=<block name> --mutex=<mutex name> [--test | --test-video=<id>]\n"
    "  or:  mirq-tv-host --help | --version\n"
    "The game's client creates the block and the mutex and starts the host with their names.\n"
    "--test makes its own block and runs 10 s (--test-video=<id>: 30 s with that video), leaving\n"
    "tv-test.json and tv-test.bgra beside the executable. The runtime library libcef.so must lie\n"
    "beside the executable; the log is mirq-tv-host.log there. --help or --version as the only\n"
    "argument prints this text or the release; among other arguments they change nothing.\n";

// A person who started the Linux host by hand learns from one line why it ended. The Windows
// program is a GUI program without a console: its exit code (and the log) is all it says.
int failed(int code, const char* why) noexcept {
#ifdef _WIN32
    (void)why;
#else
    std::fprintf(stderr, "mirq-tv-host: %s (exit %d)\n", why, code);
    std::fflush(stderr);
#endif
    return code;
}

int failed(int code, const std::string& why) {
    return failed(code, why.c_str());
}

std::string text_of(const std::u16string& text) {
    return utf16_to_utf8(text);
}

std::string block_failure(int code, const LaunchOptions& options) {
    const std::string block = "the block \"" + text_of(options.mapping_name) + "\"";
    switch (code) {
        case TV_EXIT_NO_MAPPING:
            return options.test_mode ? block + " could not be created"
                                     : block +
                                           " could not be opened: the client creates it first, as this user"
                                           " and open to nobody else";
        case TV_EXIT_NO_VIEW:
            return block + " could not be mapped whole: it must have " + std::to_string(TV_BLOCK_SIZE) +
                   " bytes";
        case TV_EXIT_BAD_HEADER:
            return block +
                   " lacks the magic MQTV, width 960 or height 540: the client fills the header first";
        default:
            return "the mutex \"" + text_of(options.mutex_name) +
                   "\" could not be created or opened (it must be this user's, open to nobody else), or the"
                   " owner process named in the block could not be opened";
    }
}

int run_with_block(const LaunchOptions& options, const std::u16string& module_folder) {
    const int opened_code = open_frame_block(options.mapping_name, options.mutex_name, options.test_mode,
                                             options.test_video, opened);
    // Known before anything can end the run: every way out removes what test mode made.
    globals.mapping_name = options.mapping_name;
    globals.mutex_name = options.mutex_name;
    globals.mapping_name_made = opened.mapping_made;
    globals.mutex_name_made = opened.mutex_made;
    globals.owner_pid = opened.owner_pid;
    if (opened_code != 0) return failed(opened_code, block_failure(opened_code, options));
    globals.block = opened.block;
    globals.block_mutex = opened.mutex;

    open_host_log();
    log_line("initializing");

    // A stop signal that came before this point (from the entry point on): the first point
    // where the run can end in order, with its log line, its test results and its names
    // removed. No runtime is started just to be shut down again.
    if (platform_stop_signal() != 0) return end_before_browser(opened.owner_process, opened.mapping);

    if (const int code = start_browser(module_folder)) {
        if (!globals.cache_folder_failure.empty()) return failed(code, globals.cache_folder_failure);
        return failed(code,
                      code == TV_EXIT_INITIALIZE_FAILED
                          ? "the runtime failed to initialise (the runtime's own messages, if any, are above)"
                          : "the runtime could not create the browser");
    }
    // The runtime is up: whatever handlers it installed, a shrunk block and a termination
    // request must still reach the run loop.
    platform_reclaim_signal_handlers();
    return run_loop(options.auto_stop_ms, opened.owner_process, opened.mapping);
}

}  // namespace

std::u16string runtime_library_path(const std::u16string& module_folder) {
    // Without a folder the name would start at the root of the current drive (or of the file
    // system): a place the host did not choose, where anyone may have put a library.
    if (module_folder.empty()) return {};
    return module_folder + platform_path_separator() + platform_runtime_library_name();
}

namespace {

// The runtime starts its sub-processes with a "--type=" switch and gives -1 at once to a process
// without one. Told before the hand-off, so that a sub-process keeps the usual action of the
// stop signals for the whole of its work, which happens inside the hand-off.
bool runtime_marks_subprocess([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
    return false;  // no stop signals to give back
#else
    for (int i = 1; argv != nullptr && i < argc && argv[i] != nullptr; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strncmp(argv[i], "--type=", 7) == 0) return true;
    }
    return false;
#endif
}

}  // namespace

HostQuestion host_question(int argc, char** argv) {
    // Only as the one argument: among others (a runtime process's switches, the names) it is an
    // argument like any the host does not list, and changes nothing.
    if (argv == nullptr || argc != 2 || argv[1] == nullptr) return HostQuestion::none;
    if (std::strcmp(argv[1], "--help") == 0) return HostQuestion::help;
    if (std::strcmp(argv[1], "--version") == 0) return HostQuestion::version;
    return HostQuestion::none;
}

int host_main(void* instance, int argc, char** argv) {
    // Before anything is opened: no file of ours may take the number of a closed standard stream.
    platform_settle_standard_streams();
#ifndef _WIN32
    // Before the runtime, so that the answer is there without one. A runtime process never has
    // a single argument: it always has its --type= switch at least.
    if (const HostQuestion question = host_question(argc, argv); question != HostQuestion::none) {
        std::fputs(question == HostQuestion::help ? TV_USAGE : "mirq-tv-host " TV_HOST_VERSION "\n", stdout);
        std::fflush(stdout);
        return TV_EXIT_OK;
    }
#endif
    // The log and the test results are opened by relative name: they belong beside the executable.
    const std::u16string module_folder = module_folder_of(platform_module_path());
    const std::u16string library_path = runtime_library_path(module_folder);
    if (library_path.empty()) {
        return failed(TV_EXIT_NO_LIBRARY,
                      "the executable's own folder, where the runtime library must lie, "
                      "cannot be told");
    }
    platform_set_working_folder(module_folder);  // a failure here is ignored

    Library* library = platform_load_library(library_path);
    if (library == nullptr) {
        return failed(TV_EXIT_NO_LIBRARY, "the runtime library could not be loaded: put " +
                                              text_of(platform_runtime_library_name()) + " beside " +
                                              text_of(platform_module_path()) + " (" +
                                              platform_library_error() + ")");
    }
    if (!resolve_cef_api(library, globals.cef)) {
        return failed(TV_EXIT_NO_ENTRY_POINT, text_of(library_path) +
                                                  " lacks one of the runtime's entry points: not the runtime "
                                                  "this host was built for");
    }

    // Before the hand-off: the runtime may call the command-line hook inside it, and the hook
    // makes runtime strings.
    init_host_app();
#ifdef _WIN32
    (void)argc;
    (void)argv;
    main_args.instance = instance;
#else
    (void)instance;
    main_args.argc = argc;
    main_args.argv = argv;
#endif
    // A sub-process keeps the usual action of the stop signals through all of its work.
    const bool marked_subprocess = runtime_marks_subprocess(argc, argv);
    if (marked_subprocess) platform_release_stop_signals();
    const int subprocess_code = globals.cef.cef_execute_process(&main_args, &host_app, nullptr);
    if (subprocess_code >= 0) {
        // Taken as a sub-process without the mark: what it was sent still ends it as it would have.
        if (!marked_subprocess) platform_release_stop_signals();
        return subprocess_code;
    }

    // The host from here on: a termination request, caught since the entry point, becomes a
    // stop that the run carries out in order, as when the client asks for it.
    platform_catch_stop_signals();

    const LaunchOptions options = parse_command_line(platform_command_line_args(argc, argv));
    if (options.mapping_name.empty() || options.mutex_name.empty()) {
        failed(TV_EXIT_NO_NAMES,
               "--mapping= and --mutex= name the client's block and mutex; both are needed");
#ifndef _WIN32
        std::fputs(TV_USAGE, stderr);
#endif
        return TV_EXIT_NO_NAMES;
    }
    globals.test_mode = options.test_mode;
    static_assert(sizeof globals.test_video == sizeof options.test_video);
    std::memcpy(globals.test_video, options.test_video, sizeof globals.test_video);

    const int code = run_with_block(options, module_folder);
    // In test mode the names this run made are its own: where names outlive their holders, they
    // go however the run ends (the orderly shutdown has removed them already; an early exit
    // still holds what it opened). A name that the run found stays whoever's it is.
    remove_made_names(opened.mapping, opened.mutex);
    return code;
}

int host_main_guarded(void* instance, int argc, char** argv) noexcept {
    try {
        return host_main(instance, argc, argv);
    } catch (...) {
        // Only the start-up can throw here (paths, arguments, the cache folder's name and its
        // log line), all of it before the runtime is initialised: there is nothing to shut down,
        // and the runtime never sees it. What allocates later, the cache folder's release at
        // the end, keeps its failures to itself, so that an orderly run still ends with
        // "shutdown complete" and 0.
        return failed(TV_EXIT_INITIALIZE_FAILED, "out of memory during the start-up");
    }
}
