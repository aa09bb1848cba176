// Where the tests find the build's artifacts: relative to the test executable itself, so the
// same code works natively and under Wine.
#pragma once

#include <filesystem>

std::filesystem::path test_bin_folder();       // folder of the running test executable
std::filesystem::path host_executable_path();  // mirq-tv-host(.exe)
std::filesystem::path test_helper_path();      // tv-test-helper(.exe)
std::filesystem::path example_game_path();     // tv-example-game(.exe), examples/game/tv_game.c
std::filesystem::path scripted_runtime_path(const char* variant = "scripted");  // runtimes/<variant>/libcef.*
std::filesystem::path chromium_runtime_path();                                  // runtimes/chromium/libcef.*
