// The diagnostic log: "mirq-tv-host.log" beside the executable, appended across runs, one
// "%lu %s" line per event with the millisecond tick, flushed after every line, no levels.
// Best effort: a log that cannot be opened (for instance because another host in the same
// folder holds it) leaves logging off for the whole run, silently.
#pragma once

#include <cstddef>
#include <string>

constexpr const char* TV_LOG_FILE = "mirq-tv-host.log";

// Opens the log in the working folder for this process's exclusive use.
void open_host_log();

// Writes one line and flushes it; does nothing (not even read the clock) when the log is off.
void log_line(const char* text);

void close_host_log();

// Page console text as the log takes it: the low byte of each UTF-16 unit, no character-set
// conversion, cut at the first unit whose low byte is zero.
std::string narrow_console_text(const char16_t* text, size_t length);
