// What every tool of this project does alike, whatever its options: --help and --version exit
// 0, and a Ctrl+C (or SIGTERM) ends it, after its host was stopped in order, with the code a
// shell gives a program that the signal ended.
#pragma once

#include <string>
#include <vector>

// "<program> <version>" and a newline on stdout.
void print_tool_version(const char* program);

enum class ToolConvention { none, help, version };

// --help (or -h) or --version anywhere in `args` (the arguments after the program's name)
// before a "--", for the tools whose other arguments are checked later; --help wins.
ToolConvention find_tool_convention(const std::vector<std::string>& args);

// For a tool whose only options are --help and --version: the other arguments, all of them
// after a "--", and before it those that do not begin with "-" (a lone "-" is one). False with
// `error` naming the first other option.
bool tool_operands(const std::vector<std::string>& args, std::vector<std::string>& operands,
                   std::string& error);

// Installs the handler of Ctrl+C (SIGINT) and SIGTERM; tool_interrupted() then tells whether
// one came, and tool_interrupted_exit_code() the exit code to end with: 130 after SIGINT, 143
// after SIGTERM.
void catch_tool_interrupt();
bool tool_interrupted();
int tool_interrupted_exit_code();
