// The diagnostic log: "mirq-tv-host.log" beside the executable, appended across runs, one
// "%lu %s" line per event with the millisecond tick, flushed after every line, no levels.
// Best effort: a log that cannot be opened (for instance because another host in the same
// folder holds it, or because what lies under its name is not a regular file) leaves logging
// off for the whole run, silently.
//
// Every message is of bounded length and can never pass for a line of its own, whatever its
// source: a line feed in it is written as the log's line end followed by TV_LOG_CONTINUATION
// (every line of its own starts with a tick, a digit), so a page's stack trace stays readable;
// any other byte below 0x20, and 0x7F, is written as '?'; a message longer than
// TV_LOG_TEXT_MAX bytes as written is cut to its first TV_LOG_TEXT_MAX bytes (never inside a
// line feed's indent) followed by TV_LOG_CUT_MARK.
//
// One run writes at most TV_LOG_RUN_BYTES of lines, so that a page that logs in a loop cannot
// fill the disk: the line that would pass the bound is replaced by TV_LOG_LIMIT_MESSAGE, and
// every later line is dropped, unread, until the shutdown begins. The shutdown's own few
// lines (test results, the cache folder, "shutdown complete") are still written, so that the
// end of a run stays readable.
#pragma once

#include <cstddef>

constexpr const char* TV_LOG_FILE = "mirq-tv-host.log";
constexpr size_t TV_LOG_TEXT_MAX = 1024;
constexpr const char TV_LOG_CUT_MARK[] = "...[cut]";
constexpr const char TV_LOG_CONTINUATION[] = "    ";
// Room for the longest message as the log writes it, terminator included.
constexpr size_t TV_LOG_MESSAGE_BYTES = TV_LOG_TEXT_MAX + sizeof TV_LOG_CUT_MARK;
// An orderly navigation writes a few hundred bytes ("navigate requested", "main frame loaded"
// and the page's own handful of status lines), so 8 MiB holds some 25000 of them; a page that
// logs 1 KB lines in a loop reaches it within a second.
constexpr size_t TV_LOG_RUN_BYTES = size_t{8} << 20;
constexpr const char TV_LOG_LIMIT_MESSAGE[] =
    "log limit of 8388608 bytes reached: nothing more is logged until the shutdown";

// The line's number is the bound's own: the two are changed together or not at all.
constexpr size_t log_number_at(const char* text, size_t value = 0) {
    return *text >= '0' && *text <= '9' ? log_number_at(text + 1, value * 10 + size_t(*text - '0')) : value;
}
static_assert(log_number_at(TV_LOG_LIMIT_MESSAGE + sizeof "log limit of " - 1) == TV_LOG_RUN_BYTES,
              "the limit line names another bound than TV_LOG_RUN_BYTES");

// Opens the log in the working folder for this process's exclusive use.
void open_host_log();

// Writes one line and flushes it; does nothing (not even read the clock) when the log is off
// or the run's bound was reached.
void log_line(const char* text);

// Whether a line written now would reach the file: false while the log is off, and once the
// bound is reached until the shutdown. A caller that must prepare its text first asks this.
bool log_takes_lines();

// The shutdown has begun: its own lines pass the run's bound.
void log_shutdown_begun();

void close_host_log();

// `text` as the log writes it, into `out` (terminated; `out_size` of TV_LOG_MESSAGE_BYTES holds
// every result whole, a smaller one cuts earlier). Returns the length written.
size_t clean_log_text(const char* text, char* out, size_t out_size);

// Page console text as the log takes it: the low byte of each UTF-16 unit (no character-set
// conversion), ending at the first unit whose low byte is zero, then cleaned as above. Allocates
// nothing. Returns the length written.
size_t narrow_console_message(const char16_t* text, size_t length, char* out, size_t out_size);
