// The scenario: a line-based description of how the stand-in runtime behaves (README.md).
#include <cstdlib>
#include <sstream>

#include "runtime.h"

// Text arguments take the rest of the line; \uXXXX gives any UTF-16 unit (a lone surrogate
// or U+0000 too), \n \r \t \\ the usual characters. The text itself is UTF-8.
static std::u16string unescape(const std::string& text) {
    std::string plain;
    std::u16string out;
    auto flush = [&] {
        out += utf8_to_utf16_simple(plain);
        plain.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A lone backslash at the very end has nothing to escape and stays as text.
        if (c != '\\' || i + 1 >= text.size()) {
            plain += c;
            continue;
        }
        char e = text[++i];
        if (e == 'u' && i + 4 < text.size()) {
            std::string hex = text.substr(i + 1, 4);
            char* end = nullptr;
            unsigned long unit = std::strtoul(hex.c_str(), &end, 16);
            // strtoul stops at the first character it cannot use, so the end check is what rejects
            // 00g1 instead of taking it as 0.
            if (hex.size() == 4 && end == hex.c_str() + 4) {
                flush();
                out += static_cast<char16_t>(unit);
                // Moves to the last digit; the loop's own increment then steps past it.
                i += 4;
                continue;
            }
            plain += "\\u";
        } else if (e == 'n') {
            plain += '\n';
        } else if (e == 'r') {
            plain += '\r';
        } else if (e == 't') {
            plain += '\t';
        } else if (e == '\\') {
            plain += '\\';
        } else {
            // An unknown escape keeps its backslash: \q stays \q.
            plain += '\\';
            plain += e;
        }
    }
    flush();
    return out;
}

// Accepts a word only when all of it is a number, so 12ms fails. Base 0 lets the prefix choose the
// base: 0x10 is 16 and 010 is 8. A number too large for long long is clamped by strtoll and still
// accepted, so range checks are left to the callers.
static bool to_int(const std::string& word, long long& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    value = std::strtoll(word.c_str(), &end, 0);
    return end == word.c_str() + word.size();
}

// Splits off the next blank-separated word; `rest` keeps what follows the one blank after it.
static std::string next_word(std::string& rest) {
    // Only the space separates words; a tab stays part of one. From "  a  b" the word is "a" and
    // the rest " b", so extra blanks before a text argument survive into the text.
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos) {
        rest.clear();
        return {};
    }
    size_t end = rest.find(' ', start);
    std::string word = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return word;
}

// Lets parse_action set the message and return false in one statement.
static bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

// Reads `rest`, its own copy, from left to right: the verb first, then that verb's arguments. On
// false `error` is set and `action` may be half filled, so the caller must drop it.
static bool parse_action(std::string rest, Action& action, std::string& error) {
    std::string verb = next_word(rest);
    long long n = 0, m = 0;
    if (verb == "console") {
        action.type = ActionType::console;
        if (!to_int(next_word(rest), n)) return fail(error, "console needs a level");
        action.level = static_cast<int>(n);
        action.text = unescape(rest);
    } else if (verb == "load_end" || verb == "load_error") {
        action.type = verb == "load_end" ? ActionType::load_end : ActionType::load_error;
        std::string which = next_word(rest);
        if (which != "main" && which != "sub") return fail(error, verb + " needs main or sub");
        action.main_frame = which == "main";
        if (!to_int(next_word(rest), n)) return fail(error, verb + " needs a code");
        action.code = static_cast<int>(n);
        action.text = unescape(rest);
    } else if (verb == "paint") {
        action.type = ActionType::paint;
        // The || chain runs in order, so the width is read before the height. Zero is allowed for
        // both, and 8192 is the largest size.
        if (!to_int(next_word(rest), n) || !to_int(next_word(rest), m) || n < 0 || m < 0 || n > 8192 ||
            m > 8192)
            return fail(error, "paint needs a width and a height");
        action.width = static_cast<int>(n);
        action.height = static_cast<int>(m);
        // The optional words may come in any order, and an empty word marks the end of the line.
        // If both view and popup appear, the last one wins.
        for (std::string word = next_word(rest); !word.empty(); word = next_word(rest)) {
            if (word == "view") {
                action.paint_type = abi::PET_VIEW;
            } else if (word == "popup") {
                action.paint_type = abi::PET_POPUP;
            } else if (word == "null") {
                action.null_buffer = true;
            } else {
                return fail(error, "paint: unknown word " + word);
            }
        }
    } else if (verb == "popup") {
        action.type = ActionType::popup;
        action.text = unescape(rest);
    } else if (verb == "close") {
        action.type = ActionType::close;
    } else if (verb == "renderer_crash") {
        action.type = ActionType::renderer_crash;
        if (!to_int(next_word(rest), n)) return fail(error, "renderer_crash needs a status");
        action.code = static_cast<int>(n);
        std::string word = next_word(rest);
        // The error code is optional: without it `m` is still 0, and that is stored.
        if (!word.empty() && !to_int(word, m))
            return fail(error, "renderer_crash: the error code is not a number");
        action.error_code = static_cast<int>(m);
    } else if (verb == "write") {
        action.type = ActionType::write_stream;
        const std::string stream = next_word(rest);
        if (stream != "stdout" && stream != "stderr") return fail(error, "write needs stdout or stderr");
        action.code = stream == "stdout" ? 1 : 2;
        action.text = unescape(rest);
    } else {
        return fail(error, "unknown action " + verb);
    }
    return true;
}

// Goes through the text once, line by line. A bad line adds an entry to `errors` and parsing
// continues, leaving the setting as it was. Repeating a settings key replaces the earlier value,
// while at and page lines add up in file order.
Scenario parse_scenario(const std::string& text) {
    Scenario s;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so the numbers in error messages
        // match the file.
        ++number;
        // getline removes only the \n. In a file with Windows line ends the \r would stick to the
        // last word, and "ok" would not be recognised.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string rest = line;
        std::string key = next_word(rest);
        if (key.empty() || key[0] == '#') continue;
        std::string error;
        long long n = 0, m = 0;
        std::string word;
        if (key == "subprocess_exit") {
            if (to_int(next_word(rest), n))
                s.subprocess_exit = static_cast<int>(n);
            else
                error = "needs a number";
        } else if (key == "initialize" || key == "create_browser") {
            word = next_word(rest);
            // Both keys share one parser; the reference picks which flag it sets, and a bad word
            // leaves that flag alone.
            bool& flag = key == "initialize" ? s.initialize_ok : s.create_browser_ok;
            if (word == "ok" || word == "fail")
                flag = word == "ok";
            else
                error = "needs ok or fail";
        } else if (key == "browser") {
            word = next_word(rest);
            if (word == "never") {
                s.browser_arrives = false;
            } else if (word == "arrives" && to_int(next_word(rest), n) && n >= 1) {
                s.browser_arrives = true;
                s.arrival_steps = static_cast<int>(n);
            } else {
                error = "needs never, or arrives and a number of steps (1 or more)";
            }
        } else if (key == "load_status") {
            if (to_int(next_word(rest), n))
                s.load_status = static_cast<int>(n);
            else
                error = "needs a number";
        } else if (key == "load_delay") {
            // Steps come first, then milliseconds: "load_delay 2 150" gives 2 steps and 150 ms.
            // Both are checked before either is stored.
            if (to_int(next_word(rest), n) && to_int(next_word(rest), m) && n >= 1 && m >= 0) {
                s.load_delay_steps = static_cast<int>(n);
                s.load_delay_ms = static_cast<int>(m);
            } else {
                error = "needs steps (1 or more) and milliseconds";
            }
        } else if (key == "auto_load_end" || key == "paints") {
            word = next_word(rest);
            bool& flag = key == "paints" ? s.paints : s.auto_load_end;
            if (word == "on" || word == "off")
                flag = word == "on";
            else
                error = "needs on or off";
        } else if (key == "paint_rate") {
            if (to_int(next_word(rest), n) && n >= 1 && n <= 1000)
                s.paint_rate = static_cast<int>(n);
            else
                error = "needs paints per second (1 to 1000)";
        } else if (key == "journal_clock") {
            word = next_word(rest);
            if (word == "ms" || word == "us")
                s.journal_us = word == "us";
            else
                error = "needs ms or us";
        } else if (key == "close_delay") {
            if (to_int(next_word(rest), n) && n >= 1)
                s.close_steps = static_cast<int>(n);
            else
                error = "needs a number of steps (1 or more)";
        } else if (key == "pause") {
            word = next_word(rest);
            // An unknown name is refused before its number is even read.
            const bool known = word == "execute_process" || word == "initialize";
            if (known && to_int(next_word(rest), n) && n >= 0 && n <= 600000) {
                (word == "initialize" ? s.initialize_pause_ms : s.execute_process_pause_ms) =
                    static_cast<uint32_t>(n);
            } else {
                error = "needs execute_process or initialize, and milliseconds (0 to 600000)";
            }
        } else if (key == "at" || key == "page") {
            TimedAction timed;
            // at and page lines are parsed alike and differ only in this flag. "at 500 paint 640
            // 480" stores 500 ms, and parse_action gets "paint 640 480".
            timed.per_page = key == "page";
            if (!to_int(next_word(rest), n) || n < 0) {
                error = "needs milliseconds";
            } else {
                timed.ms = static_cast<uint64_t>(n);
                // Holds the whole line, key and time included, not just the action part.
                timed.action.source = line;
                if (parse_action(rest, timed.action, error)) s.actions.push_back(timed);
            }
        } else {
            error = "unknown key " + key;
        }
        if (!error.empty()) s.errors.push_back("line " + std::to_string(number) + ": " + error + ": " + line);
    }
    return s;
}
