// tv-chromium-watchdog: a small Linux program that the Windows build of the runtime starts,
// from inside Wine, in front of Chromium. Wine starts a Linux program detached from the
// Windows process that asked for it, so nothing would end Chromium when the host is killed.
// The watchdog holds a TCP connection to the runtime's process; only that process holds the
// other end, so when it goes (shutdown, TerminateProcess, a kill of Wine) the connection
// closes and the watchdog ends Chromium's whole process group.
//
// Usage: tv-chromium-watchdog [--relay] PORT OUTPUT CHROMIUM [ARGUMENT...]
//        tv-chromium-watchdog --remove-lock PORT PROFILE PID
//   --relay also carry the DevTools traffic (chromium_relay.h): Chromium gets the DevTools
//           pipe on fds 3 and 4, and a second connection to PORT carries its messages, the
//           screencast frames decoded into the frame file that the first line names
//   PORT    the runtime's listening port on 127.0.0.1
//   OUTPUT  file for Chromium's stdout and stderr (appended), "-" for none
// On the connection it writes "frames PATH\n" first with --relay, "pid N\n" once Chromium
// runs and "exit N\n" when it ended; a "kill" line from the runtime ends Chromium at once.
// Chromium gets --no-sandbox when the watchdog runs as root (Windows code cannot ask).
// --remove-lock removes the process lock that Chromium PID left in PROFILE once it has ended,
// for a watchdog that was lost before it could, and then says "removed 1" on PORT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

#include "chromium_environment.h"
#include "chromium_relay.h"

extern char** environ;

namespace {

int connect_to(int port, bool quick) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (quick) {
                const int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            return fd;
        }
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
void remove_process_lock_of(const std::string& profile, pid_t chromium) {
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

void remove_process_lock(const std::vector<std::string>& arguments, pid_t chromium) {
    const std::string option = "--user-data-dir=";
    std::string profile;
    for (const std::string& arg : arguments)
        if (arg.compare(0, option.size(), option) == 0) profile = arg.substr(option.size());
    remove_process_lock_of(profile, chromium);
}

// --remove-lock: a watchdog that was killed (or ended by a fault) took its Chromium with it
// (PR_SET_PDEATHSIG) but could not remove the process lock; the runtime starts this to do it,
// once nothing of that Chromium's group is left, and hears "removed" when it is done.
int remove_lock_of_lost_watchdog(int port, const std::string& profile, pid_t chromium) {
    const int link = connect_to(port, false);
    if (link < 0 || chromium <= 0) return 3;
    for (int waited = 0; waited < 1000 && (kill(chromium, 0) == 0 || kill(-chromium, 0) == 0); ++waited) {
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    remove_process_lock_of(profile, chromium);
    say(link, "removed", 1);
    close(link);
    return 0;
}

// The frame file belongs in memory: /dev/shm where there is one.
std::string frame_folder() {
    struct stat info {};
    if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    const char* temp = std::getenv("TMPDIR");
    return temp != nullptr && temp[0] == '/' ? temp : "/tmp";
}

void say_text(int fd, const char* word, const std::string& text) {
    const std::string line = std::string(word) + " " + text + "\n";
    (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

bool leader_ended(pid_t chromium) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(chromium), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--remove-lock") == 0) {
        close_range(3, ~0u, 0);
        return remove_lock_of_lost_watchdog(std::atoi(argv[2]), argv[3],
                                            static_cast<pid_t>(std::atoi(argv[4])));
    }
    const bool relaying = argc > 1 && std::strcmp(argv[1], "--relay") == 0;
    if (relaying) {
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: tv-chromium-watchdog [--relay] PORT OUTPUT CHROMIUM [ARGUMENT...]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // Wine starts a Linux program with the Windows process's descriptors (its wineserver
    // connection among them); holding them would keep parts of that process alive.
    close_range(3, ~0u, 0);
    const int port = std::atoi(argv[1]);
    const bool port_valid = port > 0 && port < 65536;
    const int link = port_valid ? connect_to(port, false) : -1;
    if (link < 0) return 3;

    Relay relay;
    int commands[2] = {-1, -1};  // to Chromium's fd 3
    int events[2] = {-1, -1};    // from Chromium's fd 4
    if (relaying) {
        std::string error;
        if (!relay_frames_create(relay.frames, frame_folder(), error)) {
            say_text(link, "error", error);
            return 5;
        }
        if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0) {
            relay_close(relay);
            return 5;
        }
        say_text(link, "frames", relay.frames.path);
    }

    std::vector<std::string> arguments(argv + 3, argv + argc);
    if (geteuid() == 0) arguments.insert(arguments.begin() + 1, "--no-sandbox");
    std::vector<char*> args;
    for (std::string& arg : arguments) args.push_back(arg.data());
    args.push_back(nullptr);
    const bool discard = std::strcmp(argv[2], "-") == 0;
    const char* output = discard ? "/dev/null" : argv[2];
    const int output_flags = discard ? O_WRONLY : (O_WRONLY | O_CREAT | O_APPEND);
    const pid_t self = getpid();
    const std::vector<std::string> environment = chromium_environment(environ);
    std::vector<char*> env;
    for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    const pid_t chromium = fork();
    if (chromium < 0) {
        relay_close(relay);
        return 4;
    }
    if (chromium == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(126);
        signal(SIGPIPE, SIG_DFL);
        if (relaying) {
            // Out of the way of 3 and 4 before they are placed there.
            const int read_end = fcntl(commands[0], F_DUPFD, 10);
            const int write_end = fcntl(events[1], F_DUPFD, 10);
            if (read_end < 0 || write_end < 0 || dup2(read_end, 3) < 0 || dup2(write_end, 4) < 0) _exit(126);
        }
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        const int out = open(output, output_flags, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        close_range(relaying ? 5 : 3, ~0u, 0);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    setpgid(chromium, chromium);
    say(link, "pid", chromium);
    if (relaying) {
        close(commands[0]);
        close(events[1]);
        relay.to_chromium = commands[1];
        relay.from_chromium = events[0];
        relay.runtime = connect_to(port, true);
        if (relay.runtime < 0 || !relay_make_non_blocking(relay.runtime) ||
            !relay_make_non_blocking(relay.to_chromium) || !relay_make_non_blocking(relay.from_chromium)) {
            relay_close(relay);
            say(link, "exit", end_group(chromium));
            close(link);
            return 3;
        }
    }

    std::string heard;
    while (true) {
        pollfd waiting[4] = {{link, POLLIN, 0}};
        const int relayed = relaying ? relay_prepare_poll(relay, waiting + 1) : 0;
        const int ready = poll(waiting, static_cast<nfds_t>(1 + relayed), relay_poll_timeout(relay, 100));
        if (ready > 0 && waiting[0].revents != 0) {
            char chunk[256];
            const ssize_t got = recv(link, chunk, sizeof chunk, 0);
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                relay_close(relay);
                end_group(chromium);  // the runtime's process is gone
                remove_process_lock(arguments, chromium);
                return 0;
            }
            if (got > 0) heard.append(chunk, static_cast<size_t>(got));
            if (heard.find("kill\n") != std::string::npos) {
                relay_close(relay);
                const int code = end_group(chromium);
                remove_process_lock(arguments, chromium);  // before the runtime hears of the end
                say(link, "exit", code);
                close(link);
                return 0;
            }
            if (heard.size() > 4096) heard.clear();
        }
        if (relaying) relay_service(relay, waiting + 1, relayed);
        if (leader_ended(chromium)) {
            // What Chromium said last still reaches the runtime before the end.
            for (int i = 0; relaying && i < 100 && relay.runtime >= 0 && !relay.runtime_closed; ++i) {
                pollfd rest[3];
                const int count = relay_prepare_poll(relay, rest);
                poll(rest, static_cast<nfds_t>(count), 10);
                relay_service(relay, rest, count);
            }
            relay_close(relay);
            const int code = end_group(chromium);  // and whatever it left in its group
            remove_process_lock(arguments, chromium);
            say(link, "exit", code);
            close(link);
            return 0;
        }
    }
}
