// The host's start-up: its own folder, the runtime library and its entry points, the
// sub-process hand-off, the command line, the block, the log, the browser, then the run loop.
// Every way the process can end is an exit code from here.
#pragma once

#include <string>

constexpr int TV_EXIT_OK = 0;
constexpr int TV_EXIT_NO_LIBRARY = 20;
constexpr int TV_EXIT_NO_ENTRY_POINT = 21;
constexpr int TV_EXIT_NO_NAMES = 22;
constexpr int TV_EXIT_NO_MAPPING = 23;
constexpr int TV_EXIT_NO_VIEW = 24;
constexpr int TV_EXIT_BAD_HEADER = 25;
constexpr int TV_EXIT_NO_MUTEX_OR_OWNER = 26;
constexpr int TV_EXIT_INITIALIZE_FAILED = 27;
constexpr int TV_EXIT_CREATE_FAILED = 28;

// The 32-bit runtime's main thread needs at least 1.5 MiB of stack.
constexpr unsigned TV_MAIN_STACK_BYTES = 4u * 1024u * 1024u;

// The executable's folder: everything before the last '\' or '/' of its path.
std::u16string module_folder_of(const std::u16string& module_path);

// The whole start-up and run. `instance` is the module instance handle on Windows; argc and
// argv are the main arguments elsewhere.
int host_main(void* instance, int argc, char** argv);
