/*
 * Starts the example game through a helper program that puts its output streams and its process id
 * into files in the caller's folder, then reads those files back into a GameRun. One path runs the
 * game to its end or its timeout in a single call. The other keeps a GameCopy alive, so that a
 * test can poll it, crash it or wait for it. Both build the same helper command and parse the same
 * summary lines. The files have fixed names, so two games running at once need separate folders.
 */
#include "support_example_game.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/platform.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// The file's text with CR LF (the Windows game's text-mode output) read as LF.
std::string read_text(const fs::path& path) {
    // Binary mode keeps the bytes as written on both platforms. A file that cannot be opened gives
    // an empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    std::string lf;
    lf.reserve(text.size());
    // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    return lf;
}

}  // namespace

// The whole line must be equal; a line that merely contains the text does not count.
bool GameRun::has_line(const std::string& line) const {
    std::istringstream lines(out);
    for (std::string each; std::getline(lines, each);)
        if (each == line) return true;
    return false;
}

std::vector<GameTv> parse_game_summaries(const std::string& out, std::string& bad) {
    // The video may be empty, as in "video= frames=0", and the text runs to the end of the line,
    // spaces included. The dot does not match a CR, so a line that still ended in one would be
    // refused.
    static const std::regex summary(
        "summary tv=(\\d+) video=(\\S*) frames=(\\d+) run_frames=(\\d+) runs=(\\d+) plays=(\\d+) "
        "exit=(-?\\d+) end=(-?\\d+) reason=(-?\\d+) text=(.*)");
    std::vector<GameTv> tvs;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("summary", 0) != 0) continue;
        std::smatch m;
        if (!std::regex_match(line, m, summary)) {
            // Only the first malformed summary is kept; the later lines are still parsed.
            if (bad.empty()) bad = line;
            continue;
        }
        GameTv tv;
        tv.tv = std::stoi(m[1]);
        tv.video = m[2];
        tv.frames = std::stol(m[3]);
        tv.run_frames = std::stol(m[4]);
        tv.runs = std::stoi(m[5]);
        tv.plays = std::stoi(m[6]);
        tv.exit_code = std::stoi(m[7]);
        tv.end = std::stoi(m[8]);
        tv.reason = std::stoi(m[9]);
        tv.text = m[10];
        tvs.push_back(tv);
    }
    return tvs;
}

namespace {

std::vector<std::u16string> game_command(const fs::path& folder, const std::vector<std::u16string>& args,
                                         bool crashable) {
    std::vector<std::u16string> helper = {u"exec", u"stdout=" + (folder / "game-stdout.txt").u16string(),
                                          u"stderr=" + (folder / "game-stderr.txt").u16string(),
                                          u"pid=" + (folder / "game-pid.txt").u16string()};
#ifdef _WIN32
    if (crashable) helper.push_back(u"no-job");
#else
    (void)crashable;              // the helper becomes the game: killing it kills the game alone
#endif
    // What follows the "--" is the game's own command line, so its arguments stay apart from the
    // helper's options.
    helper.push_back(u"--");
    helper.push_back(example_game_path().u16string());
    helper.insert(helper.end(), args.begin(), args.end());
    return helper;
}

void read_output(const fs::path& folder, GameRun& run) {
    run.out = read_text(folder / "game-stdout.txt");
    run.err = read_text(folder / "game-stderr.txt");
    run.tvs = parse_game_summaries(run.out, run.bad_summary);
}

}  // namespace

GameRun run_example_game(const fs::path& folder, const std::vector<std::u16string>& args,
                         const Environment* environment, uint32_t timeout_ms) {
    // The helper puts the streams on the files (on Windows, where a child's streams are only
    // given at its start, it starts the game with them and waits for it).
    GameRun run;
    ChildProcess* child = platform_spawn(test_helper_path().u16string(), game_command(folder, args, false),
                                         folder.u16string(), environment);
    if (child == nullptr) return run;
    run.pid = platform_child_pid(child);
    run.ended = platform_child_wait(child, timeout_ms, &run.code);
    // After a timeout run.ended stays false and the kill's exit code is not stored, but whatever
    // the game had printed is still read below.
    if (!run.ended) {
        platform_child_kill(child);
        platform_child_wait(child, 10000, nullptr);
    }
    platform_child_close(child);
    read_output(folder, run);
    return run;
}

GameCopy::GameCopy(const fs::path& folder, const std::vector<std::u16string>& args,
                   const Environment* environment, bool crashable, const std::vector<std::u16string>& wrapper)
    : folder_(folder), crashable_(crashable && wrapper.empty()), wrapped_(!wrapper.empty()) {
    std::error_code ignored;
    // A process id left by an earlier run in this folder would otherwise be taken by pid() for
    // this game's.
    fs::remove(folder / "game-pid.txt", ignored);
    std::vector<std::u16string> command = game_command(folder, args, crashable_);
    if (wrapper.empty()) {
        child_ = platform_spawn(test_helper_path().u16string(), command, folder.u16string(), environment);
        return;
    }
    // wrapper[0] is the program to start and the rest come before the helper: {a, b} runs a with
    // b, the helper's path and then the helper's command.
    std::vector<std::u16string> wrapped(wrapper.begin() + 1, wrapper.end());
    wrapped.push_back(test_helper_path().u16string());
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    child_ = platform_spawn(wrapper[0], wrapped, folder.u16string(), environment);
}

GameCopy::~GameCopy() {
    if (child_ == nullptr) return;
    crash();  // a crashable copy's game runs outside the helper's job on Windows
    // crash() does not set ended_, so a child it has just killed is still waited for here before
    // it is closed.
    if (!ended_) {
        platform_child_kill(child_);
        platform_child_wait(child_, 10000, nullptr);
    }
    platform_child_close(child_);
}

uint32_t GameCopy::pid(uint32_t timeout_ms) {
    // The file is read before the first sleep, so a timeout of 0 means one look. With 25 the reads
    // come at 0, 10, 20 and 30. An id once found is kept.
    for (uint32_t waited = 0; pid_ == 0 && child_ != nullptr; waited += 10) {
        std::ifstream in(folder_ / "game-pid.txt");
        uint32_t id = 0;
        if (in >> id) pid_ = id;
        if (pid_ != 0 || waited >= timeout_ms) break;
        platform_sleep_ms(10);
    }
    return pid_;
}

bool GameCopy::running() {
    if (child_ == nullptr || ended_) return false;
    // A wait of 0 ms only polls. The exit code is kept in code_, because wait() does not ask the
    // child again once ended_ is set.
    ended_ = platform_child_wait(child_, 0, &code_);
    return !ended_;
}

bool GameCopy::crash() {
    if (!crashable_ || !running()) return false;
#ifdef _WIN32
    // The game alone, as a crash ends it: the helper that waits for it ends too, but outside a
    // job, so the game's hosts run on.
    HANDLE game = OpenProcess(PROCESS_TERMINATE, FALSE, pid());
    if (game == nullptr) return false;
    const bool killed = TerminateProcess(game, 1) != 0;
    CloseHandle(game);
    return killed;
#else
    platform_child_kill(child_);  // the helper became the game: SIGKILL to the game alone
    return true;
#endif
}

GameRun GameCopy::wait(uint32_t timeout_ms) {
    GameRun run;
    if (child_ == nullptr) return run;
    // With a wrapper the id is reported as 0; otherwise the file gets one look without waiting.
    run.pid = wrapped_ ? 0 : pid(0);
    if (!ended_) ended_ = platform_child_wait(child_, timeout_ms, &code_);
    if (!ended_) {
        platform_child_kill(child_);
        ended_ = platform_child_wait(child_, 10000, nullptr);
    } else {
        run.ended = true;
        run.code = code_;
    }
    read_output(folder_, run);
    return run;
}
