/*
 * Keeps one process-wide command line behind CEF's table of C callbacks. command_line_create
 * empties it and fills the table, command_line_init loads an argument vector through
 * init_from_argv, the callbacks read or edit the result, and command_line_switch_args hands back
 * the switches. Every callback that needs data reaches it through `of`, which gives the same
 * static instance. Switches are written only through set_switch, so a name occurs at most once.
 */
#include "command_line.h"

#include <utility>

namespace {

struct CommandLine {
    Counted<cef_command_line_t> counted;
    std::string program;
    std::vector<std::pair<std::string, std::string>> switches;  // names without dashes
    std::vector<std::string> arguments;
};

CommandLine& the_command_line() {
    static CommandLine instance;
    return instance;
}

// The pointer is ignored because there is one instance; a second command line object would need a
// real lookup here.
CommandLine& of(cef_command_line_t*) {
    return the_command_line();
}

// A repeated name keeps its first position and takes the last value: `--a=1 --b --a=2` is stored
// as a=2, b.
void set_switch(CommandLine& line, const std::string& name, const std::string& value) {
    for (auto& existing : line.switches) {
        if (existing.first == name) {
            existing.second = value;
            return;
        }
    }
    line.switches.emplace_back(name, value);
}

// "--name=value", "-name" or a plain argument; "--" ends the switches.
void parse_argument(CommandLine& line, const std::string& arg, bool& switches_done) {
    if (!switches_done && arg == "--") {
        switches_done = true;
        return;
    }
    // The size test makes a lone "-" a plain argument, and also guards the read of arg[1] below.
    if (switches_done || arg.size() < 2 || arg[0] != '-') {
        line.arguments.push_back(arg);
        return;
    }
    // "--a=b=c" gives name "a" and value "b=c", since only the first "=" splits; "-a" gives "a"
    // with an empty value.
    const size_t dashes = arg[1] == '-' ? 2 : 1;
    const size_t equals = arg.find('=', dashes);
    if (equals == std::string::npos) {
        set_switch(line, arg.substr(dashes), "");
    } else {
        set_switch(line, arg.substr(dashes, equals - dashes), arg.substr(equals + 1));
    }
}

std::string command_line_string(const CommandLine& line) {
    std::string text = line.program;
    // An empty value is written without "=", so "--name=" comes back as "--name".
    for (const auto& [name, value] : line.switches) text += " --" + name + (value.empty() ? "" : "=" + value);
    for (const std::string& argument : line.arguments) text += " " + argument;
    return text;
}

int CEF_CALLBACK is_valid(cef_command_line_t*) {
    return 1;
}
int CEF_CALLBACK is_read_only(cef_command_line_t*) {
    return 0;
}

// Replaces everything held before, the program included, and copies the strings, so argv need not
// outlive the call.
void CEF_CALLBACK init_from_argv(cef_command_line_t* self, int argc, const char* const* argv) {
    CommandLine& line = of(self);
    line.program.clear();
    line.switches.clear();
    line.arguments.clear();
    bool switches_done = false;
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        // A skipped null keeps its index: with argv[0] null the program stays empty and argv[1] is
        // still parsed as an argument.
        if (argv[i] == nullptr) continue;
        if (i == 0) {
            line.program = argv[0];
        } else {
            parse_argument(line, argv[i], switches_done);
        }
    }
}

// Unlike init_from_argv, this keeps the program.
void CEF_CALLBACK reset(cef_command_line_t* self) {
    CommandLine& line = of(self);
    line.switches.clear();
    line.arguments.clear();
}

cef_string_userfree_t CEF_CALLBACK get_command_line_string(cef_command_line_t* self) {
    return make_userfree(command_line_string(of(self)));
}

cef_string_userfree_t CEF_CALLBACK get_program(cef_command_line_t* self) {
    return make_userfree(of(self).program);
}

void CEF_CALLBACK set_program(cef_command_line_t* self, const cef_string_t* program) {
    of(self).program = to_utf8(program);
}

int CEF_CALLBACK has_switches(cef_command_line_t* self) {
    return of(self).switches.empty() ? 0 : 1;
}

int CEF_CALLBACK has_switch(cef_command_line_t* self, const cef_string_t* name) {
    const std::string wanted = to_utf8(name);
    for (const auto& entry : of(self).switches) {
        if (entry.first == wanted) return 1;
    }
    return 0;
}

cef_string_userfree_t CEF_CALLBACK get_switch_value(cef_command_line_t* self, const cef_string_t* name) {
    const std::string wanted = to_utf8(name);
    for (const auto& entry : of(self).switches) {
        if (entry.first == wanted) return make_userfree(entry.second);
    }
    // A missing switch and one without a value both give an empty string; has_switch tells them
    // apart.
    return make_userfree("");
}

void CEF_CALLBACK append_switch(cef_command_line_t* self, const cef_string_t* name) {
    // If the switch already has a value, this clears it.
    set_switch(of(self), to_utf8(name), "");
}

void CEF_CALLBACK append_switch_with_value(cef_command_line_t* self, const cef_string_t* name,
                                           const cef_string_t* value) {
    set_switch(of(self), to_utf8(name), to_utf8(value));
}

int CEF_CALLBACK has_arguments(cef_command_line_t* self) {
    return of(self).arguments.empty() ? 0 : 1;
}

void CEF_CALLBACK append_argument(cef_command_line_t* self, const cef_string_t* argument) {
    of(self).arguments.push_back(to_utf8(argument));
}

}  // namespace

// Returns the same object each time, so another call also empties the command line seen through
// earlier pointers.
cef_command_line_t* command_line_create() {
    CommandLine& line = the_command_line();
    line.program.clear();
    line.switches.clear();
    line.arguments.clear();
    // Zeroing comes first, as it would wipe any callback set before it.
    line.counted.object = cef_command_line_t{};
    line.counted.refs.store(1);
    counted_init_base(line.counted);
    cef_command_line_t& object = line.counted.object;
    object.is_valid = &is_valid;
    object.is_read_only = &is_read_only;
    object.init_from_argv = &init_from_argv;
    object.reset = &reset;
    object.get_command_line_string = &get_command_line_string;
    object.get_program = &get_program;
    object.set_program = &set_program;
    object.has_switches = &has_switches;
    object.has_switch = &has_switch;
    object.get_switch_value = &get_switch_value;
    object.append_switch = &append_switch;
    object.append_switch_with_value = &append_switch_with_value;
    object.has_arguments = &has_arguments;
    object.append_argument = &append_argument;
    trap_unfilled_members<TV_KIND_COMMAND_LINE>(object);
    return &object;
}

void command_line_init(cef_command_line_t* command_line, const std::vector<std::string>& argv) {
    std::vector<const char*> pointers;
    // These pointers borrow from argv and are needed only until init_from_argv has copied the
    // text.
    for (const std::string& arg : argv) pointers.push_back(arg.c_str());
    init_from_argv(command_line, static_cast<int>(pointers.size()), pointers.data());
}

std::vector<std::string> command_line_switch_args(cef_command_line_t* command_line) {
    std::vector<std::string> args;
    for (const auto& [name, value] : of(command_line).switches) {
        // An argument such as "--=x" leaves a switch with an empty name, which would otherwise
        // come out as "--=x".
        if (name.empty()) continue;
        args.push_back("--" + name + (value.empty() ? "" : "=" + value));
    }
    return args;
}
