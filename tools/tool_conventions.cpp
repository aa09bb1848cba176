/*
 * Recognises --help and --version, collects plain operands and remembers the signal that asked a
 * tool to end. The handler only stores a number, so a tool has to call catch_tool_interrupt first
 * and then ask tool_interrupted as it runs.
 */
#include "tool_conventions.h"

#include <csignal>
#include <cstdio>

namespace {

// The signal that came first, or 0.
volatile std::sig_atomic_t interrupted = 0;

// The first signal is kept: a SIGTERM after Ctrl+C still ends in 130.
void on_interrupt(int signal) {
    if (interrupted == 0) interrupted = signal;
}

}  // namespace

void print_tool_version(const char* program) {
    std::printf("%s %s\n", program, TV_TOOLS_VERSION);
}

ToolConvention find_tool_convention(const std::vector<std::string>& args) {
    ToolConvention found = ToolConvention::none;
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") return ToolConvention::help;
        // The search goes on, because a later --help wins.
        if (arg == "--version") found = ToolConvention::version;
    }
    return found;
}

bool tool_operands(const std::vector<std::string>& args, std::vector<std::string>& operands,
                   std::string& error) {
    operands.clear();
    bool options_ended = false;
    for (const std::string& arg : args) {
        // Only the first "--" is dropped; a second one is an operand.
        if (!options_ended && arg == "--") {
            options_ended = true;
        } else if (options_ended || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg != "--help" && arg != "-h" && arg != "--version") {
            error = "unknown option '" + arg.substr(0, arg.find('=')) + "'";
            return false;
        }
    }
    return true;
}

void catch_tool_interrupt() {
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
}

bool tool_interrupted() {
    return interrupted != 0;
}

int tool_interrupted_exit_code() {
    return 128 + (interrupted != 0 ? static_cast<int>(interrupted) : SIGINT);
}
