/*
 * Runs the example game as a child process and turns what it printed into results a test can
 * check. run_example_game starts it through the test helper, which sends both streams to files in
 * the given folder, and reads those files back once the child has ended or been killed at the
 * timeout. Both go through read_text, so the line-by-line comparisons and the summary pattern
 * never meet a CR LF ending.
 */
#include "support_example_game.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/platform.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// The file's text with CR LF (the Windows game's text-mode output) read as LF.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    std::string lf;
    lf.reserve(text.size());
    // A CR goes only when an LF follows it: "a\r\nb" becomes "a\nb", while a lone CR stays, even
    // as the last byte.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    return lf;
}

}  // namespace

bool GameRun::has_line(const std::string& line) const {
    std::istringstream lines(out);
    for (std::string each; std::getline(lines, each);)
        if (each == line) return true;
    return false;
}

std::vector<GameTv> parse_game_summaries(const std::string& out, std::string& bad) {
    static const std::regex summary(
        "summary tv=(\\d+) video=(\\S*) frames=(\\d+) run_frames=(\\d+) runs=(\\d+) plays=(\\d+) "
        "exit=(-?\\d+) end=(-?\\d+) reason=(-?\\d+) text=(.*)");
    std::vector<GameTv> tvs;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("summary", 0) != 0) continue;
        std::smatch m;
        if (!std::regex_match(line, m, summary)) {
            // Only the first malformed summary is kept, and parsing goes on so that the
            // well-formed ones still reach the caller.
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

GameRun run_example_game(const fs::path& folder, const std::vector<std::u16string>& args,
                         const Environment* environment, uint32_t timeout_ms) {
    const fs::path out = folder / "game-stdout.txt";
    const fs::path err = folder / "game-stderr.txt";
    // The helper puts the streams on the files (on Windows, where a child's streams are only
    // given at its start, it starts the game with them and waits for it).
    std::vector<std::u16string> helper = {u"exec", u"stdout=" + out.u16string(), u"stderr=" + err.u16string(),
                                          u"--", example_game_path().u16string()};
    helper.insert(helper.end(), args.begin(), args.end());
    GameRun run;
    ChildProcess* child =
        platform_spawn(test_helper_path().u16string(), helper, folder.u16string(), environment);
    // Returns before the files are read, so output left in the folder by an earlier run is not
    // taken for this one's.
    if (child == nullptr) return run;
    run.pid = platform_child_pid(child);
    run.ended = platform_child_wait(child, timeout_ms, &run.code);
    if (!run.ended) {
        platform_child_kill(child);
        // Gives the killed child up to 10 s to go before its files are read. `ended` stays false,
        // which tells the caller about the timeout.
        platform_child_wait(child, 10000, nullptr);
    }
    platform_child_close(child);
    run.out = read_text(out);
    run.err = read_text(err);
    run.tvs = parse_game_summaries(run.out, run.bad_summary);
    return run;
}
