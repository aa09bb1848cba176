// The host's start-up: its own folder, the runtime library and its entry points, the
// sub-process hand-off, the command line, the block, the log, the browser, then the run loop.
// Every way the process can end is an exit code from here.
#pragma once

#include <string>

#include "host/exit_codes.h"

// The 32-bit runtime's main thread needs at least 1.5 MiB of stack.
constexpr unsigned TV_MAIN_STACK_BYTES = 4u * 1024u * 1024u;

// The executable's folder: everything before the last '\' or '/' of its path; empty when the
// path is empty (on Windows: it needed 260 units or more) or has no separator.
std::u16string module_folder_of(const std::u16string& module_path);

// The runtime library in `module_folder`; empty (the host ends with exit 20) for an empty folder.
std::u16string runtime_library_path(const std::u16string& module_folder);

// What a person at a shell may ask the Linux host instead of running it: "--help" or
// "--version" as the only argument. Anywhere else they are arguments the host does not list.
enum class HostQuestion { none, help, version };
HostQuestion host_question(int argc, char** argv);

// The whole start-up and run. `instance` is the module instance handle on Windows; argc and
// argv are the main arguments elsewhere.
int host_main(void* instance, int argc, char** argv);

// host_main for the entry point: an exception (only a failed allocation can throw, and only
// during the start-up, before the runtime is initialised) ends the process with exit code 27
// instead of crossing into the OS.
int host_main_guarded(void* instance, int argc, char** argv) noexcept;
