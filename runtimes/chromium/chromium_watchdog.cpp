// tv-chromium-watchdog: a small Linux program that the Windows build of the runtime starts,
// from inside Wine, in front of Chromium. Wine starts a Linux program detached from the
// Windows process that asked for it, so nothing would end Chromium when the host is killed.
// The watchdog holds a TCP connection to the runtime's process; only that process holds the
// other end, so when it goes (shutdown, TerminateProcess, a kill of Wine) the connection
// closes and the watchdog ends Chromium's whole process group.
//
// Usage: tv-chromium-watchdog PORT OUTPUT CHROMIUM [ARGUMENT...]
//   PORT    the runtime's listening port on 127.0.0.1
//   OUTPUT  file for Chromium's stdout and stderr (appended), "-" for none
// On the connection it writes "pid N\n" once Chromium runs and "exit N\n" when it ended; a
// "kill" line from the runtime ends Chromium at once. Chromium gets --no-sandbox when the
// watchdog runs as root (Windows code cannot ask).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int connect_to(int port) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        timespec pause{0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return -1;
}

void say(int fd, const char* word, long number) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %ld\n", word, number);
    if (length > 0) (void)!send(fd, line, static_cast<size_t>(length), MSG_NOSIGNAL);
}

// Ends the group while its leader is unreaped, so the group id cannot have been reused.
int end_group(pid_t chromium) {
    kill(-chromium, SIGKILL);
    kill(chromium, SIGKILL);
    int status = 0;
    while (waitpid(chromium, &status, 0) < 0 && errno == EINTR) {
    }
    for (int waited = 0; waited < 200 && kill(-chromium, 0) == 0; ++waited) {
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A Chromium that was killed leaves its process lock in the profile: links (SingletonLock to
// "<host>-<pid>", SingletonCookie, SingletonSocket to a socket in a folder of its own in /tmp)
// that Windows programs under Wine can neither see nor remove, so the folder could never be
// removed from there. They go here once Chromium has ended, and only when the lock names the
// Chromium this watchdog ran: a Chromium started since on the same profile keeps its own.
void remove_process_lock(const std::vector<std::string>& arguments, pid_t chromium) {
    const std::string option = "--user-data-dir=";
    std::string profile;
    for (const std::string& arg : arguments)
        if (arg.compare(0, option.size(), option) == 0) profile = arg.substr(option.size());
    if (profile.empty()) return;
    char target[512];
    const ssize_t length = readlink((profile + "/SingletonLock").c_str(), target, sizeof target - 1);
    if (length <= 0) return;
    const std::string owner(target, static_cast<size_t>(length));
    const std::string ours = "-" + std::to_string(chromium);
    if (owner.size() <= ours.size() || owner.compare(owner.size() - ours.size(), ours.size(), ours) != 0)
        return;
    const std::string socket_link = profile + "/SingletonSocket";
    const ssize_t socket_length = readlink(socket_link.c_str(), target, sizeof target - 1);
    if (socket_length > 0) {
        const std::string socket(target, static_cast<size_t>(socket_length));
        struct stat st {};
        if (lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            unlink(socket.c_str());
            const size_t slash = socket.find_last_of('/');
            if (slash != std::string::npos &&
                socket.find("org.chromium.", socket.find_last_of('/', slash - 1)) != std::string::npos)
                rmdir(socket.substr(0, slash).c_str());
        }
    }
    for (const char* name : {"SingletonSocket", "SingletonCookie", "SingletonLock"}) {
        const std::string path = profile + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(path.c_str());
    }
}

bool leader_ended(pid_t chromium) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(chromium), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: tv-chromium-watchdog PORT OUTPUT CHROMIUM [ARGUMENT...]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // Wine starts a Linux program with the Windows process's descriptors (its wineserver
    // connection among them); holding them would keep parts of that process alive.
    close_range(3, ~0u, 0);
    const int port = std::atoi(argv[1]);
    const int link = port > 0 && port < 65536 ? connect_to(port) : -1;
    if (link < 0) return 3;

    std::vector<std::string> arguments(argv + 3, argv + argc);
    if (geteuid() == 0) arguments.insert(arguments.begin() + 1, "--no-sandbox");
    std::vector<char*> args;
    for (std::string& arg : arguments) args.push_back(arg.data());
    args.push_back(nullptr);
    const bool discard = std::strcmp(argv[2], "-") == 0;
    const char* output = discard ? "/dev/null" : argv[2];
    const int output_flags = discard ? O_WRONLY : (O_WRONLY | O_CREAT | O_APPEND);
    const pid_t self = getpid();

    const pid_t chromium = fork();
    if (chromium < 0) return 4;
    if (chromium == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(126);
        signal(SIGPIPE, SIG_DFL);
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        const int out = open(output, output_flags, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        close_range(3, ~0u, 0);
        execve(args[0], args.data(), environ);
        _exit(127);
    }
    setpgid(chromium, chromium);
    say(link, "pid", chromium);

    std::string heard;
    while (true) {
        pollfd waiting{link, POLLIN, 0};
        const int ready = poll(&waiting, 1, 100);
        if (ready > 0) {
            char chunk[256];
            const ssize_t got = recv(link, chunk, sizeof chunk, 0);
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                end_group(chromium);  // the runtime's process is gone
                remove_process_lock(arguments, chromium);
                return 0;
            }
            if (got > 0) heard.append(chunk, static_cast<size_t>(got));
            if (heard.find("kill\n") != std::string::npos) {
                const int code = end_group(chromium);
                remove_process_lock(arguments, chromium);  // before the runtime hears of the end
                say(link, "exit", code);
                close(link);
                return 0;
            }
            if (heard.size() > 4096) heard.clear();
        }
        if (leader_ended(chromium)) {
            const int code = end_group(chromium);  // and whatever it left in its group
            remove_process_lock(arguments, chromium);
            say(link, "exit", code);
            close(link);
            return 0;
        }
    }
}
