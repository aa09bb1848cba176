/*
 * Reads the command lines of the three tools from one table of options. read_tool_command_line
 * converts the arguments to UTF-8, answers --version and --help itself, and reports errors.
 * parse_tool_options splits each argument, looks it up with find_option for the tool at hand, and
 * lets apply check and store the value; the rules between options are checked after the last
 * argument. In ToolOptions an empty text or a zero time means "not given", so the value checks
 * refuse empty names and zero seconds.
 */
#include "tool_options.h"

#include <charconv>
#include <cstdio>

#include "mirq_tv/protocol.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "tool_conventions.h"

namespace {

// Used when --seconds is absent, for the client and the video tool; the viewer has no default run
// time.
constexpr uint32_t TV_CLIENT_DEFAULT_RUN_MS = 10000;
constexpr uint64_t TV_LONGEST_RUN_MS = 4000000000ull;  // fits the 32-bit millisecond clock

// Checks length and characters only, not whether such a video exists. The plain ranges keep the
// answer free of the locale, and a letter outside ASCII fails.
bool valid_video_id(const std::string& id) {
    if (id.size() != static_cast<size_t>(TV_VIDEO_ID_CHARS)) return false;
    for (const char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// Says which option was meant, apart from its spelling: --help and -h share one value, and the
// check for repeated options compares these values.
enum class Option {
    help,
    mapping,
    mutex,
    video,
    start,
    lang,
    volume,
    mute,
    seconds,
    frame,
    png,
    every,
    clean_caches,
    contact_sheet,
    json,
    target
};

// Which tools take an option.
constexpr unsigned TV_CLIENT = 1u << static_cast<unsigned>(ToolKind::client);
// Each tool is one bit, at the position of its ToolKind. find_option shifts by the same number, so
// a new kind needs its own bit here, and a place in TV_ALL_TOOLS to get the common options.
constexpr unsigned TV_VIEWER = 1u << static_cast<unsigned>(ToolKind::viewer);
constexpr unsigned TV_VIDEO = 1u << static_cast<unsigned>(ToolKind::video);
constexpr unsigned TV_ALL_TOOLS = TV_CLIENT | TV_VIEWER | TV_VIDEO;

// `takes_value` decides whether the parser may use up the next argument, `tools` which of the
// tools know the option.
struct OptionEntry {
    const char* name;
    Option option;
    bool takes_value;
    unsigned tools;
};

// A new option needs a row here, a case in apply and, by hand, a line in the texts of tool_usage.
// Names must be unique, because find_option stops at the first match.
constexpr OptionEntry TV_OPTIONS[] = {
    {"--help", Option::help, false, TV_ALL_TOOLS},
    {"-h", Option::help, false, TV_ALL_TOOLS},
    {"--mapping", Option::mapping, true, TV_CLIENT | TV_VIEWER},
    {"--mutex", Option::mutex, true, TV_CLIENT | TV_VIEWER},
    {"--video", Option::video, true, TV_ALL_TOOLS},
    {"--start", Option::start, true, TV_ALL_TOOLS},
    {"--lang", Option::lang, true, TV_ALL_TOOLS},
    {"--volume", Option::volume, true, TV_ALL_TOOLS},
    {"--mute", Option::mute, false, TV_ALL_TOOLS},
    {"--seconds", Option::seconds, true, TV_ALL_TOOLS},
    {"--frame", Option::frame, true, TV_CLIENT},
    {"--png", Option::png, true, TV_CLIENT},
    {"--every", Option::every, true, TV_CLIENT},
    {"--remove-stale-caches", Option::clean_caches, false, TV_CLIENT},
    {"--contact-sheet", Option::contact_sheet, true, TV_VIDEO},
    {"--json", Option::json, true, TV_VIDEO},
    {"--target", Option::target, true, TV_VIDEO},
};

// Gives nullptr both for a name that does not exist and for one that belongs to another tool, so
// tv-client calls --json an unknown option. Names must match whole: "--vol" is not short for
// "--volume".
const OptionEntry* find_option(ToolKind kind, const std::string& name) {
    for (const OptionEntry& entry : TV_OPTIONS) {
        if (name != entry.name) continue;
        return (entry.tools & (1u << static_cast<unsigned>(kind))) != 0 ? &entry : nullptr;
    }
    return nullptr;
}

// An empty text is no number. Signs, blanks and a second dot in a number of seconds fail here too.
bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole decimal number from `low` to `high`: digits only, no sign, no blanks.
bool parse_whole(const std::string& text, uint64_t low, uint64_t high, uint64_t& value) {
    if (!all_digits(text)) return false;
    // The text is known to be all digits, so the only failure left is a number too large for 64
    // bits, such as 18446744073709551616, which `ec` reports. `value` may hold a number outside
    // the range when the result is false.
    const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && value >= low && value <= high;
}

// Seconds with at most three decimals ("10", "0.5", "1.25"), as milliseconds, more than zero.
bool parse_seconds(const std::string& text, uint32_t& ms) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    // Without a dot the fraction counts as "0". With one, both sides need digits: "5." and ".5"
    // are refused, and so is "1.2.3", whose fraction would be "2.3".
    const std::string fraction = dot == std::string::npos ? std::string("0") : text.substr(dot + 1);
    if (!all_digits(whole) || !all_digits(fraction) || fraction.size() > 3) return false;
    uint64_t seconds = 0;
    uint64_t part = 0;
    if (!parse_whole(whole, 0, TV_LONGEST_RUN_MS / 1000, seconds) || !parse_whole(fraction, 0, 999, part))
        return false;
    // Scales the fraction to milliseconds by its length in characters, so leading zeros count.
    // "1.25" gives 25, one step makes it 250, and the total is 1250 ms; "0.05" gives 5, then 50
    // ms.
    for (size_t i = fraction.size(); i < 3; ++i) part *= 10;
    const uint64_t total = seconds * 1000 + part;
    // The limit is checked again on the sum: 4000000.001 passes with its whole part but makes
    // 4000000001 ms. Zero is refused because later code reads a time of 0 as an option not given.
    if (total == 0 || total > TV_LONGEST_RUN_MS) return false;
    ms = static_cast<uint32_t>(total);
    return true;
}

// Checks one value and stores it in `o`. On false `error` holds the message for the user. Whether
// the tool knows the option and whether it is repeated is the caller's business.
bool apply(const OptionEntry& entry, const std::string& value, ToolOptions& o, std::string& error) {
    const std::string name = entry.name;
    uint64_t number = 0;
    switch (entry.option) {
        case Option::help:
            o.help = true;
            return true;
        case Option::clean_caches:
            o.remove_stale_caches = true;
            return true;
        case Option::mapping:
        case Option::mutex:
            // "--mapping=" gets here with an empty value. It must not be stored, since an empty
            // name later counts as no name at all.
            if (value.empty()) {
                error = name + " needs a name";
                return false;
            }
            (entry.option == Option::mapping ? o.mapping : o.mutex) = value;
            return true;
        case Option::video:
            // The host would load about:blank for any other id, and the run would look like one
            // that merely never played.
            if (!valid_video_id(value)) {
                error = "--video: '" + value + "' is no video id (11 of A-Z a-z 0-9 _ -)";
                return false;
            }
            o.has_video = true;
            o.video = value;
            return true;
        case Option::start:
            // The upper bound is what makes the cast to 32 bits below lossless.
            if (!parse_whole(value, 0, UINT32_MAX, number)) {
                error = "--start: '" + value + "' is not a whole number from 0 to 4294967295";
                return false;
            }
            o.start = static_cast<uint32_t>(number);
            return true;
        case Option::lang:
            // Exactly these two spellings; "EN" is refused.
            if (value != "en" && value != "ro") {
                error = "--lang: '" + value + "' is neither en nor ro";
                return false;
            }
            o.lang = value == "en" ? TV_LANG_EN : TV_LANG_RO;
            return true;
        case Option::volume:
            if (!parse_whole(value, 0, 100, number)) {
                error = "--volume: '" + value + "' is not a whole number from 0 to 100";
                return false;
            }
            o.volume = static_cast<int32_t>(number);
            return true;
        case Option::mute:
            o.muted = true;
            return true;
        case Option::seconds:
        case Option::every:
            // The milliseconds go straight into the field that belongs to the option;
            // parse_seconds leaves the field alone when it fails.
            if (!parse_seconds(value, entry.option == Option::seconds ? o.run_ms : o.every_ms)) {
                error = name + ": '" + value + "' is not a number of seconds above 0 (at most 4000000, " +
                        "three decimals)";
                return false;
            }
            return true;
        case Option::frame:
        case Option::png:
        case Option::contact_sheet:
        case Option::json:
            // An empty file name would read as an option not given, for instance when --every
            // looks for --png.
            if (value.empty()) {
                error = name + " needs a file name";
                return false;
            }
            (entry.option == Option::frame  ? o.frame_path
             : entry.option == Option::png  ? o.png_path
             : entry.option == Option::json ? o.json_path
                                            : o.sheet_path) = value;
            return true;
        case Option::target:
            if (value.empty()) {
                error = "--target needs a name";
                return false;
            }
            o.target = value;
            return true;
    }
    return false;
}

}  // namespace

bool parse_tool_options(ToolKind kind, const std::vector<std::string>& args, ToolOptions& options,
                        std::string& error) {
    // Everything is collected in a copy, and `options` is assigned only on success, so a caller
    // whose parse failed finds its own values unchanged.
    ToolOptions o;
    std::vector<Option> seen;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        // The size test comes before arg[0], so an empty argument is never indexed. A lone "-"
        // counts as the host, as does anything after "--", even if it begins with a dash.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            if (!o.host.empty()) {
                error = "unexpected argument '" + arg + "' (the host executable is '" + o.host + "')";
                return false;
            }
            // An empty host would look like a missing one, so it gets its own message here.
            if (arg.empty()) {
                error = "the host executable's path is empty";
                return false;
            }
            o.host = arg;
            continue;
        }
        // Split at the first "=" only: "--png=a=b.png" is --png with the value "a=b.png". Without
        // "=" the name is the whole argument.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionEntry* entry = find_option(kind, name);
        if (entry == nullptr) {
            error = "unknown option '" + name + "'";
            return false;
        }
        std::string value;
        if (!entry->takes_value) {
            if (equals != std::string::npos) {
                error = name + " takes no value";
                return false;
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as it is, even with a dash in front: "--png --mute" saves
            // to a file called "--mute". Moving `i` on keeps it from being read again as an
            // option.
            value = args[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        // A repeated option is an error, so that no later value silently replaces an earlier one.
        // Only help may come twice.
        for (Option earlier : seen) {
            if (earlier == entry->option && entry->option != Option::help) {
                error = name + " is given twice";
                return false;
            }
        }
        seen.push_back(entry->option);
        if (!apply(*entry, value, o, error)) return false;
    }
    // Tested after the loop, so a wrong option beside --help is still reported, but before the
    // rules below, so --help needs no host. The other values are dropped and only `help` is passed
    // on.
    if (o.help) {
        options = ToolOptions();
        options.help = true;
        return true;
    }

    // Tells whether an option was typed, which the values cannot: "--start=0" may look the same as
    // no --start.
    auto given = [&](Option option) {
        for (Option s : seen)
            if (s == option) return true;
        return false;
    };
    if (o.host.empty()) {
        if (kind == ToolKind::client) {
            // Only the clean-up runs without a host.
            if (o.remove_stale_caches && seen.size() == 1) {
                // One entry in `seen` means the clean-up is the only option. With --seconds=5
                // beside it the call falls through to the missing host. This return comes before
                // the default run time is set.
                options = o;
                return true;
            }
            error = "the host executable is missing";
            return false;
        }
        if (kind == ToolKind::video) {
            error = "the host executable is missing";
            return false;
        }
        // Without a host the viewer opens a block that somebody else made, so it needs both names.
        if (o.mapping.empty() || o.mutex.empty()) {
            error = "give the host executable, or --mapping and --mutex of a block that exists";
            return false;
        }
        // These options would have no effect on a host the viewer did not start, so they are
        // refused and not ignored.
        for (Option steer : {Option::video, Option::start, Option::lang, Option::volume, Option::mute}) {
            if (given(steer)) {
                error =
                    "--video, --start, --lang, --volume and --mute steer a host the viewer starts: give "
                    "the host executable";
                return false;
            }
        }
    }
    if (kind == ToolKind::video && !o.has_video) {
        error = "--video is missing: the video to play";
        return false;
    }
    // Asks whether the options were typed, so that even "--start=0" without a video is an error.
    if ((given(Option::start) || given(Option::lang)) && !o.has_video) {
        error = "--start and --lang go with --video";
        return false;
    }
    if (o.every_ms != 0 && o.png_path.empty()) {
        error = "--every needs --png (the names of the files)";
        return false;
    }
    // Has to come before the comparison below: "--every=12" without --seconds is measured against
    // the default of 10000 ms and refused. For the viewer 0 stays and means no time limit.
    if (kind != ToolKind::viewer && o.run_ms == 0) o.run_ms = TV_CLIENT_DEFAULT_RUN_MS;
    if (o.every_ms > o.run_ms) {
        error = "--every is longer than the run (--seconds): no snapshot would be taken";
        return false;
    }
    options = o;
    return true;
}

// The texts are written by hand. Limits and defaults named in them have to follow TV_OPTIONS,
// apply and TV_CLIENT_DEFAULT_RUN_MS when those change.
const char* tool_usage(ToolKind kind) {
    switch (kind) {
        case ToolKind::client:
            return "Usage: tv-client [options] [--] HOST\n"
                   "  or:  tv-client --remove-stale-caches\n"
                   "Creates a block and a mutex, starts the host executable HOST (a path, relative to the\n"
                   "working folder or absolute; the host runs in its own folder), shows its state, frames\n"
                   "and frames per second while it runs, and stops it.\n"
                   "\n"
                   "  --video=ID       ask for this video (11 of A-Z a-z 0-9 _ -)\n"
                   "  --start=N        start value for the player page (0 to 4294967295; with --video)\n"
                   "  --lang=en|ro     page language (with --video; default en)\n"
                   "  --volume=N       0 to 100 (default 30)\n"
                   "  --mute           volume 0\n"
                   "  --seconds=S      how long to run (default 10; decimals allowed)\n"
                   "  --png=FILE       save the last frame as a PNG\n"
                   "  --every=S        with --png: save a PNG every S seconds instead, FILE-0001.png, ...\n"
                   "  --frame=FILE     save the last frame as raw BGRA (2073600 bytes)\n"
                   "  --mapping=NAME   name of the block (default mirq-tv.<pid>.<n>.block)\n"
                   "  --mutex=NAME     name of the mutex (default mirq-tv.<pid>.<n>.lock)\n"
                   "  --remove-stale-caches\n"
                   "                   first remove the browser cache folders that hosts of processes that\n"
                   "                   no longer run left behind (after a crash); without HOST only that\n"
                   "  --help           this text\n"
                   "  --version        the version\n"
                   "\n"
                   "A playing video that brings no new frame for a few seconds is said so in the progress\n"
                   "line: the clip may have ended (the page keeps its state) or stalled.\n"
                   "\n"
                   "Exit code 0 when the host ran and ended in order, the video asked for played and did\n"
                   "not end failed, and every asked-for file was saved; 1 when the host failed, ended\n"
                   "early, the video never played or failed (the page's reason is shown), no frame\n"
                   "arrived or a file could not be written; 2 for a bad command line; 130 after Ctrl+C,\n"
                   "143 after SIGTERM (the host stopped in order).\n";
        case ToolKind::viewer:
            return "Usage: tv-viewer [options] [--] HOST\n"
                   "  or:  tv-viewer --mapping=NAME --mutex=NAME [--seconds=S]\n"
                   "Starts the host executable HOST as a game does, or opens the block and mutex of a\n"
                   "running host by name, and shows the block's frames in a window as they arrive, with\n"
                   "the state and frames per second in the title. Closing the window ends the viewer (and\n"
                   "the host it started). A block to open that is not there yet is waited for.\n"
                   "\n"
                   "  --video=ID       ask for this video (11 of A-Z a-z 0-9 _ -; with HOST)\n"
                   "  --start=N        start value for the player page (with --video)\n"
                   "  --lang=en|ro     page language (with --video)\n"
                   "  --volume=N       0 to 100 (default 30; with HOST)\n"
                   "  --mute           volume 0 (with HOST)\n"
                   "  --seconds=S      close by itself after S seconds\n"
                   "  --mapping=NAME   name of the block (with HOST default mirq-tv.<pid>.<n>.block)\n"
                   "  --mutex=NAME     name of the mutex (with HOST default mirq-tv.<pid>.<n>.lock)\n"
                   "  --help           this text\n"
                   "  --version        the version\n"
                   "\n"
                   "A playing video that brings no new frame for a few seconds is said so in the title:\n"
                   "the clip may have ended (the page keeps its state) or stalled.\n"
                   "\n"
                   "Exit code 0 when it ran and (with HOST) the host ended in order; 1 when something "
                   "failed\n"
                   "(no display among others); 2 for a bad command line; 130 after Ctrl+C, 143 after\n"
                   "SIGTERM (the host it started stopped in order).\n";
        case ToolKind::video:
            return "Usage: tv-video-client [options] --video=ID [--] HOST\n"
                   "Plays the video through the host executable HOST as a game does and tells what\n"
                   "arrived: a progress line (on standard error), the clip frame numbers read from the\n"
                   "block, a contact sheet and a JSON summary of the video figures.\n"
                   "\n"
                   "  --video=ID         the video to play (11 of A-Z a-z 0-9 _ -)\n"
                   "  --start=N          start value for the player page (0 to 4294967295)\n"
                   "  --lang=en|ro       page language (default en)\n"
                   "  --volume=N         0 to 100 (default 30)\n"
                   "  --mute             volume 0\n"
                   "  --seconds=S        how long to read frames once the state is playing (default 10;\n"
                   "                     decimals allowed)\n"
                   "  --contact-sheet=F  frames read from the block, as one PNG\n"
                   "  --json=F           the video figures (\"-\": standard output): block frames, distinct\n"
                   "                     clip frames per second against the clip's 24, the time to playing,\n"
                   "                     and the time from a frame's presentation in the page to the block\n"
                   "  --target=NAME      the name the figures give the host build (default native)\n"
                   "  --help             this text\n"
                   "  --version          the version\n"
                   "\n"
                   "Exit code 0 when the host played and ended in order; 1 otherwise; 2 for a bad command\n"
                   "line; 130 after Ctrl+C, 143 after SIGTERM (the host stopped in order).\n";
    }
    // Reached only with a value that is none of the three kinds.
    return "";
}

// True means the tool should go on with `options`. False means it should end with `exit_code`: 0
// after --help or --version, 2 after a bad command line.
bool read_tool_command_line(ToolKind kind, int argc, char** argv, ToolOptions& options, int& exit_code) {
    const char* const program = kind == ToolKind::client   ? "tv-client"
                                : kind == ToolKind::viewer ? "tv-viewer"
                                                           : "tv-video-client";
    std::vector<std::string> args;
    const std::vector<std::u16string> wide = platform_command_line_args(argc, argv);
    // Starts at 1 to leave out the program's name; the messages use the fixed `program` instead,
    // however the tool was called.
    for (size_t i = 1; i < wide.size(); ++i) args.push_back(utf16_to_utf8(wide[i]));
    exit_code = 0;
    // --version before the options are checked, as --help is in them.
    if (find_tool_convention(args) == ToolConvention::version) {
        print_tool_version(program);
        return false;
    }
    std::string error;
    if (!parse_tool_options(kind, args, options, error)) {
        // Errors go to standard error, while the help that was asked for goes to standard output,
        // where it can be piped.
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error.c_str(), program);
        exit_code = 2;
        return false;
    }
    if (options.help) {
        std::fputs(tool_usage(kind), stdout);
        return false;
    }
    return true;
}

// Puts the number before the extension: "shots/a.png" with 3 becomes "shots/a-0003.png". Four
// digits are the least, not the most: 12345 gives "-12345", and the buffer has room for any 32-bit
// number.
std::string snapshot_path(const std::string& png_path, unsigned index) {
    char number[16];
    std::snprintf(number, sizeof number, "-%04u", index);
    const size_t slash = png_path.find_last_of("/\\");
    const size_t dot = png_path.find_last_of('.');
    // A dot in a folder's name is no extension: "shots.d/a" becomes "shots.d/a-0003". Neither is a
    // dot right after the slash, so "dir/.hidden" gets its number at the end.
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!has_extension) return png_path + number;
    return png_path.substr(0, dot) + number + png_path.substr(dot);
}
