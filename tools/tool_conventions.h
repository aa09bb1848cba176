// What every tool of this project does alike, whatever its options: --help and --version exit
// 0, and a Ctrl+C ends it, after its host was stopped in order, with the code a shell gives a
// program that SIGINT ended.
#pragma once

#include <string>
#include <vector>

constexpr int TV_TOOL_EXIT_INTERRUPTED = 130;  // 128 + SIGINT

// "<program> <version>" and a newline on stdout.
void print_tool_version(const char* program);

enum class ToolConvention { none, help, version };

// --help (or -h) or --version anywhere in `args` (the arguments after the program's name), for
// the tools whose other arguments are checked later; --help wins.
ToolConvention find_tool_convention(const std::vector<std::string>& args);

// Installs the Ctrl+C handler; tool_interrupted() then tells whether one came.
void catch_tool_interrupt();
bool tool_interrupted();
