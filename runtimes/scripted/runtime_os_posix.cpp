// POSIX side of the stand-in runtime's OS services.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime_os.h"

// Answers everything relative to the library's own place on disk, found by asking dladdr about a
// function inside it. Two descriptors outlive the calls that open them: the one for appending,
// opened on first use and kept, and the profile lock, which os_lock_profile stores and
// os_unlock_profile closes. Questions that only make sense on Windows get fixed answers.
std::string os_library_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&os_library_folder), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    std::string path = info.dli_fname;
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

static std::string beside(const char* name) {
    return os_library_folder() + "/" + name;
}

bool os_read_beside(const char* name, std::string& out) {
    std::FILE* file = std::fopen(beside(name).c_str(), "rb");
    if (file == nullptr) return false;
    out.clear();
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.append(chunk, got);
    std::fclose(file);
    return true;
}

void os_append_beside(const char* name, const std::string& bytes) {
    static int fd = -1;
    // The first name opened fixes the target for later calls; a failed open is tried again next
    // time.
    if (fd < 0) fd = open(beside(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = write(fd, bytes.data(), bytes.size());
    (void)written;
}

uint32_t os_process_id() {
    return static_cast<uint32_t>(getpid());
}

std::vector<std::string> os_process_arguments() {
    return {};
}

bool os_instance_is_executable(uintptr_t) {
    return false;
}

uintptr_t os_desktop_window() {
    return 0;
}

static int profile_lock_fd = -1;

int os_lock_profile(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = open((folder + "/runtime.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // The lock belongs to this open file, so a second attempt in the same process also gets 0.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        return held ? 0 : -1;
    }
    profile_lock_fd = fd;
    return 1;
}

void os_unlock_profile() {
    if (profile_lock_fd >= 0) close(profile_lock_fd);
    profile_lock_fd = -1;
}

void os_sleep_ms(uint32_t ms) {
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the remaining time in `pause`, so the loop sleeps only the
    // rest.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
