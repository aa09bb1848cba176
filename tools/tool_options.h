// The command lines of tv-client, tv-viewer and tv-video-client: one table of options, checked
// whole before anything starts, so that a typo or a bad number is an error and never a silent
// zero. "--" ends the options: what follows is the host executable, whatever it begins with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ToolKind { client, viewer, video };

struct ToolOptions {
    bool help = false;
    // The host executable as given (relative to the working folder or absolute). Empty for a
    // viewer that opens a block someone else made.
    std::string host;
    // Names of the block and the mutex; empty: made from this process's id.
    std::string mapping;
    std::string mutex;
    bool has_video = false;
    std::string video;
    uint32_t start = 0;
    int32_t lang = 0;  // TV_LANG_EN or TV_LANG_RO
    int32_t volume = 30;
    bool muted = false;
    // How long to run; 0 (the viewer's default) until the window closes or the host ends.
    uint32_t run_ms = 0;
    std::string frame_path;            // tv-client: the last frame as raw BGRA
    std::string png_path;              // tv-client: the last frame as PNG, or the names of the --every files
    uint32_t every_ms = 0;             // tv-client: a PNG every so often instead of one at the end
    bool remove_stale_caches = false;  // tv-client: remove stale cache folders first (or only)
    std::string sheet_path;            // tv-video-client: the contact sheet (PNG)
    std::string json_path;             // tv-video-client: the figures ("-": standard output)
    std::string target = "native";     // tv-video-client: the host build's name in the figures
};

// Parses the arguments after the program's name. False with a one-line `error` when they are
// not a valid command line for `kind`; with --help, true and nothing else is checked.
bool parse_tool_options(ToolKind kind, const std::vector<std::string>& args, ToolOptions& options,
                        std::string& error);

// The --help text.
const char* tool_usage(ToolKind kind);

// The whole command line of the tool `kind` as it starts: --version and --help answered (exit 0),
// a bad command line told on standard error (exit 2). True with `options` when the tool is to
// run; false with the code it ends with otherwise.
bool read_tool_command_line(ToolKind kind, int argc, char** argv, ToolOptions& options, int& exit_code);

// The file of snapshot `index` (from 1) of --every: "shot.png" gives "shot-0001.png".
std::string snapshot_path(const std::string& png_path, unsigned index);
