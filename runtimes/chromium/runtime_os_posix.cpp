// Linux side of the runtime's OS services: Chromium is a child of this process, in a process
// group of its own that dies with it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser/cef_capi.h"
#include "chromium_environment.h"
#include "runtime_os.h"
#include "runtime_settings.h"

extern char** environ;

namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

int fd_of(OsStream stream) {
    return static_cast<int>(stream);
}

void set_send_limit(int fd) {
    // A write to a Chromium that hangs must not hang the host for good.
    timeval send_limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

}  // namespace

std::string os_find_chromium(const std::string& configured) {
    if (!configured.empty()) return is_executable_file(configured) ? configured : std::string();
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    for (const char* name : {"chromium", "chromium-browser"}) {
        const char* dir = path;
        while (true) {
            const char* end = std::strchr(dir, ':');
            const size_t length = end == nullptr ? std::strlen(dir) : static_cast<size_t>(end - dir);
            std::string candidate = length == 0 ? std::string(".") : std::string(dir, length);
            candidate += '/';
            candidate += name;
            if (is_executable_file(candidate)) return candidate;
            if (end == nullptr) break;
            dir = end + 1;
        }
    }
    return {};
}

bool os_chromium_needs_no_sandbox() {
    return geteuid() == 0;
}

bool os_start_chromium(const ChromiumLaunch& launch, ChromiumProcess& process) {
    // Socket pairs rather than pipes: a write to a Chromium that has gone must fail with
    // EPIPE (MSG_NOSIGNAL), not raise SIGPIPE in the host.
    int commands[2] = {-1, -1};
    int events[2] = {-1, -1};
    if (launch.pipe_transport) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) return false;
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, events) != 0) {
            close(commands[0]);
            close(commands[1]);
            return false;
        }
    }

    // Everything the child needs is prepared before fork: after it only async-signal-safe
    // calls are made.
    std::vector<char*> args;
    for (const std::string& arg : launch.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const char* output = launch.output_path.empty() ? "/dev/null" : launch.output_path.c_str();
    const int output_flags = launch.output_path.empty() ? O_WRONLY : (O_WRONLY | O_CREAT | O_APPEND);
    const bool pipes = launch.pipe_transport;
    const pid_t parent = getpid();
    const std::vector<std::string> environment = chromium_environment(environ);
    std::vector<char*> env;
    for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {commands[0], commands[1], events[0], events[1]})
            if (fd >= 0) close(fd);
        return false;
    }
    if (pid == 0) {
        // Chromium and everything it starts form one group, so that shutdown can end the
        // whole tree; the browser process itself dies with the host even when the host is
        // killed and never reaches shutdown.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (pipes) {
            // Move the child ends out of the way of 3 and 4 before placing them there.
            int read_end = fcntl(commands[1], F_DUPFD, 10);
            int write_end = fcntl(events[1], F_DUPFD, 10);
            if (read_end < 0 || write_end < 0) _exit(126);
            if (dup2(read_end, 3) < 0 || dup2(write_end, 4) < 0) _exit(126);
        }
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        int out = open(output, output_flags, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Nothing else of the host may leak into Chromium (its block, its log, ...).
        close_range(pipes ? 5 : 3, ~0u, 0);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    // Also set from this side, so that the group exists whichever runs first.
    setpgid(pid, pid);
    process.pid = pid;
    process.ended = false;
    if (pipes) {
        close(commands[1]);
        close(events[1]);
        fcntl(events[0], F_SETFL, fcntl(events[0], F_GETFL) | O_NONBLOCK);
        set_send_limit(commands[0]);
        process.to_chromium = commands[0];
        process.from_chromium = events[0];
    }
    return true;
}

bool os_chromium_running(ChromiumProcess& process) {
    if (process.pid <= 0) return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

void os_end_chromium(ChromiumProcess& process, int timeout_ms) {
    os_stream_close(process.to_chromium);
    os_stream_close(process.from_chromium);
    if (process.pid <= 0) return;
    const long long deadline = monotonic_ms() + timeout_ms;
    while (os_chromium_running(process) && monotonic_ms() < deadline) os_sleep_ms(10);
    // The group leader is not reaped yet (still running or a zombie), so its pid, which is
    // the group's id, cannot have been reused: killing the group hits only Chromium's tree.
    kill(-process.pid, SIGKILL);
    kill(process.pid, SIGKILL);
    int status = 0;
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The rest of the group dies a moment later; shutdown returns once it has (or after 2 s).
    for (int waited = 0; waited < 2000 && kill(-process.pid, 0) == 0; waited += 10) os_sleep_ms(10);
    process.ended = true;
}

bool os_stream_send(OsStream stream, const void* data, size_t length) {
    if (stream == TV_NO_STREAM) return false;
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t sent = send(fd_of(stream), at, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

long os_stream_receive(OsStream stream, void* data, size_t capacity) {
    if (stream == TV_NO_STREAM) return -2;
    while (true) {
        const ssize_t got = recv(fd_of(stream), data, capacity, MSG_DONTWAIT);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

void os_stream_wait(OsStream stream, int wait_ms) {
    if (stream == TV_NO_STREAM || wait_ms <= 0) return;
    pollfd waiting{fd_of(stream), POLLIN, 0};
    poll(&waiting, 1, wait_ms);
}

void os_stream_close(OsStream& stream) {
    if (stream != TV_NO_STREAM) close(fd_of(stream));
    stream = TV_NO_STREAM;
}

OsStream os_connect_local(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return TV_NO_STREAM;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return TV_NO_STREAM;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    set_send_limit(fd);
    return fd;
}

bool os_make_folders(const std::string& path) {
    if (path.empty()) return false;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        const std::string partial = path.substr(0, end);
        if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        begin = end + 1;
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool os_make_temp_folder(std::string& path) {
    char folder[] = "/tmp/tv-chromium-profile-XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    path = folder;
    return true;
}

void os_remove_tree(const std::string& path) {
    if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string os_chromium_path(const std::string& host_path) {
    return host_path;
}

bool os_read_file(const std::string& path, std::string& text) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    text.clear();
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return true;
}

void os_remove_file(const std::string& path) {
    unlink(path.c_str());
}

void os_sleep_ms(int ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000L * 1000L};
    nanosleep(&pause, nullptr);
}

long long os_thread_cpu_us() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return -1;
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool os_thread_cpu_cheap() {
    return true;
}

std::FILE* os_open_file(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::vector<std::string> os_process_arguments(const cef_main_args_t* args) {
    std::vector<std::string> arguments;
    if (args == nullptr) return arguments;
    for (int i = 0; i < args->argc; ++i)
        arguments.emplace_back(args->argv[i] != nullptr ? args->argv[i] : "");
    return arguments;
}

namespace {
int profile_lock_fd = -1;
}

bool os_lock_profile(const std::string& folder, bool& held) {
    held = false;
    const int fd = open((folder + "/runtime.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
        close(fd);
        return false;
    }
    profile_lock_fd = fd;
    return true;
}

void os_unlock_profile() {
    if (profile_lock_fd >= 0) close(profile_lock_fd);
    profile_lock_fd = -1;
}

bool os_map_file(const std::string& unix_path, size_t size, OsMapping& mapping) {
    mapping = OsMapping{};
    const int fd = open(unix_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (base == MAP_FAILED) return false;
    mapping.base = base;
    mapping.size = size;
    return true;
}

void os_unmap_file(OsMapping& mapping) {
    if (mapping.base != nullptr) munmap(mapping.base, mapping.size);
    mapping = OsMapping{};
}

// The relay's frame file is the Windows build's alone: natively Chromium's frames come over the
// pipe or the WebSocket.
void os_guard_mapping(const OsMapping&) {}

bool os_mapping_lost(const OsMapping&) {
    return false;
}
