// For both hosts: natively the run folder is a Linux folder; under Wine it lies on Z:, so
// that its Unix path (the one Chromium's command line shows) is the same folder.
#include "chromium_run.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::u16string widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

#ifdef _WIN32
const char* const TV_HOST_NAME = "mirq-tv-host.exe";
const char* const TV_RUNTIME_FILE = "libcef.dll";

// A Linux path as this (Windows) program sees it.
fs::path host_view(const std::string& unix_path) {
    std::string path = "Z:" + unix_path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return fs::path(path);
}

std::string unix_view(const fs::path& path) {
    std::string text = path.string();
    if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text = text.substr(2);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

std::string find_on_path(const char* name) {
    // PATH is Wine's own here; the Linux programs are in the usual folders.
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        std::error_code error;
        if (fs::is_regular_file(host_view(std::string(folder) + name), error))
            return std::string(folder) + name;
    }
    return {};
}

bool is_executable(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(host_view(path), error);
}

void set_variable(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void unset_variable(const std::string& name) {
    _putenv_s(name.c_str(), "");
    SetEnvironmentVariableA(name.c_str(), nullptr);
}

// Starts a Linux program from Wine (detached: there is nothing to wait for).
void start_linux(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::u16string> wide;
    for (const std::string& arg : args) wide.push_back(widen(arg));
    platform_child_close(platform_spawn(host_view(program).u16string(), wide, u""));
}

void kill_linux(const std::vector<int>& pids) {
    if (pids.empty()) return;
    std::vector<std::string> args = {"-9"};
    for (int pid : pids) args.push_back(std::to_string(pid));
    start_linux("/bin/kill", args);
}
#else
const char* const TV_HOST_NAME = "mirq-tv-host";
const char* const TV_RUNTIME_FILE = "libcef.so";

std::string unix_view(const fs::path& path) {
    return path.string();
}

std::string find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path == nullptr ? "" : path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate.string();
    }
    return {};
}

bool is_executable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

void set_variable(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void unset_variable(const std::string& name) {
    unsetenv(name.c_str());
}

void kill_linux(const std::vector<int>& pids) {
    for (int pid : pids) kill(pid, SIGKILL);
}

bool run_and_wait(const std::string& program, const std::vector<std::string>& args, const fs::path& folder) {
    std::vector<std::u16string> wide;
    for (const std::string& arg : args) wide.push_back(widen(arg));
    ChildProcess* child = platform_spawn(widen(program), wide, widen(folder.string()));
    if (child == nullptr) return false;
    int code = -1;
    const bool ended = platform_child_wait(child, 60000, &code);
    if (!ended) platform_child_kill(child);
    platform_child_close(child);
    return ended && code == 0;
}
#endif

int name_counter = 0;

}  // namespace

std::string chromium_missing() {
    if (const char* configured = std::getenv("TV_CHROMIUM_PATH");
        configured != nullptr && configured[0] != '\0') {
        if (!is_executable(configured))
            return std::string("TV_CHROMIUM_PATH=") + configured + " is not executable";
        return {};
    }
    if (find_on_path("chromium").empty() && find_on_path("chromium-browser").empty()) {
        return "no chromium on PATH (install Debian's chromium package, or set TV_CHROMIUM_PATH)";
    }
    return {};
}

ChromiumRun::ChromiumRun() {
#ifdef _WIN32
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
        const fs::path candidate =
            host_view("/tmp/tv-chromium-e2e-w" + std::to_string(platform_process_id()) + "-" +
                      std::to_string(++name_counter));
        std::error_code error;
        if (fs::create_directory(candidate, error)) folder_ = candidate;
    }
    if (folder_.empty()) {
        ADD_FAILURE() << "no run folder could be made";
        return;
    }
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tv-chromium-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no run folder could be made";
        return;
    }
    folder_ = pattern;
#endif
    // A copy, not a link: the host looks for its runtime beside its own real path.
    std::error_code error;
    fs::copy_file(host_executable_path(), folder_ / TV_HOST_NAME, error);
    EXPECT_FALSE(error) << "host executable " << host_executable_path() << ": " << error.message();
    fs::copy_file(chromium_runtime_path(), folder_ / TV_RUNTIME_FILE, error);
    EXPECT_FALSE(error) << "Chromium runtime " << chromium_runtime_path() << ": " << error.message();
    const fs::path watchdog = chromium_runtime_path().parent_path() / "tv-chromium-watchdog";
#ifdef _WIN32
    // A copy made from here would lose its execute bit; Linux's cp keeps it.
    const fs::path copied = folder_ / "tv-chromium-watchdog";
    start_linux("/bin/sh", {"-c", "cp -p \"$0\" \"$1.part\" && mv \"$1.part\" \"$1\"", unix_view(watchdog),
                            unix_view(copied)});
    EXPECT_TRUE(eventually([&] { return fs::exists(copied); }, 30000)) << "watchdog " << watchdog;
#else
    if (fs::exists(watchdog)) fs::copy_file(watchdog, folder_ / "tv-chromium-watchdog", error);
    EXPECT_FALSE(error) << "watchdog " << watchdog << ": " << error.message();
#endif
    // The host and the runtime read their settings from the environment, and the in-process
    // runtime tests too, so the run sets them in this process and puts them back at its end.
    // A fresh HOME of its own stands for a fresh machine (Chromium writes into it as well); the
    // host keeps the browser's cache in the private temporary folder of the run, so that every
    // run starts from a fresh profile and leaves nothing behind.
    const fs::path home = folder_ / "home";
    const fs::path private_folder = folder_ / "xdg";
    fs::create_directory(home);
    fs::create_directory(private_folder);
#ifdef _WIN32
    for (const char* name : {"TMP", "TEMP"}) remember_and_set(name, private_folder.string() + "\\");
#else
    chmod(private_folder.c_str(), 0700);
    remember_and_set("HOME", home.string());
    remember_and_set("XDG_RUNTIME_DIR", private_folder.string());
    remember_and_unset("XDG_CACHE_HOME");
#endif
#ifdef __SANITIZE_ADDRESS__
    // At the exit of a host that ran Chromium, LeakSanitizer's own thread was once seen to die
    // of a segmentation fault while stopping the process for its leak check ("Tracer caught
    // signal 11"), which fails the host's exit code for nothing the host did. The host's leaks
    // are checked in the suites beside the scripted runtime; here ASan and UBSan keep watching
    // every access, without the leak check at exit.
    const char* options = std::getenv("ASAN_OPTIONS");
    remember_and_set(
        "ASAN_OPTIONS",
        (options != nullptr && options[0] != '\0' ? std::string(options) + ":" : "") + "detect_leaks=0");
#endif
    configure_runtime({});
}

void ChromiumRun::remember_and_set(const std::string& name, const std::string& value) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before == nullptr ? std::optional<std::string>() : std::string(before));
    set_variable(name, value);
}

void ChromiumRun::remember_and_unset(const std::string& name) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before == nullptr ? std::optional<std::string>() : std::string(before));
    unset_variable(name);
}

std::string ChromiumRun::unix_folder() const {
    return unix_view(folder_);
}

std::string ChromiumRun::chromium_path_of(const fs::path& path) const {
    return unix_view(path);
}

ChromiumRun::~ChromiumRun() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            set_variable(it->first, *it->second);
        } else {
            unset_variable(it->first);
        }
    }
    kill_linux(processes_left());
    for (const std::u16string& name : names_) {
        platform_mapping_remove_name(name);
        platform_mutex_remove_name(name);
    }
    if (folder_.empty()) return;
    if (::testing::Test::HasFailure()) {
        std::printf("run folder kept: %s\n", folder_.string().c_str());
        return;
    }
    // A Chromium that was killed, not shut down, leaves its SingletonSocket behind: a link in
    // the profile to a Unix socket in a folder of its own under /tmp, which would outlive the
    // run folder. Both go.
#ifdef _WIN32
    // Under Wine, remove_all stats for ever on that socket; Linux's tools take it all away.
    start_linux("/bin/sh", {"-c",
                            "find \"$1\" -name SingletonSocket -type l | while read -r link; do "
                            "folder=$(dirname \"$(readlink \"$link\")\"); case $folder in "
                            "/tmp/org.chromium.Chromium.*) rm -rf \"$folder\";; esac; done; rm -rf \"$1\"",
                            "sh", unix_view(folder_)});
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder_); }, 30000))
        << "run folder " << folder_ << " stays";
#else
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() != "SingletonSocket" || !it->is_symlink(error)) continue;
        const fs::path socket_folder = fs::read_symlink(it->path(), error).parent_path();
        if (!error && socket_folder.parent_path() == "/tmp" &&
            socket_folder.filename().string().rfind("org.chromium.Chromium.", 0) == 0) {
            fs::remove_all(socket_folder, error);
        }
        error.clear();
    }
    error.clear();
    fs::remove_all(folder_, error);
#endif
}

std::u16string ChromiumRun::host_path() const {
    return widen((folder_ / TV_HOST_NAME).string());
}

std::u16string ChromiumRun::folder_u16() const {
    return widen(folder_.string());
}

std::u16string ChromiumRun::unique_name(const char* what) {
    const std::string name = "tv-chromium-" + std::string(what) + "-" +
                             std::to_string(platform_process_id()) + "-" + std::to_string(++name_counter);
    names_.push_back(widen(name));
    return names_.back();
}

ChildProcess* ChromiumRun::start_test_mode_host(const std::u16string& mode, std::u16string* mapping,
                                                std::u16string* mutex) {
    const std::u16string mapping_name = unique_name("block");
    const std::u16string mutex_name = unique_name("mutex");
    if (mapping != nullptr) *mapping = mapping_name;
    if (mutex != nullptr) *mutex = mutex_name;
    return platform_spawn(host_path(), {mode, u"--mapping=" + mapping_name, u"--mutex=" + mutex_name},
                          folder_u16());
}

void ChromiumRun::configure_runtime(const std::vector<std::string>& extra_args,
                                    const std::vector<std::string>& variables) {
    for (const char* name : {"TV_CHROMIUM_ARGS", "TV_CHROMIUM_CLICK_AFTER_LOAD", "TV_CHROMIUM_FRAME_FORMAT",
                             "TV_CHROMIUM_FRAME_POLICY", "TV_CHROMIUM_JPEG_QUALITY", "TV_CHROMIUM_STATS",
                             "TV_CHROMIUM_TRANSPORT"}) {
        unset_variable(name);
    }
    // Nothing may leave the machine: every name but the local ones fails to resolve unless
    // the test maps it (its MAP rules come first in `extra_args`' resolver rules).
    std::string rules = "MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1";
    std::string args;
    for (const std::string& arg : extra_args) {
        static const std::string prefix = "--host-resolver-rules=";
        if (arg.rfind(prefix, 0) == 0) {
            rules = arg.substr(prefix.size()) + ", " + rules;
        } else {
            args += arg + "\n";
        }
    }
    args += "--host-resolver-rules=" + rules;
    set_variable("TV_CHROMIUM_ARGS", args);
    set_variable("TV_CHROMIUM_TRACE", (folder_ / "runtime-trace.log").string());
    set_variable("TV_CHROMIUM_OUTPUT", (folder_ / "chromium-output.log").string());
    for (const std::string& variable : variables) {
        const size_t equals = variable.find('=');
        remember_and_set(variable.substr(0, equals), variable.substr(equals + 1));
    }
}

std::string ChromiumRun::read_file(const std::string& name) const {
#ifdef _WIN32
    // The Windows host keeps its log open without sharing; a Linux copy can still read it.
    const fs::path path = folder_ / name;
    if (std::ifstream(path, std::ios::binary).is_open() || !fs::exists(path)) return read_whole(path);
    const fs::path copy = folder_ / (name + ".snapshot-" + std::to_string(++name_counter));
    start_linux("/bin/sh",
                {"-c", "cp \"$0\" \"$1.part\" && mv \"$1.part\" \"$1\"", unix_view(path), unix_view(copy)});
    if (!eventually([&] { return fs::exists(copy); }, 10000)) return {};
    const std::string text = read_whole(copy);
    std::error_code error;
    fs::remove(copy, error);
    return text;
#else
    return read_whole(folder_ / name);
#endif
}

std::vector<std::string> ChromiumRun::log_messages() const {
    std::vector<std::string> messages;
    std::stringstream lines(read_file("mirq-tv-host.log"));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t space = line.find(' ');
        messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return messages;
}

bool ChromiumRun::log_has(const std::string& message) const {
    return log_count(message) > 0;
}

int ChromiumRun::log_count(const std::string& message) const {
    int count = 0;
    for (const std::string& line : log_messages()) count += line == message ? 1 : 0;
    return count;
}

void ChromiumRun::kill_chromium() const {
    kill_linux(processes_left());
}

std::vector<int> ChromiumRun::processes_left() const {
    std::vector<int> pids;
    for (const auto& [pid, name] : chromium_processes()) pids.push_back(pid);
    return pids;
}

int ChromiumRun::watchdog_pid() const {
    for (const auto& [pid, name] : chromium_processes())
        if (name == "tv-chromium-watchdog") return pid;
    return 0;
}

std::vector<std::pair<int, std::string>> ChromiumRun::chromium_processes() const {
    std::vector<std::pair<int, std::string>> found;
    if (folder_.empty()) return found;
    const std::string folder = unix_folder();
    // Each line: pid, state, program.
    std::stringstream lines;
#ifdef _WIN32
    // Going through /proc from Windows code takes Wine far too long on a busy machine: a Linux
    // shell lists the few processes that name the folder (printf: echo would read the
    // backslashes of a DOS path as escapes).
    const fs::path list = folder_ / ("processes-" + std::to_string(++name_counter));
    start_linux(
        "/bin/sh",
        {"-c",
         "for f in $(grep -l -a -F \"$0\" /proc/[0-9]*/cmdline 2>/dev/null); do d=${f%/cmdline}; "
         "s=$(sed 's/.*) //' $d/stat 2>/dev/null | cut -c1); p=$(cat $f 2>/dev/null | tr '\\0' '\\n' | "
         "head -n 1); "
         "printf '%s %s %s\\n' \"${d#/proc/}\" \"$s\" \"$p\"; done > \"$1.part\"; mv \"$1.part\" \"$1\"",
         folder, unix_view(list)});
    if (!eventually([&] { return fs::exists(list); }, 30000)) {
        ADD_FAILURE() << "the process list was not made";
        return found;
    }
    lines << read_whole(list);
    std::error_code removed;
    fs::remove(list, removed);
#else
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::atoi(name.c_str()) == getpid()) continue;
        const std::string command = read_whole(entry.path() / "cmdline");
        if (command.find(folder) == std::string::npos) continue;
        const std::string stat = read_whole(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        // The executable, not argv[0]: a process being killed has none any more, and counts as gone.
        std::error_code unreadable;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", unreadable);
        if (unreadable) continue;
        lines << name << ' ' << stat[close + 2] << ' ' << exe.string() << '\n';
    }
#endif
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream fields(line);
        int pid = 0;
        std::string state;
        std::string program;
        fields >> pid >> state;
        std::getline(fields, program);
        if (pid <= 0 || state == "Z") continue;
        // The host and the page server mention the folder too; only Chromium's tree counts
        // (and the watchdog in front of it): their program's name says "chrom".
        const size_t slash = program.find_last_of("/\\");
        const std::string program_name = slash == std::string::npos ? program : program.substr(slash + 1);
        if (program_name.find("chrom") != std::string::npos) found.emplace_back(pid, program_name);
    }
    return found;
}

PageServer::~PageServer() {
    if (work_.empty()) return;
    // The server ends itself when this file appears: a Windows test cannot kill it.
    write_text(work_ / "server-stop", "stop");
    if (child_ == nullptr) return;
    platform_child_kill(child_);
    platform_child_close(child_);
}

// Debian's own Python, which has Debian's Twisted, whatever else PATH offers first.
static const char* const TV_SERVER_PYTHON = "/usr/bin/python3";

std::string PageServer::missing() {
#ifdef _WIN32
    if (!is_executable(TV_SERVER_PYTHON))
        return std::string("no ") + TV_SERVER_PYTHON + " for the local HTTPS server";
    if (find_on_path("openssl").empty()) return "no openssl for the server's certificate";
    return {};
#else
    static const std::string why = [] {
        if (access(TV_SERVER_PYTHON, X_OK) != 0)
            return std::string("no ") + TV_SERVER_PYTHON + " for the local HTTPS server";
        if (!run_and_wait(TV_SERVER_PYTHON, {"-c", "import twisted.web, OpenSSL"}, fs::temp_directory_path()))
            return std::string("no Twisted for ") + TV_SERVER_PYTHON + " (Debian package python3-twisted)";
        if (find_on_path("openssl").empty())
            return std::string("no openssl on PATH for the server's certificate");
        return std::string();
    }();
    return why;
#endif
}

bool PageServer::start(const fs::path& root, const fs::path& work) {
    work_ = work;
    const fs::path port_file = work / "server-port";
#ifdef _WIN32
    // A Windows test cannot kill the Linux server it starts: a shell in front of it makes the
    // certificate, and ends the server when "server-stop" appears or the folder goes (at most
    // after ten minutes). Neither holds the test's output open: ctest waits for that to close,
    // so a server that outlived its test would hold up the whole run.
    start_linux(
        "/bin/sh",
        {"-c",
         "exec </dev/null >/dev/null 2>&1; cd \"$0\" && openssl req -x509 -newkey ec -pkeyopt "
         "ec_paramgen_curve:prime256v1 -nodes -keyout "
         "server-key.pem -out server-cert.pem -days 2 -subj /CN=localhost >/dev/null 2>&1 || exit 1; "
         "\"$1\" \"$2\" \"$3\" server-cert.pem server-key.pem server-port & server=$!; n=0; "
         "while [ ! -e server-stop ] && [ -d \"$0\" ] && [ $n -lt 3000 ]; do sleep 0.2; n=$((n+1)); done; "
         "kill $server",
         unix_view(work), TV_SERVER_PYTHON, TV_PLAYER_SERVER_SCRIPT, unix_view(root)});
#else
    const fs::path cert = work / "server-cert.pem";
    const fs::path key = work / "server-key.pem";
    if (!run_and_wait(
            find_on_path("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=localhost"},
            work)) {
        ADD_FAILURE() << "openssl could not make the server's certificate";
        return false;
    }
    std::vector<std::u16string> args = {widen(TV_PLAYER_SERVER_SCRIPT), widen(root.string()),
                                        widen(cert.string()), widen(key.string()), widen(port_file.string())};
    child_ = platform_spawn(widen(TV_SERVER_PYTHON), args, widen(work.string()));
    if (child_ == nullptr) {
        ADD_FAILURE() << "the page server did not start";
        return false;
    }
#endif
    if (!eventually([&] { return fs::exists(port_file); }, 30000)) {
        ADD_FAILURE() << "the page server did not report its port";
        return false;
    }
    port_ = std::atoi(read_whole(port_file).c_str());
    return port_ > 0;
}

#ifdef _WIN32
void start_linux_program(const std::string& program, const std::vector<std::string>& args) {
    start_linux(program, args);
}

fs::path linux_path_here(const std::string& unix_path) {
    return host_view(unix_path);
}
#endif

std::string player_host_name() {
    std::string host = TV_E2E_PLAYER_HOST;
    const size_t colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
