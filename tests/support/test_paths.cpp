/*
 * Builds each path from the running executable's own location, never from the working directory.
 * Executables are looked for beside it, runtimes in `runtimes` next to its folder. The functions
 * only compose paths; none checks that the file exists.
 */
#include "test_paths.h"

#include "platform/platform.h"

namespace fs = std::filesystem;

fs::path test_bin_folder() {
    return fs::path(platform_module_path()).parent_path();
}

#ifdef _WIN32
static const char* const TV_EXE_SUFFIX = ".exe";
static const char* const TV_RUNTIME_NAME = "libcef.dll";
#else
static const char* const TV_EXE_SUFFIX = "";
static const char* const TV_RUNTIME_NAME = "libcef.so";
#endif

fs::path host_executable_path() {
    return test_bin_folder() / (std::string("mirq-tv-host") + TV_EXE_SUFFIX);
}

fs::path test_helper_path() {
    return test_bin_folder() / (std::string("tv-test-helper") + TV_EXE_SUFFIX);
}

fs::path example_game_path() {
    return test_bin_folder() / (std::string("tv-example-game") + TV_EXE_SUFFIX);
}

fs::path scripted_runtime_path(const char* variant) {
    // One level up: /b/bin/test gives /b/runtimes/scripted/libcef.so.
    return test_bin_folder().parent_path() / "runtimes" / variant / TV_RUNTIME_NAME;
}

fs::path chromium_runtime_path() {
    return test_bin_folder().parent_path() / "runtimes" / "chromium" / TV_RUNTIME_NAME;
}
