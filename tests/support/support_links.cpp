/*
 * Makes, checks, renames and removes symbolic links, and sets mode bits, with each operation
 * written twice. Natively it goes through std::filesystem or chmod; in the Windows build, paths
 * are first turned into Unix paths by unix_path_of and handed to run_shell as arguments of a short
 * sh script, whose exit status decides the result. PlantedLinks records its links so that its
 * destructor can remove them, while LinkTargets makes the things they point at and later compares
 * them with the text and names it wrote.
 */
#include "support_links.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)

// Long enough for a first Linux program started through a busy Wine.
constexpr auto TV_SHELL_WAIT = std::chrono::seconds(60);

std::atomic<unsigned> marker_counter{0};

// Runs `script` with `args` ($1, $2, ...) in Linux's sh and gives its exit status; -1 when it
// did not run. A Linux program started from Wine cannot be waited for, so the script leaves its
// status in a file of its own, renamed into place once written.
int run_shell(const std::string& script, const std::vector<std::string>& args) {
    // The process id keeps test processes apart and the counter keeps calls within one process
    // apart, so a status left by another call is not taken for this one's.
    const fs::path marker = fs::temp_directory_path() / ("tv-shell-" + std::to_string(platform_process_id()) +
                                                         "-" + std::to_string(marker_counter++) + ".status");
    const std::string marker_unix = unix_path_of(marker);
    if (marker_unix.empty()) return -1;
    // The word after the script becomes $0 and the marker $1; the shift drops the marker, so the
    // script finds its own arguments from $1 on.
    std::vector<std::u16string> words = {
        u"-c", utf8_to_utf16("m=$1; shift; " + script + "\necho $? > \"$m.part\" && mv \"$m.part\" \"$m\""),
        u"sh", utf8_to_utf16(marker_unix)};
    for (const std::string& arg : args) words.push_back(utf8_to_utf16(arg));
    ChildProcess* shell = platform_spawn(u"Z:\\bin\\sh", words, u"");
    if (shell == nullptr) return -1;
    // Closed before the wait, since only the marker tells of the end.
    platform_child_close(shell);
    const auto deadline = std::chrono::steady_clock::now() + TV_SHELL_WAIT;
    std::error_code error;
    while (!fs::exists(marker, error)) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = -1;
    std::ifstream(marker) >> status;
    fs::remove(marker, error);
    return status;
}

#endif

}  // namespace

std::string unix_path_of(const fs::path& path) {
#if defined(_WIN32)
    using UnixNameOf = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<UnixNameOf>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Plain Windows has no such export in kernel32, so there the result is empty and callers fail
    // without starting a shell.
    if (convert == nullptr) return {};
    char* name = convert(fs::absolute(path).wstring().c_str());
    if (name == nullptr) return {};
    std::string text = name;
    // Wine allocates the name on the process heap, so it is freed there, after the copy.
    HeapFree(GetProcessHeap(), 0, name);
    return text;
#else
    return fs::absolute(path).string();
#endif
}

PlantedLinks::~PlantedLinks() {
    if (links_.empty()) return;
#if defined(_WIN32)
    std::vector<std::string> args;
    for (const fs::path& link : links_) args.push_back(unix_path_of(link));
    // A bare "for l" walks the script's arguments. The -L test spares a real file that has since
    // taken a link's place.
    run_shell("for l; do if [ -L \"$l\" ]; then rm -f -- \"$l\"; fi; done", args);
#else
    std::error_code ignored;
    for (const fs::path& link : links_)
        if (fs::is_symlink(fs::symlink_status(link, ignored))) fs::remove(link, ignored);
#endif
}

bool PlantedLinks::plant(const std::vector<std::pair<fs::path, fs::path>>& links) {
#if defined(_WIN32)
    std::vector<std::string> args;
    for (const auto& [link, target] : links) {
        args.push_back(unix_path_of(link));
        args.push_back(unix_path_of(target));
        // Checked before the shell starts, so one path that cannot be converted means no link of
        // the call is made.
        if (args[args.size() - 2].empty() || args.back().empty()) return false;
        links_.push_back(link);
    }
    // A failed ln sets s but the loop goes on: with two pairs of which the first fails, the second
    // link is still made, then [ 1 = 0 ] gives status 1 and plant returns false.
    return run_shell("s=0; while [ $# -ge 2 ]; do ln -s -- \"$2\" \"$1\" || s=1; shift 2; done; [ $s = 0 ]",
                     args) == 0;
#else
    bool ok = true;
    for (const auto& [link, target] : links) {
        std::error_code error;
        fs::create_symlink(target, link, error);
        if (error) ok = false;
        links_.push_back(link);
    }
    return ok;
#endif
}

bool set_unix_mode(const fs::path& path, const std::string& octal) {
#if defined(_WIN32)
    const std::string unix_path = unix_path_of(path);
    return !unix_path.empty() && run_shell("chmod \"$1\" \"$2\"", {octal, unix_path}) == 0;
#else
    // Base 8 matters: "1777" becomes 1023, which is 01777. Text that does not start with an octal
    // digit makes stoul throw.
    return ::chmod(path.c_str(), static_cast<mode_t>(std::stoul(octal, nullptr, 8))) == 0;
#endif
}

bool rename_as_linux_does(const fs::path& from, const fs::path& to) {
#if defined(_WIN32)
    const std::string source = unix_path_of(from), target = unix_path_of(to);
    // With -T an existing folder at the target is not entered; without it, mv would put the source
    // inside that folder.
    return !source.empty() && !target.empty() && run_shell("mv -T -- \"$1\" \"$2\"", {source, target}) == 0;
#else
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
#endif
}

bool PlantedLinks::is_link(const fs::path& path) {
#if defined(_WIN32)
    // A shell that did not run gives -1, which also reads as no link.
    return run_shell("test -L \"$1\"", {unix_path_of(path)}) == 0;
#else
    std::error_code ignored;
    return fs::is_symlink(fs::symlink_status(path, ignored));
#endif
}

namespace {

constexpr const char* TV_SOMEONES_TEXT = "someone else's file\n";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

LinkTargets::LinkTargets(const fs::path& root)
    : file(root / "outside" / "someones-file"),
      folder(root / "outside" / "someones-folder"),
      nothing(root / "outside" / "nothing-here") {
    // Also creates "outside", which must exist before the file beside this folder can be written.
    fs::create_directories(folder);
    std::ofstream(file, std::ios::binary) << TV_SOMEONES_TEXT;
    std::ofstream(folder / "kept", std::ios::binary) << TV_SOMEONES_TEXT;
}

void LinkTargets::expect_untouched() const {
    EXPECT_EQ(read_all(file), TV_SOMEONES_TEXT) << "the linked file changed";
    std::vector<std::string> names;
    std::error_code error;
    // An error ends the loop instead of throwing; a folder that cannot be read leaves the list
    // empty and fails the comparison below.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept"}) << "the linked folder changed";
    EXPECT_EQ(read_all(folder / "kept"), TV_SOMEONES_TEXT);
    EXPECT_FALSE(fs::exists(nothing)) << "made through a dangling link";
}
