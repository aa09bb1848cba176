// The cef_command_line_t that cef_initialize shows the application's command-line hook: the
// browser process's switches, to which the hook adds its own.
#pragma once

#include <string>
#include <vector>

#include "cef_glue.h"

cef_command_line_t* command_line_create();
void command_line_init(cef_command_line_t* command_line, const std::vector<std::string>& argv);

// Every switch as one Chromium argument: "--name" or "--name=value", in order.
std::vector<std::string> command_line_switch_args(cef_command_line_t* command_line);
