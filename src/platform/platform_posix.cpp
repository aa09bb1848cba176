// Linux implementation of the OS layer.
//
// Named blocks and mutexes are POSIX shared memory objects. Unlike Windows objects their names
// outlive every holder, so the client removes them when it is done (platform_*_remove_name).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/utf.h"

extern char** environ;

struct NamedMapping {
    int fd;
};

// The mutex and a flag that the creator raises once the mutex is initialised, so that a process
// that opens the object while its creator is still setting it up never uses a half-made mutex.
struct SharedMutexObject {
    pthread_mutex_t mutex;
    uint32_t ready;
};

struct NamedMutex {
    SharedMutexObject* object;
};

struct ProcessWatch {
    int pidfd;  // -1: no pidfd support, fall back to probing the pid
    pid_t pid;
};

struct ChildProcess {
    pid_t pid;
    int pidfd;  // -1 when the kernel has no pidfd support
    bool reaped;
    bool killed;
    int exit_code;
};

namespace {

constexpr uint32_t TV_MUTEX_OPEN_WAIT_MS = 2000;  // how long an opener waits for the creator

// Our own monotonic clock, independent of any clock the tests inject.
uint32_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void sleep_real_ms(uint32_t ms) {
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) == -1 && errno == EINTR) {
    }
}

std::atomic<uint32_t (*)()> injected_tick{nullptr};
std::atomic<void (*)(uint32_t)> injected_sleep{nullptr};

// POSIX shared memory names are one path component after the leading slash.
bool shm_name(const char* prefix, const std::u16string& name, std::string& out) {
    if (name.empty()) return false;
    std::string utf8 = utf16_to_utf8(name);
    if (utf8.find('/') != std::string::npos || utf8.find('\0') != std::string::npos) return false;
    out = prefix + utf8;
    return true;
}

int pidfd_open(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool fd_readable_within(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    return r > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// A folder in which nobody but this user (and the superuser) can create, rename or remove
// entries: there nobody else can put a folder or a link by the cache's name first. Others may
// read it; a shared sticky folder such as /tmp does not qualify.
bool writable_only_by_user(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The cache folder itself holds the browser's profile: nobody else may even read it.
bool reachable_only_by_user(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Makes the last component of `path` with mode 0700 when `create` is set and it is missing,
// then looks at what is there without following a link. Whatever mkdir found or made, lstat
// reports the entry itself, so a link planted by that name is seen as a link.
bool look_at(const std::string& path, bool create, struct stat& st) {
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return lstat(path.c_str(), &st) == 0;
}

// Without trailing separators a path names the entry itself: "link/" would follow the link.
// The root folder becomes empty, so that `folder + "/" + name` stays well formed.
std::string without_trailing_separators(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

NamedMutex* map_mutex_object(int fd) {
    void* view = mmap(nullptr, sizeof(SharedMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return nullptr;
    return new NamedMutex{static_cast<SharedMutexObject*>(view)};
}

NamedMutex* create_mutex_object(int fd) {
    if (ftruncate(fd, sizeof(SharedMutexObject)) != 0) return nullptr;
    NamedMutex* mutex = map_mutex_object(fd);
    if (mutex == nullptr) return nullptr;
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    ok = ok && pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0;
    ok = ok && pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    ok = ok && pthread_mutex_init(&mutex->object->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!ok) {
        munmap(mutex->object, sizeof(SharedMutexObject));
        delete mutex;
        return nullptr;
    }
    __atomic_store_n(&mutex->object->ready, 1u, __ATOMIC_RELEASE);
    return mutex;
}

// Waits a bounded time for the creator to size the object and raise its ready flag. A creator
// that died half-way leaves an object that never becomes ready: the open then fails.
NamedMutex* open_mutex_object(int fd) {
    const uint32_t begin = monotonic_ms();
    for (;;) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return nullptr;
        if (static_cast<uint64_t>(st.st_size) >= sizeof(SharedMutexObject)) break;
        if (monotonic_ms() - begin > TV_MUTEX_OPEN_WAIT_MS) return nullptr;
        sleep_real_ms(1);
    }
    NamedMutex* mutex = map_mutex_object(fd);
    if (mutex == nullptr) return nullptr;
    while (__atomic_load_n(&mutex->object->ready, __ATOMIC_ACQUIRE) == 0) {
        if (monotonic_ms() - begin > TV_MUTEX_OPEN_WAIT_MS) {
            munmap(mutex->object, sizeof(SharedMutexObject));
            delete mutex;
            return nullptr;
        }
        sleep_real_ms(1);
    }
    return mutex;
}

void record_status(ChildProcess* child, int status) {
    child->reaped = true;
    if (WIFEXITED(status)) {
        child->exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        child->exit_code = 128 + WTERMSIG(status);
    } else {
        child->exit_code = -1;
    }
}

bool try_reap(ChildProcess* child) {
    if (child->reaped) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child->pid, &status, WNOHANG);
    } while (r == -1 && errno == EINTR);
    if (r == child->pid) {
        record_status(child, status);
    } else if (r == -1 && errno == ECHILD) {
        child->reaped = true;  // someone else reaped it; the status is lost
        child->exit_code = -1;
    }
    return child->reaped;
}

}  // namespace

// ---- Module, folders, arguments -------------------------------------------------------------

std::u16string platform_module_path() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return utf8_to_utf16(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool platform_set_working_folder(const std::u16string& folder) {
    return chdir(utf16_to_utf8(folder).c_str()) == 0;
}

std::vector<std::u16string> platform_command_line_args(int argc, char** argv) {
    std::vector<std::u16string> args;
    if (argv == nullptr) return args;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.push_back(utf8_to_utf16(argv[i]));
    return args;
}

// A fixed name in a shared folder such as /tmp would let another local user create the cache
// folder (or a link by that name) before us and so read or plant the browser's data. The parent
// must therefore be writable by this user alone; once it is, nobody else can change its entries,
// so what mkdir and lstat find there stays what the browser later uses.
bool platform_private_cache_folder(const std::u16string& name, std::u16string& path) {
    struct Candidate {
        bool set = false;
        std::string folder;  // without trailing separators: empty is the root folder
        bool create = false;
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // Relative values are ignored, as the XDG base directory convention asks. The runtime
    // folder belongs to the login session and is never made here; the user's cache folder
    // ($XDG_CACHE_HOME, or else ~/.cache) is made with mode 0700, its parent must exist.
    auto absolute = [](const char* value) { return value != nullptr && value[0] == '/'; };
    const Candidate candidates[3] = {
        {absolute(runtime), absolute(runtime) ? without_trailing_separators(runtime) : "", false},
        {absolute(cache_home), absolute(cache_home) ? without_trailing_separators(cache_home) : "", true},
        {absolute(home), absolute(home) ? without_trailing_separators(home) + "/.cache" : "",
         !absolute(cache_home)},
    };
    for (const Candidate& candidate : candidates) {
        if (!candidate.set) continue;
        struct stat st {};
        const std::string folder = candidate.folder.empty() ? "/" : candidate.folder;
        if (!look_at(folder, candidate.create, st) || !writable_only_by_user(st)) continue;
        // Something already there that is not this user's private folder was put there by the
        // user or the superuser; the browser then keeps its profile in memory rather than use it.
        const std::string cache = candidate.folder + "/" + utf16_to_utf8(name);
        if (!look_at(cache, true, st) || !reachable_only_by_user(st)) return false;
        path = utf8_to_utf16(cache);
        return true;
    }
    return false;
}

char16_t platform_path_separator() {
    return u'/';
}

const char16_t* platform_runtime_library_name() {
    return u"libcef.so";
}

// ---- Library loading ------------------------------------------------------------------------

Library* platform_load_library(const std::u16string& path) {
    return static_cast<Library*>(dlopen(utf16_to_utf8(path).c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* platform_library_symbol(Library* library, const char* name) {
    if (library == nullptr) return nullptr;
    return dlsym(library, name);
}

// ---- Named shared memory --------------------------------------------------------------------

NamedMapping* platform_mapping_create(const std::u16string& name, uint32_t size) {
    std::string path;
    if (!shm_name("/", name, path)) return nullptr;
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Never shrink: another process may already have the larger block mapped.
    if (fstat(fd, &st) != 0 || (static_cast<uint64_t>(st.st_size) < size && ftruncate(fd, size) != 0)) {
        close(fd);
        return nullptr;
    }
    return new NamedMapping{fd};
}

NamedMapping* platform_mapping_open(const std::u16string& name) {
    std::string path;
    if (!shm_name("/", name, path)) return nullptr;
    int fd = shm_open(path.c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    return new NamedMapping{fd};
}

uint64_t platform_mapping_size(NamedMapping* mapping) {
    if (mapping == nullptr) return 0;
    struct stat st {};
    if (fstat(mapping->fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

void* platform_mapping_map(NamedMapping* mapping, uint32_t size) {
    // Pages beyond the object's end would map fine and fault on first access.
    if (mapping == nullptr || size == 0 || platform_mapping_size(mapping) < size) return nullptr;
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping->fd, 0);
    return view == MAP_FAILED ? nullptr : view;
}

void platform_mapping_unmap(void* view, uint32_t size) {
    if (view != nullptr) munmap(view, size);
}

void platform_mapping_close(NamedMapping* mapping) {
    if (mapping == nullptr) return;
    close(mapping->fd);
    delete mapping;
}

void platform_mapping_remove_name(const std::u16string& name) {
    std::string path;
    if (shm_name("/", name, path)) shm_unlink(path.c_str());
}

// ---- Named mutex ----------------------------------------------------------------------------

NamedMutex* platform_mutex_create_or_open(const std::u16string& name) {
    std::string path;
    if (!shm_name("/tvmutex.", name, path)) return nullptr;
    // The exclusive create decides who initialises; a name removed between our two attempts
    // sends us round again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            NamedMutex* mutex = create_mutex_object(fd);
            close(fd);
            if (mutex == nullptr) shm_unlink(path.c_str());
            return mutex;
        }
        if (errno != EEXIST) return nullptr;
        fd = shm_open(path.c_str(), O_RDWR, 0);
        if (fd >= 0) {
            NamedMutex* mutex = open_mutex_object(fd);
            close(fd);
            return mutex;
        }
        if (errno != ENOENT) return nullptr;
    }
    return nullptr;
}

LockResult platform_mutex_lock(NamedMutex* mutex, uint32_t timeout_ms) {
    if (mutex == nullptr) return LockResult::failed;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int r;
    do {
        r = pthread_mutex_clocklock(&mutex->object->mutex, CLOCK_MONOTONIC, &deadline);
    } while (r == EINTR);
    switch (r) {
        case 0:
            return LockResult::acquired;
        case EOWNERDEAD:
            // We hold it now; marking it consistent keeps it usable after our unlock.
            pthread_mutex_consistent(&mutex->object->mutex);
            return LockResult::abandoned;
        case ETIMEDOUT:
            return LockResult::timed_out;
        default:
            return LockResult::failed;
    }
}

void platform_mutex_unlock(NamedMutex* mutex) {
    if (mutex != nullptr) pthread_mutex_unlock(&mutex->object->mutex);
}

void platform_mutex_close(NamedMutex* mutex) {
    if (mutex == nullptr) return;
    munmap(mutex->object, sizeof(SharedMutexObject));
    delete mutex;
}

void platform_mutex_remove_name(const std::u16string& name) {
    std::string path;
    if (shm_name("/tvmutex.", name, path)) shm_unlink(path.c_str());
}

// ---- Processes --------------------------------------------------------------------------------

uint32_t platform_process_id() {
    return static_cast<uint32_t>(getpid());
}

ProcessWatch* platform_process_watch(uint32_t pid) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return nullptr;
    const auto id = static_cast<pid_t>(pid);
    int fd = pidfd_open(id);
    if (fd >= 0) return new ProcessWatch{fd, id};
    if (errno != ENOSYS) return nullptr;
    // Kernels before 5.3: probe the pid instead (EPERM still means it exists).
    if (kill(id, 0) != 0 && errno == ESRCH) return nullptr;
    return new ProcessWatch{-1, id};
}

bool platform_process_ended(ProcessWatch* watch) {
    if (watch == nullptr) return false;
    if (watch->pidfd >= 0) return fd_readable_within(watch->pidfd, 0);
    return kill(watch->pid, 0) != 0 && errno == ESRCH;
}

void platform_process_watch_close(ProcessWatch* watch) {
    if (watch == nullptr) return;
    if (watch->pidfd >= 0) close(watch->pidfd);
    delete watch;
}

// ---- Time and the thread's messages -----------------------------------------------------------

uint32_t platform_tick_ms() {
    if (auto replacement = injected_tick.load(std::memory_order_acquire)) return replacement();
    return monotonic_ms();
}

void platform_sleep_ms(uint32_t ms) {
    if (auto replacement = injected_sleep.load(std::memory_order_acquire)) return replacement(ms);
    sleep_real_ms(ms);
}

void platform_set_clock(uint32_t (*tick)(), void (*sleep_ms)(uint32_t)) {
    injected_tick.store(tick, std::memory_order_release);
    injected_sleep.store(sleep_ms, std::memory_order_release);
}

void platform_pump_messages() {}

uintptr_t platform_desktop_window() {
    return 0;
}

int platform_run_on_large_stack(int (*fn)(void*), void* arg, uint32_t) {
    return fn(arg);
}

// ---- Files ----------------------------------------------------------------------------------------

std::FILE* platform_open_exclusive_log(const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    // The lock belongs to this open file and ends with it; a second host is refused, not blocked.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "a");
    if (file == nullptr) close(fd);
    return file;
}

// ---- Child processes (client library, tests and tools; never used by the host) ---------------

std::vector<std::u16string> platform_environment() {
    std::vector<std::u16string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.push_back(utf8_to_utf16(*entry));
    return entries;
}

ChildProcess* platform_spawn(const std::u16string& program, const std::vector<std::u16string>& args,
                             const std::u16string& working_folder,
                             const std::vector<std::u16string>* environment) {
    std::vector<std::string> strings;
    strings.reserve(args.size() + 1);
    strings.push_back(utf16_to_utf8(program));
    for (const std::u16string& arg : args) strings.push_back(utf16_to_utf8(arg));
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<std::string> entries;
    std::vector<char*> envp;
    if (environment != nullptr) {
        for (const std::u16string& entry : *environment) entries.push_back(utf16_to_utf8(entry));
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return nullptr;
    const std::string folder = utf16_to_utf8(working_folder);
    if (!folder.empty() && posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return nullptr;
    }
    pid_t pid = 0;
    int r = posix_spawn(&pid, strings[0].c_str(), &actions, nullptr, argv.data(),
                        environment != nullptr ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return nullptr;
    // Our own unreaped child cannot be replaced by another process, so this pidfd is its own.
    return new ChildProcess{pid, pidfd_open(pid), false, false, 0};
}

uint32_t platform_child_pid(ChildProcess* child) {
    return child ? static_cast<uint32_t>(child->pid) : 0;
}

bool platform_child_wait(ChildProcess* child, uint32_t timeout_ms, int* exit_code) {
    if (child == nullptr) return false;
    const uint32_t begin = monotonic_ms();
    while (!try_reap(child)) {
        const uint32_t waited = monotonic_ms() - begin;
        if (waited >= timeout_ms) return false;
        const uint32_t left = timeout_ms - waited;
        if (child->pidfd >= 0) {
            fd_readable_within(child->pidfd, static_cast<int>(left > 0x7FFFFFFFu ? 0x7FFFFFFFu : left));
        } else {
            sleep_real_ms(left < 2 ? left : 2);
        }
    }
    if (exit_code != nullptr) *exit_code = child->exit_code;
    return true;
}

void platform_child_kill(ChildProcess* child) {
    if (child == nullptr || child->reaped) return;
    kill(child->pid, SIGKILL);
    child->killed = true;
}

void platform_child_close(ChildProcess* child) {
    if (child == nullptr) return;
    if (!try_reap(child) && child->killed) {
        // A killed child ends promptly; reap it so that no zombie is left behind.
        int status = 0;
        while (waitpid(child->pid, &status, 0) == -1 && errno == EINTR) {
        }
    }
    // A child still running is left to run, as closing a handle does on Windows.
    if (child->pidfd >= 0) close(child->pidfd);
    delete child;
}

bool platform_post_quit_to_process(uint32_t) {
    return false;
}
