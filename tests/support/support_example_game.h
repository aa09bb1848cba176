// The example game (examples/game/tv_game.c) as the tests run it: the real program, native or
// under Wine, with its standard output and error in files, and the summary line it ends with for
// each TV.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support_environment.h"

// One summary line: "summary tv=I video=ID frames=N run_frames=N runs=N plays=N exit=C end=E
// reason=R text=...".
struct GameTv {
    int tv = -1;
    std::string video;
    long frames = 0;
    long run_frames = 0;
    int runs = 0;
    int plays = 0;
    int exit_code = -1;
    int end = -1;     // a TvError
    int reason = -1;  // a TvError
    std::string text;
};

struct GameRun {
    bool ended = false;
    int code = -1;
    uint32_t pid = 0;  // natively the game's own (the helper becomes the game)
    std::string out;   // standard output, with LF line ends
    std::string err;
    std::vector<GameTv> tvs;  // the summary lines, in their order
    std::string bad_summary;  // the first "summary" line that does not parse
    bool has_line(const std::string& line) const;
};

// Runs the game with `args` in `folder`, which receives its output files, with `environment`
// (null: this process's), and waits at most `timeout_ms` for its end; kills it then.
GameRun run_example_game(const std::filesystem::path& folder, const std::vector<std::u16string>& args,
                         const Environment* environment, uint32_t timeout_ms);

struct ChildProcess;

// A copy of the game that runs while the test goes on, as run_example_game starts it: waited
// for later, or crashed. A crashable copy is killed alone, as a player's crash kills a game
// (SIGKILL; on Windows TerminateProcess), and its hosts run on until they see it end; any other
// copy still running when the test lets go of it is killed with what it started (on Windows).
// `wrapper` is a program and its first arguments that run the copy (unshare, say), empty for none.
class GameCopy {
  public:
    GameCopy(const std::filesystem::path& folder, const std::vector<std::u16string>& args,
             const Environment* environment, bool crashable = false,
             const std::vector<std::u16string>& wrapper = {});
    ~GameCopy();
    GameCopy(const GameCopy&) = delete;
    GameCopy& operator=(const GameCopy&) = delete;

    bool started() const { return child_ != nullptr; }
    // The game's process id as the game sees it (in a pid namespace of its own, that one's);
    // 0 when it did not tell within `timeout_ms`.
    uint32_t pid(uint32_t timeout_ms = 30000);
    bool running();
    // Kills the game alone; false when it is not a crashable copy or has ended already.
    bool crash();
    // Waits at most `timeout_ms` for its end (kills it then) and reads what it wrote.
    GameRun wait(uint32_t timeout_ms);

  private:
    std::filesystem::path folder_;
    ChildProcess* child_ = nullptr;
    bool crashable_ = false;
    bool wrapped_ = false;
    bool ended_ = false;
    int code_ = -1;
    uint32_t pid_ = 0;
};

// The summary lines of `out`; the first that does not parse goes to `bad`.
std::vector<GameTv> parse_game_summaries(const std::string& out, std::string& bad);
