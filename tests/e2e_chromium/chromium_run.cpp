// Linux only, like the runtime it serves.
#include "chromium_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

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

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::u16string widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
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

int name_counter = 0;

}  // namespace

std::string chromium_missing() {
    if (const char* configured = std::getenv("TV_CHROMIUM_PATH");
        configured != nullptr && configured[0] != '\0') {
        if (access(configured, X_OK) != 0)
            return std::string("TV_CHROMIUM_PATH=") + configured + " is not executable";
        return {};
    }
    if (find_on_path("chromium").empty() && find_on_path("chromium-browser").empty()) {
        return "no chromium on PATH (install Debian's chromium package, or set TV_CHROMIUM_PATH)";
    }
    return {};
}

ChromiumRun::ChromiumRun() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tv-chromium-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no run folder could be made";
        return;
    }
    folder_ = pattern;
    // A copy, not a link: the host looks for libcef.so beside its own real path.
    std::error_code error;
    fs::copy_file(host_executable_path(), folder_ / "mirq-tv-host", error);
    EXPECT_FALSE(error) << "host executable " << host_executable_path() << ": " << error.message();
    fs::copy_file(chromium_runtime_path(), folder_ / "libcef.so", error);
    EXPECT_FALSE(error) << "Chromium runtime " << chromium_runtime_path() << ": " << error.message();
    // The host and the runtime read their settings from the environment, and the in-process
    // runtime tests too, so the run sets them in this process and puts them back at its end.
    // A fresh HOME of its own stands for a fresh machine (Chromium writes into it as well); the
    // host keeps the browser's cache in the private runtime folder of the run, so that every
    // run starts from a fresh profile and leaves nothing behind.
    const fs::path home = folder_ / "home";
    const fs::path private_folder = folder_ / "xdg";
    fs::create_directory(home);
    fs::create_directory(private_folder);
    chmod(private_folder.c_str(), 0700);
    set_variable("HOME", home.c_str());
    set_variable("XDG_RUNTIME_DIR", private_folder.c_str());
    set_variable("XDG_CACHE_HOME", nullptr);
    configure_runtime({});
}

ChromiumRun::~ChromiumRun() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
    for (int pid : processes_left()) kill(pid, SIGKILL);
    for (const std::u16string& name : names_) {
        platform_mapping_remove_name(name);
        platform_mutex_remove_name(name);
    }
    if (folder_.empty()) return;
    if (::testing::Test::HasFailure()) {
        std::printf("run folder kept: %s\n", folder_.c_str());
        return;
    }
    std::error_code error;
    fs::remove_all(folder_, error);
}

std::u16string ChromiumRun::host_path() const {
    return widen((folder_ / "mirq-tv-host").string());
}

std::u16string ChromiumRun::folder_u16() const {
    return widen(folder_.string());
}

std::u16string ChromiumRun::unique_name(const char* what) {
    const std::string name = "tv-chromium-" + std::string(what) + "-" + std::to_string(getpid()) + "-" +
                             std::to_string(++name_counter);
    names_.push_back(widen(name));
    return names_.back();
}

void ChromiumRun::configure_runtime(const std::vector<std::string>& extra_args,
                                    const std::vector<std::string>& variables) {
    for (const char* name :
         {"TV_CHROMIUM_ARGS", "TV_CHROMIUM_CLICK_AFTER_LOAD", "TV_CHROMIUM_FRAME_FORMAT"}) {
        unsetenv(name);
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
    setenv("TV_CHROMIUM_ARGS", args.c_str(), 1);
    setenv("TV_CHROMIUM_TRACE", (folder_ / "runtime-trace.log").c_str(), 1);
    setenv("TV_CHROMIUM_OUTPUT", (folder_ / "chromium-output.log").c_str(), 1);
    for (const std::string& variable : variables) {
        const size_t equals = variable.find('=');
        set_variable(variable.substr(0, equals), variable.substr(equals + 1).c_str());
    }
}

void ChromiumRun::set_variable(const std::string& name, const char* value) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before == nullptr ? std::optional<std::string>() : std::string(before));
    if (value != nullptr) {
        setenv(name.c_str(), value, 1);
    } else {
        unsetenv(name.c_str());
    }
}

std::string ChromiumRun::read_file(const std::string& name) const {
    return read_whole(folder_ / name);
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

std::vector<int> ChromiumRun::processes_left() const {
    std::vector<int> pids;
    if (folder_.empty()) return pids;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::atoi(name.c_str());
        if (pid == getpid()) continue;
        const std::string stat = read_whole(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        // The host and the page server mention the folder too; only Chromium's tree counts.
        std::error_code unreadable;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", unreadable);
        if (unreadable || exe.filename().string().find("chrom") == std::string::npos) continue;
        if (read_whole(entry.path() / "cmdline").find(folder_.string()) != std::string::npos)
            pids.push_back(pid);
    }
    return pids;
}

PageServer::~PageServer() {
    if (child_ == nullptr) return;
    platform_child_kill(child_);
    platform_child_close(child_);
}

// Debian's own Python, which has Debian's Twisted, whatever else PATH offers first.
static const char* const TV_SERVER_PYTHON = "/usr/bin/python3";

std::string PageServer::missing() {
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
}

bool PageServer::start(const fs::path& root, const fs::path& work) {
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
    const fs::path port_file = work / "server-port";
    std::vector<std::u16string> args = {widen(TV_PLAYER_SERVER_SCRIPT), widen(root.string()),
                                        widen(cert.string()), widen(key.string()), widen(port_file.string())};
    child_ = platform_spawn(widen(TV_SERVER_PYTHON), args, widen(work.string()));
    if (child_ == nullptr) {
        ADD_FAILURE() << "the page server did not start";
        return false;
    }
    if (!eventually([&] { return fs::exists(port_file); }, 30000)) {
        ADD_FAILURE() << "the page server did not report its port";
        return false;
    }
    port_ = std::atoi(read_whole(port_file).c_str());
    return port_ > 0;
}

std::string player_host_name() {
    std::string host = TV_E2E_PLAYER_HOST;
    const size_t colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
