#include "chromium_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string find_chromium(const std::string& configured) {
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

bool start_chromium(const std::vector<std::string>& argv, const std::string& output_path,
                    ChromiumProcess& process) {
    // Socket pairs rather than pipes: a write to a Chromium that has gone must fail with
    // EPIPE (MSG_NOSIGNAL), not raise SIGPIPE in the host.
    int commands[2] = {-1, -1};
    int events[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) return false;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, events) != 0) {
        close(commands[0]);
        close(commands[1]);
        return false;
    }

    // Everything the child needs is prepared before fork: after it only async-signal-safe
    // calls are made.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const char* output = output_path.empty() ? "/dev/null" : output_path.c_str();
    const int output_flags = output_path.empty() ? O_WRONLY : (O_WRONLY | O_CREAT | O_APPEND);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {commands[0], commands[1], events[0], events[1]}) close(fd);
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
        // Move the child ends out of the way of 3 and 4 before placing them there.
        int read_end = fcntl(commands[1], F_DUPFD, 10);
        int write_end = fcntl(events[1], F_DUPFD, 10);
        if (read_end < 0 || write_end < 0) _exit(126);
        if (dup2(read_end, 3) < 0 || dup2(write_end, 4) < 0) _exit(126);
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        int out = open(output, output_flags, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Nothing else of the host may leak into Chromium (its block, its log, ...).
        close_range(5, ~0u, 0);
        execve(args[0], args.data(), environ);
        _exit(127);
    }
    // Also set from this side, so that the group exists whichever runs first.
    setpgid(pid, pid);
    close(commands[1]);
    close(events[1]);
    fcntl(events[0], F_SETFL, fcntl(events[0], F_GETFL) | O_NONBLOCK);
    timeval send_limit{5, 0};
    setsockopt(commands[0], SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    process.pid = pid;
    process.to_chromium = commands[0];
    process.from_chromium = events[0];
    return true;
}

bool chromium_running(const ChromiumProcess& process) {
    if (process.pid <= 0) return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

void end_chromium(ChromiumProcess& process, int timeout_ms) {
    close_fd(process.to_chromium);
    close_fd(process.from_chromium);
    if (process.pid <= 0) return;
    const long long deadline = now_ms() + timeout_ms;
    while (chromium_running(process) && now_ms() < deadline) {
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // The group leader is not reaped yet (still running or a zombie), so its pid, which is
    // the group's id, cannot have been reused: killing the group hits only Chromium's tree.
    kill(-process.pid, SIGKILL);
    kill(process.pid, SIGKILL);
    int status = 0;
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    process.pid = -1;
}
