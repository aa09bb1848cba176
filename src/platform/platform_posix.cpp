// Linux implementation of the OS layer.
//
// Named blocks and mutexes are POSIX shared memory objects. Unlike Windows objects their names
// outlive every holder, so the client removes them when it is done (platform_*_remove_name).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mirq_tv/linux_mutex.h"
#include "platform/platform.h"
#include "platform/utf.h"

extern char** environ;

struct NamedMapping {
    int fd;
};

// The mutex and a flag that the creator raises once the mutex is initialised, so that a process
// that opens the object while its creator is still setting it up never uses a half-made mutex.
// Clients in other languages make the same object, so its layout is the public header's.
using SharedMutexObject = TvLinuxMutexObject;

struct NamedMutex {
    SharedMutexObject* object;
    int fd;  // kept, so that the object's size can be checked before each use
#if defined(__GLIBC__)
    // What our lock linked into the mutex, put back before the unlock follows those links.
    __pthread_list_t held_list;
    int held_kind;
#endif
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

struct WakeSignal {
    int fd;  // an eventfd: readable while a signal waits to be taken
};

namespace {

constexpr uint32_t TV_MUTEX_OPEN_WAIT_MS = TV_LINUX_MUTEX_READY_WAIT_MS;  // how long an opener waits

void unguard_view(const void* view);  // with the SIGBUS guard, below
bool report_if_guarded(const void* view);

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

// /dev/shm is shared by every user of the machine: an object that another user made (or may
// open) could be read, steered or shrunk by that user, so only our own private objects count.
bool own_private_object(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// `size` bytes from `offset` of the object behind `fd`; false when it has fewer.
bool read_whole(int fd, uint32_t offset, void* out, uint32_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    uint32_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, bytes + done, size - done, static_cast<off_t>(offset) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<uint32_t>(got);
    }
    return true;
}

// How long a holder waits for a taker-back's exclusive look at an object to end: that look
// reads a few bytes, so only a hostile process holds it for longer.
constexpr uint32_t TV_HOLD_WAIT_MS = 1000;

// Marks the object behind `fd` as held for as long as its open file description lives (see
// platform_name_claim). Holders share the lock; a taker-back needs it alone.
bool hold_object(int fd) {
    const uint32_t begin = monotonic_ms();
    for (;;) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (monotonic_ms() - begin >= TV_HOLD_WAIT_MS) {
            errno = EWOULDBLOCK;
            return false;
        }
        sleep_real_ms(1);
    }
}

void drop_mutex(NamedMutex* mutex) {
    munmap(mutex->object, sizeof(SharedMutexObject));
    close(mutex->fd);
    delete mutex;
}

bool init_mutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    ok = ok && pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0;
    ok = ok && pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    ok = ok && pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// The C library trusts the kind word of a mutex it is handed and aborts on kinds it finds
// inconsistent; another process may have written anything there. A mutex made by our own
// initialisation tells which kind word a usable object must hold.
bool kind_is_ours(const pthread_mutex_t* mutex) {
#if defined(__GLIBC__)
    static const int expected = [] {
        pthread_mutex_t model;
        std::memset(&model, 0, sizeof(model));
        if (!init_mutex(&model)) return -1;
        const int kind = model.__data.__kind;
        pthread_mutex_destroy(&model);
        return kind;
    }();
    return expected != -1 && __atomic_load_n(&mutex->__data.__kind, __ATOMIC_RELAXED) == expected;
#else
    (void)mutex;
    return true;
#endif
}

// The object's size as the kernel has it now. Every lock and unlock asks, so this is the bare
// system call (lseek costs about half a fstat); the descriptor's offset means nothing to us,
// since reads go through pread and the views through mmap.
uint64_t object_size(int fd) {
    const off_t end = lseek(fd, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

bool mutex_whole(NamedMutex* mutex) {
    return object_size(mutex->fd) >= sizeof(SharedMutexObject);
}

// What its creator made, read from an object known to be whole: a scribbled kind word would
// make the C library abort.
bool mutex_made_by_creator(NamedMutex* mutex) {
    return __atomic_load_n(&mutex->object->ready, __ATOMIC_ACQUIRE) == 1u &&
           kind_is_ours(&mutex->object->mutex);
}

// Whether the object is still whole and what its creator made: a shrunk object would fault.
bool mutex_intact(NamedMutex* mutex) {
    return mutex_whole(mutex) && mutex_made_by_creator(mutex);
}

// Whether a mutex found in an existing object is one that the lock can use: garbage under a
// raised ready flag makes every later lock fail, which would drop every frame without a sign.
bool mutex_usable(NamedMutex* mutex) {
    if (!mutex_intact(mutex)) return false;
    pthread_mutex_t* m = &mutex->object->mutex;
    switch (pthread_mutex_trylock(m)) {
        case 0:
            pthread_mutex_unlock(m);
            return true;
        case EOWNERDEAD:
            pthread_mutex_consistent(m);
            pthread_mutex_unlock(m);
            return true;
        case EBUSY:
            return true;
        default:
            return false;
    }
}

NamedMutex* map_mutex_object(int fd) {
    void* view = mmap(nullptr, sizeof(SharedMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return nullptr;
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        munmap(view, sizeof(SharedMutexObject));
        return nullptr;
    }
    NamedMutex* mutex = new NamedMutex{};
    mutex->object = static_cast<SharedMutexObject*>(view);
    mutex->fd = kept;
    return mutex;
}

NamedMutex* create_mutex_object(int fd) {
    if (ftruncate(fd, sizeof(SharedMutexObject)) != 0) return nullptr;
    NamedMutex* mutex = map_mutex_object(fd);
    if (mutex == nullptr) return nullptr;
    if (!init_mutex(&mutex->object->mutex)) {
        drop_mutex(mutex);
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
            drop_mutex(mutex);
            return nullptr;
        }
        sleep_real_ms(1);
    }
    if (!mutex_usable(mutex)) {
        drop_mutex(mutex);
        return nullptr;
    }
    return mutex;
}

// Whether `fd` and the object that `path` names now are the same object.
bool same_object(int fd, const std::string& path) {
    struct stat ours {};
    if (fstat(fd, &ours) != 0) return false;
    const int now = shm_open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);  // a FIFO put there never blocks
    if (now < 0) return false;
    struct stat theirs {};
    const bool same =
        fstat(now, &theirs) == 0 && theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
    close(now);
    return same;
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
namespace {

// The first fit parent of the cache folders; empty `parent` is the root folder.
bool find_cache_parent(std::string& parent) {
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
        parent = candidate.folder;
        return true;
    }
    return false;
}

}  // namespace

bool platform_private_cache_folder(const std::u16string& name, std::u16string& path) {
    std::string parent;
    if (!find_cache_parent(parent)) return false;
    // Something already there that is not this user's private folder was put there by the
    // user or the superuser; it is left as it is, and the host takes the next name.
    const std::string cache = parent + "/" + utf16_to_utf8(name);
    struct stat st {};
    if (!look_at(cache, true, st)) return false;
    if (!reachable_only_by_user(st)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : !S_ISDIR(st.st_mode) ? ENOTDIR : EPERM;
        return false;
    }
    path = utf8_to_utf16(cache);
    return true;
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

std::string platform_library_error() {
    const char* text = dlerror();
    return text != nullptr ? text : "no reason given";
}

void* platform_library_symbol(Library* library, const char* name) {
    if (library == nullptr) return nullptr;
    return dlsym(library, name);
}

// ---- Named shared memory --------------------------------------------------------------------

NamedMapping* platform_mapping_create(const std::u16string& name, uint32_t size, bool* created) {
    if (created != nullptr) *created = false;
    std::string path;
    if (!shm_name("/", name, path)) return nullptr;
    // The exclusive create first, so that the caller knows whether the name is its own to remove.
    bool made = true;
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = shm_open(path.c_str(), O_RDWR | O_CREAT, 0600);
    }
    if (fd < 0) return nullptr;
    if (!own_private_object(fd)) {
        close(fd);
        return nullptr;
    }
    struct stat st {};
    // Never shrink: another process may already have the larger block mapped.
    if (fstat(fd, &st) != 0 || (static_cast<uint64_t>(st.st_size) < size && ftruncate(fd, size) != 0)) {
        const int error = errno;
        if (made) shm_unlink(path.c_str());  // nothing of this call's is left
        close(fd);
        errno = error;
        return nullptr;
    }
    // Best effort: only a process that holds the lock against every holder keeps it from us.
    hold_object(fd);
    if (created != nullptr) *created = made;
    return new NamedMapping{fd};
}

NamedMapping* platform_mapping_create_new(const std::u16string& name, uint32_t size) {
    std::string path;
    if (!shm_name("/", name, path)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return nullptr;
    // Ours alone from here: on failure this call removes the name it made, and nothing else.
    // Held at once, so that nobody takes back the name of a block that has no header yet.
    if (!hold_object(fd) || ftruncate(fd, size) != 0) {
        const int error = errno;
        shm_unlink(path.c_str());
        close(fd);
        errno = error;
        return nullptr;
    }
    return new NamedMapping{fd};
}

NamedMapping* platform_mapping_open(const std::u16string& name) {
    std::string path;
    if (!shm_name("/", name, path)) return nullptr;
    int fd = shm_open(path.c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    if (!own_private_object(fd)) {
        close(fd);
        return nullptr;
    }
    hold_object(fd);  // best effort, as for a created block
    return new NamedMapping{fd};
}

uint64_t platform_mapping_size(NamedMapping* mapping) {
    return mapping == nullptr ? 0 : object_size(mapping->fd);
}

void* platform_mapping_map(NamedMapping* mapping, uint32_t size) {
    // Pages beyond the object's end would map fine and fault on first access.
    if (mapping == nullptr || size == 0 || platform_mapping_size(mapping) < size) return nullptr;
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping->fd, 0);
    return view == MAP_FAILED ? nullptr : view;
}

void platform_mapping_unmap(void* view, uint32_t size) {
    if (view == nullptr) return;
    unguard_view(view);
    munmap(view, size);
}

void platform_mapping_close(NamedMapping* mapping) {
    if (mapping == nullptr) return;
    close(mapping->fd);
    delete mapping;
}

bool platform_mapping_holds(NamedMapping* mapping, uint64_t size) {
    return mapping != nullptr && platform_mapping_size(mapping) >= size;
}

namespace {

// Hands a SIGBUS that none of our guards takes to whoever handled it before: their handler, or
// what the kernel would have done without any (a fault from the hardware comes back when the
// instruction is retried under the default action; an ignored one is fatal all the same, as
// the kernel makes it; a sent signal that was ignored stays ignored).
void pass_on_bus_error(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
    const bool sent = info->si_code <= 0;
    if (previous.sa_handler == SIG_IGN && sent) return;
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(signal, info, context);
        } else {
            previous.sa_handler(signal);
        }
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    if (sent) raise(SIGBUS);
}

// The frame copy of a game's client library, straight out of the view: another process may cut
// the object short in the middle of it, and the next access past the new end raises SIGBUS. The
// handler takes only a fault from the hardware whose address lies inside the piece that a copy
// on the faulting thread is reading at that moment, and resumes that copy as failed; every other
// SIGBUS goes on to the handler that was there before ours.
struct ActiveCopy {
    volatile uintptr_t begin;
    volatile uintptr_t end;
    sigset_t mask;  // the thread's own mask when the copy began, put back on the way out
    sigjmp_buf resume;
};

// Initial-exec: a fixed offset from the thread pointer, which the handler may read at any time,
// also in a library that a program loaded with dlopen.
__thread ActiveCopy* active_copy __attribute__((tls_model("initial-exec"))) = nullptr;
struct sigaction copy_previous_action;
pthread_once_t copy_guard_once = PTHREAD_ONCE_INIT;

void on_copy_fault(int signal, siginfo_t* info, void* context) {
    ActiveCopy* copy = active_copy;
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (copy != nullptr && info->si_code > 0 && address >= copy->begin && address < copy->end) {
        active_copy = nullptr;
        pthread_sigmask(SIG_SETMASK, &copy->mask, nullptr);
        siglongjmp(copy->resume, 1);
    }
    pass_on_bus_error(copy_previous_action, signal, info, context);
}

// Once per process, at the first copy. What was installed before is read first, so that a
// fault that arrives while ours goes in already finds where to go on.
void install_copy_guard() {
    sigaction(SIGBUS, nullptr, &copy_previous_action);
    struct sigaction action {};
    action.sa_sigaction = on_copy_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction replaced {};
    if (sigaction(SIGBUS, &action, &replaced) == 0) copy_previous_action = replaced;
}

// Whether a fault in a copy on this thread would reach our handler: not when the program has
// installed a SIGBUS handler of its own since (it may not hand the fault on), nor when this
// thread blocks SIGBUS (the kernel ends the process on a blocked fault). Two system calls, next
// to a copy of two megabytes. `mask` receives the thread's mask.
bool copy_guard_usable(sigset_t& mask) {
    pthread_once(&copy_guard_once, install_copy_guard);
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != on_copy_fault) return false;
    return pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, SIGBUS) == 0;
}

bool copy_from_view(const unsigned char* view, const MappingPiece* pieces, int count, const sigset_t& mask) {
    ActiveCopy copy;
    copy.begin = 0;
    copy.end = 0;
    copy.mask = mask;
    if (sigsetjmp(copy.resume, 0) != 0) return false;
    for (int i = 0; i < count; ++i) {
        const unsigned char* from = view + pieces[i].offset;
        copy.begin = reinterpret_cast<uintptr_t>(from);
        copy.end = reinterpret_cast<uintptr_t>(from) + pieces[i].size;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        active_copy = &copy;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        std::memcpy(pieces[i].out, from, pieces[i].size);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        active_copy = nullptr;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    return true;
}

// The slow way, safe whatever the program does with its signals: past a shrunk object's end the
// read comes back short instead of faulting.
bool read_through_descriptor(int fd, const MappingPiece& piece) {
    auto* bytes = static_cast<unsigned char*>(piece.out);
    uint32_t done = 0;
    while (done < piece.size) {
        const ssize_t got =
            pread(fd, bytes + done, piece.size - done, static_cast<off_t>(piece.offset) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<uint32_t>(got);
    }
    return true;
}

}  // namespace

bool platform_mapping_read(NamedMapping* mapping, const void* view, const MappingPiece* pieces, int count) {
    if (mapping == nullptr || view == nullptr) return false;
    sigset_t mask;
    if (copy_guard_usable(mask))
        return copy_from_view(static_cast<const unsigned char*>(view), pieces, count, mask);
    for (int i = 0; i < count; ++i) {
        if (!read_through_descriptor(mapping->fd, pieces[i])) return false;
    }
    return true;
}

void platform_mapping_remove_own_name(const std::u16string& name, NamedMapping* mapping) {
    std::string path;
    if (mapping != nullptr && shm_name("/", name, path) && same_object(mapping->fd, path))
        shm_unlink(path.c_str());
}

void platform_mapping_remove_name(const std::u16string& name) {
    std::string path;
    if (shm_name("/", name, path)) shm_unlink(path.c_str());
}

// ---- Named mutex ----------------------------------------------------------------------------

NamedMutex* platform_mutex_create_or_open(const std::u16string& name, bool* created) {
    if (created != nullptr) *created = false;
    std::string path;
    if (!shm_name("/tvmutex.", name, path)) return nullptr;
    // The exclusive create decides who initialises; a name removed between our two attempts
    // sends us round again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            hold_object(fd);  // best effort; the kept descriptor shares the lock
            NamedMutex* mutex = create_mutex_object(fd);
            close(fd);
            if (mutex == nullptr) shm_unlink(path.c_str());
            if (created != nullptr) *created = mutex != nullptr;
            return mutex;
        }
        if (errno != EEXIST) return nullptr;
        fd = shm_open(path.c_str(), O_RDWR, 0);
        if (fd >= 0) {
            NamedMutex* mutex = nullptr;
            if (own_private_object(fd)) {
                hold_object(fd);
                mutex = open_mutex_object(fd);
            }
            close(fd);
            return mutex;
        }
        if (errno != ENOENT) return nullptr;
    }
    return nullptr;
}

NamedMutex* platform_mutex_create_new(const std::u16string& name) {
    std::string path;
    if (!shm_name("/tvmutex.", name, path)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return nullptr;
    NamedMutex* mutex = hold_object(fd) ? create_mutex_object(fd) : nullptr;
    const int error = errno;
    close(fd);
    if (mutex == nullptr) {
        shm_unlink(path.c_str());
        errno = error;
    }
    return mutex;
}

bool platform_mutex_intact(NamedMutex* mutex) {
    return mutex != nullptr && mutex_intact(mutex);
}

void platform_mutex_remove_own_name(const std::u16string& name, NamedMutex* mutex) {
    std::string path;
    if (mutex != nullptr && shm_name("/tvmutex.", name, path) && same_object(mutex->fd, path))
        shm_unlink(path.c_str());
}

bool platform_error_is_name_taken(int error) {
    return error == EEXIST;
}

LockResult platform_mutex_lock(NamedMutex* mutex, uint32_t timeout_ms) {
    if (mutex == nullptr) return LockResult::failed;
    if (!mutex_whole(mutex)) {
        // A guarded object (the host's) counts as lost, as a fault inside it would have made it.
        report_if_guarded(mutex->object);
        errno = EINVAL;
        return LockResult::failed;
    }
    if (!mutex_made_by_creator(mutex)) {
        errno = EINVAL;
        return LockResult::failed;
    }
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
#if defined(__GLIBC__)
    if (r == 0 || r == EOWNERDEAD) {
        mutex->held_list = mutex->object->mutex.__data.__list;
        mutex->held_kind = mutex->object->mutex.__data.__kind;
    }
#endif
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
    if (mutex == nullptr) return;
    // An object shrunk while held cannot be unlocked any more; touching it would fault.
    if (!mutex_whole(mutex)) return;
#if defined(__GLIBC__)
    // The unlock writes through the links of the owner's list and trusts the kind: what another
    // process wrote over them while we held the mutex would make it write anywhere or abort.
    pthread_mutex_t& m = mutex->object->mutex;
    if (m.__data.__kind != mutex->held_kind) m.__data.__kind = mutex->held_kind;
    if (m.__data.__list.__next != mutex->held_list.__next ||
        m.__data.__list.__prev != mutex->held_list.__prev)
        m.__data.__list = mutex->held_list;
#endif
    pthread_mutex_unlock(&mutex->object->mutex);
}

void platform_mutex_close(NamedMutex* mutex) {
    if (mutex == nullptr) return;
    unguard_view(mutex->object);
    drop_mutex(mutex);
}

void platform_mutex_remove_name(const std::u16string& name) {
    std::string path;
    if (shm_name("/tvmutex.", name, path)) shm_unlink(path.c_str());
}

// ---- Names that outlive their holders --------------------------------------------------------

struct NameClaim {
    int fd;
    std::string path;
};

ClaimResult platform_name_claim(const std::u16string& name, bool mutex, NameClaim*& claim) {
    claim = nullptr;
    std::string path;
    if (!shm_name(mutex ? TV_LINUX_MUTEX_PREFIX : TV_LINUX_BLOCK_PREFIX, name, path)) {
        errno = EINVAL;
        return ClaimResult::failed;
    }
    // Read-only and without waiting: whatever someone planted there (a FIFO) never blocks the look.
    const int fd = shm_open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        if (errno == ENOENT) return ClaimResult::absent;
        return errno == EACCES || errno == ELOOP ? ClaimResult::not_ours : ClaimResult::failed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return ClaimResult::failed;
    }
    if (!S_ISREG(st.st_mode) || !own_private_object(fd)) {
        close(fd);
        return ClaimResult::not_ours;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return error == EWOULDBLOCK ? ClaimResult::held : ClaimResult::failed;
    }
    claim = new NameClaim{fd, path};
    return ClaimResult::claimed;
}

uint64_t platform_name_claim_age_ms(NameClaim* claim) {
    struct stat st {};
    timespec now{};
    if (claim == nullptr || fstat(claim->fd, &st) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    // The last change of size or contents: making the object and every write into it set it.
    const int64_t ms = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                       (static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec) / 1000000;
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

bool platform_name_claim_read(NameClaim* claim, uint32_t offset, void* out, uint32_t size) {
    return claim != nullptr && read_whole(claim->fd, offset, out, size);
}

bool platform_name_claim_remove(NameClaim* claim) {
    // Nobody else takes a name back while we hold the object alone, so what the check sees stays.
    return claim != nullptr && same_object(claim->fd, claim->path) && shm_unlink(claim->path.c_str()) == 0;
}

void platform_name_claim_release(NameClaim* claim) {
    if (claim == nullptr) return;
    close(claim->fd);
    delete claim;
}

bool platform_list_named_objects(std::vector<std::u16string>& names) {
    names.clear();
    // Where the C library keeps its shared-memory objects on Linux.
    DIR* folder = opendir("/dev/shm");
    if (folder == nullptr) return false;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(utf8_to_utf16(name));
    }
    closedir(folder);
    return true;
}

// ---- Processes --------------------------------------------------------------------------------

uint32_t platform_process_id() {
    return static_cast<uint32_t>(getpid());
}

bool platform_random_bytes(void* out, size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(bytes + done, size - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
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

void platform_pump_messages(ProcessWatch*) {}

uintptr_t platform_desktop_window() {
    return 0;
}

int platform_run_on_large_stack(int (*fn)(void*), void* arg, uint32_t) {
    return fn(arg);
}

// ---- Shared views and stop signals --------------------------------------------------------------

namespace {

// A mapped object can be shrunk at any time by anyone who holds it writable; the next access
// past its new end raises SIGBUS. For a guarded view the handler puts private zero pages over
// the whole view (the access then completes on them) and raises the flag; the host then treats
// the block as gone. The handler may run between any two stores here, so a slot is only ever
// changed through an empty state: `begin` at its highest value empties it whatever `end` holds.
struct GuardedView {
    volatile uintptr_t begin;
    volatile uintptr_t end;
};
constexpr uintptr_t TV_NO_VIEW = ~static_cast<uintptr_t>(0);
constexpr int TV_GUARDED_VIEWS = 4;
GuardedView guarded_views[TV_GUARDED_VIEWS];
volatile sig_atomic_t guarded_count = 0;
volatile sig_atomic_t view_lost = 0;
struct sigaction previous_bus_action;
bool bus_handler_installed = false;

volatile sig_atomic_t stop_signal = 0;
bool stop_handlers_wanted = false;

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    // A kill() names no address: only a fault raised by the hardware counts.
    if (info->si_code > 0) {
        for (int i = 0; i < guarded_count; ++i) {
            const uintptr_t begin = guarded_views[i].begin;
            const uintptr_t end = guarded_views[i].end;
            if (address < begin || address >= end) continue;
            void* replaced = mmap(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (replaced == MAP_FAILED) break;
            view_lost = 1;
            return;
        }
    }
    // Not ours: whoever handled it before (or the default action) takes it.
    pass_on_bus_error(previous_bus_action, signal, info, context);
}

// An unmapped view's addresses may be reused by anything: its slot is emptied first.
void unguard_view(const void* view) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(view);
    for (int i = 0; i < guarded_count; ++i) {
        if (guarded_views[i].begin == begin) guarded_views[i].begin = TV_NO_VIEW;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool report_if_guarded(const void* view) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(view);
    for (int i = 0; i < guarded_count; ++i) {
        if (guarded_views[i].begin != begin) continue;
        view_lost = 1;
        return true;
    }
    return false;
}

constexpr int TV_STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int TV_STOP_SIGNAL_COUNT = sizeof TV_STOP_SIGNALS / sizeof TV_STOP_SIGNALS[0];

// Each stop signal caught so far: a sub-process must still end by every one of them.
volatile sig_atomic_t stop_received[TV_STOP_SIGNAL_COUNT] = {};

// What the process was started with, taken by the first catch: a sub-process gets it back.
struct sigaction started_actions[TV_STOP_SIGNAL_COUNT];
bool started_blocked[TV_STOP_SIGNAL_COUNT] = {};
bool started_state_saved = false;

void on_stop_signal(int signal) {
    for (int i = 0; i < TV_STOP_SIGNAL_COUNT; ++i) {
        if (TV_STOP_SIGNALS[i] == signal) stop_received[i] = 1;
    }
    stop_signal = signal;
}

// Unlike SIG_IGN, a handler is not handed on to the programs the process starts.
void on_broken_pipe(int) {}

// A signal blocked by whoever started the process would wait for ever behind the mask.
void unblock(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

bool platform_guard_view(void* view, uint32_t size) {
    if (view == nullptr || size == 0) return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(view);
    int slot = 0;
    while (slot < guarded_count && guarded_views[slot].begin < guarded_views[slot].end) ++slot;
    if (slot >= TV_GUARDED_VIEWS) return false;
    guarded_views[slot].begin = TV_NO_VIEW;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarded_views[slot].end = begin + size;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarded_views[slot].begin = begin;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (slot == guarded_count) guarded_count = guarded_count + 1;
    unblock({SIGBUS});
    if (bus_handler_installed) return true;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &previous_bus_action) != 0) {
        guarded_views[slot].begin = TV_NO_VIEW;
        return false;
    }
    bus_handler_installed = true;
    return true;
}

bool platform_mutex_guard(NamedMutex* mutex) {
    return mutex != nullptr && platform_guard_view(mutex->object, sizeof(SharedMutexObject));
}

bool platform_guarded_view_lost() {
    return view_lost != 0;
}

bool platform_catch_stop_signals() {
    if (!started_state_saved) {
        sigset_t mask;
        if (pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0) {
            for (int i = 0; i < TV_STOP_SIGNAL_COUNT; ++i)
                started_blocked[i] = sigismember(&mask, TV_STOP_SIGNALS[i]) == 1;
        }
        for (int i = 0; i < TV_STOP_SIGNAL_COUNT; ++i) {
            if (sigaction(TV_STOP_SIGNALS[i], nullptr, &started_actions[i]) != 0) {
                started_actions[i] = {};
                started_actions[i].sa_handler = SIG_DFL;
            }
        }
        started_state_saved = true;
    }
    stop_handlers_wanted = true;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: the handler only raises the flag, which the run loop polls.
    action.sa_flags = SA_RESTART;
    bool caught = true;
    for (int signal : TV_STOP_SIGNALS) caught = sigaction(signal, &action, nullptr) == 0 && caught;
    unblock({SIGTERM, SIGINT, SIGHUP});
    return caught;
}

void platform_release_stop_signals() {
    if (!started_state_saved) return;
    stop_handlers_wanted = false;
    sigset_t set;
    sigemptyset(&set);
    for (int signal : TV_STOP_SIGNALS) sigaddset(&set, signal);
    // No handler of ours runs once the actions are being put back.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (int i = 0; i < TV_STOP_SIGNAL_COUNT; ++i)
        sigaction(TV_STOP_SIGNALS[i], &started_actions[i], nullptr);
    // Pending again, as they would have been without the catch: delivered (or kept, or ignored)
    // as the mask and the actions the process was started with say.
    sigset_t free_again;
    sigemptyset(&free_again);
    for (int i = 0; i < TV_STOP_SIGNAL_COUNT; ++i) {
        if (stop_received[i]) raise(TV_STOP_SIGNALS[i]);
        stop_received[i] = 0;
        if (!started_blocked[i]) sigaddset(&free_again, TV_STOP_SIGNALS[i]);
    }
    stop_signal = 0;
    pthread_sigmask(SIG_UNBLOCK, &free_again, nullptr);
}

void platform_settle_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is `fd` itself: those below it are open by now.
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

int platform_stop_signal() {
    return stop_signal;
}

void platform_reclaim_signal_handlers() {
    if (bus_handler_installed) {
        struct sigaction current {};
        if (sigaction(SIGBUS, nullptr, &current) == 0 &&
            ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != on_bus_error)) {
            // Whoever replaced ours still gets every fault outside the guarded views.
            struct sigaction action {};
            action.sa_sigaction = on_bus_error;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            previous_bus_action = current;
            sigaction(SIGBUS, &action, nullptr);
        }
    }
    if (stop_handlers_wanted) platform_catch_stop_signals();
}

// ---- Files ----------------------------------------------------------------------------------------

namespace {

// Without following a final symbolic link (whose target may be anything, anyone's), without
// blocking (a FIFO without a reader would hold the host for ever) and only for a regular file.
// Nothing is truncated before the file is known to be one.
int open_regular_for_writing(const char* name, int flags) {
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::FILE* platform_open_exclusive_log(const char* name) {
    int fd = open_regular_for_writing(name, O_APPEND);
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

std::FILE* platform_open_log_to_read(const std::u16string& path, uint64_t offset, LogHold& hold,
                                     uint64_t& size) {
    hold = LogHold::failed;
    size = 0;
    const int fd = open(utf16_to_utf8(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) hold = LogHold::free;
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // The same lock the host takes: refused while one holds it, and held by this open file
    // until it is closed.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) hold = LogHold::held;
        close(fd);
        return nullptr;
    }
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    size = static_cast<uint64_t>(st.st_size);
    const uint64_t at = offset < size ? offset : size;
    std::FILE* file =
        lseek(fd, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at) ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    hold = LogHold::free;
    return file;
}

std::FILE* platform_open_result_file(const char* name, bool binary) {
    int fd = open_regular_for_writing(name, 0);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, binary ? "wb" : "w");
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
    // Neither this process's mask nor what it ignores is the child's business.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return nullptr;
    }
    sigset_t no_signals, every_signal;
    sigemptyset(&no_signals);
    sigfillset(&every_signal);
    sigdelset(&every_signal, SIGKILL);
    sigdelset(&every_signal, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &every_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int r = posix_spawn(&pid, strings[0].c_str(), &actions, &attributes, argv.data(),
                        environment != nullptr ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        errno = r;  // posix_spawn reports its failure as the result, not in errno
        return nullptr;
    }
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

bool platform_child_waitable(ChildProcess* child) {
    return child != nullptr && child->pidfd >= 0;
}

WakeSignal* platform_wake_create() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    return new WakeSignal{fd};
}

void platform_wake_signal(WakeSignal* wake) {
    if (wake == nullptr) return;
    const uint64_t one = 1;
    // A full counter (EAGAIN) still wakes: the signal is there already.
    while (write(wake->fd, &one, sizeof one) == -1 && errno == EINTR) {
    }
}

void platform_wake_close(WakeSignal* wake) {
    if (wake == nullptr) return;
    close(wake->fd);
    delete wake;
}

bool platform_wait_any(ChildProcess* const* children, size_t count, WakeSignal* wake, uint32_t timeout_ms) {
    pollfd fds[TV_WAIT_OBJECTS];
    nfds_t n = 0;
    if (wake != nullptr) fds[n++] = pollfd{wake->fd, POLLIN, 0};
    for (size_t i = 0; i < count && n < TV_WAIT_OBJECTS; ++i) {
        if (platform_child_waitable(children[i])) fds[n++] = pollfd{children[i]->pidfd, POLLIN, 0};
    }
    const int r = poll(fds, n, static_cast<int>(timeout_ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : timeout_ms));
    if (r < 0) {
        if (errno == EINTR) return true;  // a handler of the program's ran on this thread
        sleep_real_ms(timeout_ms);        // no spinning on a wait that cannot work
        return true;
    }
    if (r > 0 && wake != nullptr && (fds[0].revents & POLLIN) != 0) {
        uint64_t taken = 0;
        while (read(wake->fd, &taken, sizeof taken) == -1 && errno == EINTR) {
        }
    }
    return r > 0;
}

bool platform_post_quit_to_process(uint32_t) {
    return false;
}

// ---- Client library helpers --------------------------------------------------------------------

int platform_last_error() {
    return errno;
}

std::u16string platform_current_folder() {
    std::string buffer(256, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return utf8_to_utf16(buffer);
}

bool platform_path_is_absolute(const std::u16string& path) {
    return !path.empty() && path[0] == u'/';
}

namespace {

// Everything below `fd`, each entry reached relative to the folder that holds it: a folder is
// opened from its parent without following a link and then walked through its own descriptor,
// so swapping any of them for a link on the way leads nowhere else. The names are read first,
// then removed, so that one descriptor per level is open at a time.
bool remove_contents(int fd, uint32_t& entries) {
    const int listing = dup(fd);
    if (listing < 0) return false;
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
        const int error = errno;
        close(listing);
        errno = error;
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    bool ok = true;
    int first_error = 0;
    auto fail = [&] {
        if (ok) first_error = errno;
        ok = false;
    };
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail();
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                fail();
                continue;
            }
            struct stat opened {};
            const bool same =
                fstat(sub, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
            const bool emptied = same && remove_contents(sub, entries);
            if (!same) errno = EAGAIN;
            if (!emptied) fail();
            close(sub);
            if (!emptied) continue;
        }
        if (unlinkat(fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
            if (errno != ENOENT) fail();
            continue;
        }
        ++entries;
    }
    if (!ok) errno = first_error;
    return ok;
}

}  // namespace

bool platform_remove_tree(const std::u16string& path, uint32_t& entries) {
    entries = 0;
    std::string bytes = without_trailing_separators(utf16_to_utf8(path));
    const size_t slash = bytes.rfind('/');
    if (bytes.empty() || slash == std::string::npos) {
        errno = EINVAL;  // the root folder, or a path relative to nothing in particular
        return false;
    }
    const std::string parent_path = slash == 0 ? "/" : bytes.substr(0, slash);
    const std::string name = bytes.substr(slash + 1);
    const int parent = open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return errno == ENOENT;
    struct stat st {};
    bool removed = false;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        removed = errno == ENOENT;
    } else if (!S_ISDIR(st.st_mode)) {
        removed = unlinkat(parent, name.c_str(), 0) == 0;  // a link itself, never its target
    } else {
        const int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) {
            struct stat opened {};
            if (fstat(folder, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) {
                removed = remove_contents(folder, entries);
            } else {
                errno = EAGAIN;  // swapped between the look and the open
            }
            const int error = errno;
            close(folder);
            errno = error;
            if (removed) removed = unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
        }
    }
    const int error = errno;
    close(parent);
    errno = error;
    return removed;
}

// ---- Cache folder locks ---------------------------------------------------------------------------

struct FolderLock {
    int fd;
    std::string path;
    bool made;  // this lock made the file
};

FolderLockResult platform_folder_lock(const std::u16string& folder, FolderLock*& lock) {
    lock = nullptr;
    const std::string path = utf16_to_utf8(folder) + ".lock";
    // A remover unlinks the file while it holds the lock; a lock then taken on the old file
    // would mark nothing, so the lock counts only while the name still leads to the locked file.
    // O_NOFOLLOW keeps a link by that name from being opened or made through; a folder there
    // cannot be opened for writing.
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool made = true;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0 && errno == ENOENT) continue;  // a remover took it between the two opens
        }
        if (fd < 0) return FolderLockResult::failed;
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != geteuid()) {
            close(fd);
            errno = EPERM;
            return FolderLockResult::failed;
        }
        // flock, not fcntl: its lock belongs to this open file, so no other open of the same file
        // in this process (a remover's check, say) can silently drop it.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return error == EWOULDBLOCK ? FolderLockResult::held : FolderLockResult::failed;
        }
        struct stat named {};
        if (lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            lock = new FolderLock{fd, path, made};
            return FolderLockResult::taken;
        }
        close(fd);
    }
    errno = EAGAIN;
    return FolderLockResult::failed;
}

void platform_folder_lock_release(FolderLock* lock, bool remove_file) {
    if (lock == nullptr) return;
    if (remove_file) unlink(lock->path.c_str());
    close(lock->fd);
    delete lock;
}

void platform_folder_lock_abandon(FolderLock* lock) {
    if (lock != nullptr) platform_folder_lock_release(lock, lock->made);
}

bool platform_cache_parent(std::u16string& parent) {
    std::string folder;
    if (!find_cache_parent(folder)) return false;
    parent = utf8_to_utf16(folder.empty() ? "/" : folder);
    return true;
}

namespace {

// Nobody but this user and root can remove or rename this user's entries here: the folder is
// this user's and writable by nobody else, or root's with the sticky bit.
bool keeps_entries_safe(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    return writable_only_by_user(st) || (st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0);
}

}  // namespace

std::vector<std::u16string> platform_one_off_parents() {
    std::vector<std::string> candidates;
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/') {
        const std::string folder = without_trailing_separators(tmpdir);
        candidates.push_back(folder.empty() ? "/" : folder);
    }
    if (candidates.empty() || candidates[0] != "/tmp") candidates.push_back("/tmp");
    std::vector<std::u16string> parents;
    for (const std::string& folder : candidates) {
        struct stat st {};
        if (lstat(folder.c_str(), &st) == 0 && keeps_entries_safe(st))
            parents.push_back(utf8_to_utf16(folder));
    }
    return parents;
}

bool platform_make_one_off_folder(const std::u16string& parent, const std::u16string& prefix,
                                  std::u16string& path) {
    std::string name =
        without_trailing_separators(utf16_to_utf8(parent)) + "/" + utf16_to_utf8(prefix) + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody had: nobody else can have
    // planted it or reach into it, and in such a parent nobody else can swap it.
    if (mkdtemp(name.data()) == nullptr) return false;
    path = utf8_to_utf16(name);
    return true;
}

bool platform_list_folder(const std::u16string& folder, std::vector<std::u16string>& names) {
    names.clear();
    DIR* dir = opendir(utf16_to_utf8(folder).c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.push_back(utf8_to_utf16(entry->d_name));
    }
    closedir(dir);
    return true;
}

bool platform_process_exists(uint32_t pid) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool platform_is_own_folder(const std::u16string& path) {
    struct stat st {};
    return lstat(utf16_to_utf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool platform_is_own_file(const std::u16string& path) {
    struct stat st {};
    return lstat(utf16_to_utf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool platform_make_own_folder(const std::u16string& path) {
    const std::string bytes = without_trailing_separators(utf16_to_utf8(path));
    if (bytes.empty()) {
        errno = EINVAL;
        return false;
    }
    // mkdir never follows a link by the name, dangling or not: it fails with EEXIST.
    if (mkdir(bytes.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    if (lstat(bytes.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return true;
    errno = S_ISLNK(st.st_mode) ? ELOOP : !S_ISDIR(st.st_mode) ? ENOTDIR : EPERM;
    return false;
}

// ---- Holds on folders ----------------------------------------------------------------------------

struct FolderHold {
    int fd;
    std::string path;
};

FolderHoldResult platform_folder_hold(const std::u16string& folder, bool alone, FolderHold*& hold) {
    hold = nullptr;
    const std::string path = without_trailing_separators(utf16_to_utf8(folder));
    if (path.empty()) {
        errno = EINVAL;
        return FolderHoldResult::failed;
    }
    // O_NOFOLLOW: a link by the folder's name is no folder of ours, and what it points to is
    // nobody's to hold through it.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FolderHoldResult::absent : FolderHoldResult::failed;
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return FolderHoldResult::failed;
    }
    if (flock(fd, (alone ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return error == EWOULDBLOCK ? FolderHoldResult::held : FolderHoldResult::failed;
    }
    // A removal that held the folder alone may have finished between the open and the lock: a
    // hold on a folder that no longer has the name would mark nothing.
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        close(fd);
        errno = ENOENT;
        return FolderHoldResult::absent;
    }
    hold = new FolderHold{fd, path};
    return FolderHoldResult::taken;
}

void platform_folder_hold_release(FolderHold* hold) {
    if (hold == nullptr) return;
    close(hold->fd);
    delete hold;
}

bool platform_remove_held_folder(FolderHold* hold, uint32_t& entries, const std::u16string*,
                                 bool* set_aside) {
    entries = 0;
    if (set_aside != nullptr) *set_aside = false;  // unlink never meets a file in use here
    if (hold == nullptr) {
        errno = EINVAL;
        return false;
    }
    bool removed = remove_contents(hold->fd, entries);
    if (removed) {
        const size_t slash = hold->path.rfind('/');
        const std::string parent_path = slash == std::string::npos ? "."
                                        : slash == 0               ? "/"
                                                                   : hold->path.substr(0, slash);
        const char* name = hold->path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        const int parent = open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat named {};
        struct stat opened {};
        // Only while the name still leads to the emptied folder: one put in its place is not ours.
        const bool same = parent >= 0 && fstat(hold->fd, &opened) == 0 &&
                          fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
        if (parent >= 0 && !same && errno != ENOENT) errno = EAGAIN;
        removed = same && unlinkat(parent, name, AT_REMOVEDIR) == 0;
        const int error = errno;
        if (parent >= 0) close(parent);
        errno = error;
    }
    const int error = errno;
    platform_folder_hold_release(hold);
    errno = error;
    return removed;
}

// ---- Host folders, made and filled through handles ---------------------------------------------

struct MadeFolder {
    int fd;
};

namespace {

// Nobody but this user (and the superuser) can remove or rename its entries: this user's, and
// writable by nobody else, or sticky (others may add entries of their own, never touch ours).
bool keeps_own_entries(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

ParentTrust judge_parent(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return ParentTrust::failed;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return ParentTrust::failed;
    }
    return keeps_own_entries(st) ? ParentTrust::trusted : ParentTrust::unsafe;
}

int open_parent(const std::u16string& parent) {
    std::string path = without_trailing_separators(utf16_to_utf8(parent));
    if (path.empty()) path = "/";
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool copy_contents(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return false;
            done += put;
        }
    }
}

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

ParentTrust platform_parent_trust(const std::u16string& parent) {
    const int fd = open_parent(parent);
    if (fd < 0) return errno == ENOENT ? ParentTrust::missing : ParentTrust::failed;
    const ParentTrust trust = judge_parent(fd);
    const int error = errno;
    close(fd);
    errno = error;
    return trust;
}

HeldFolderMade platform_make_held_folder(const std::u16string& parent, const std::u16string& name,
                                         FolderHold*& hold) {
    hold = nullptr;
    const std::string entry = utf16_to_utf8(name);
    if (entry.empty() || entry.find('/') != std::string::npos || entry == "." || entry == "..") {
        errno = EINVAL;
        return HeldFolderMade::failed;
    }
    const int parent_fd = open_parent(parent);
    if (parent_fd < 0) return errno == ENOENT ? HeldFolderMade::parent_missing : HeldFolderMade::failed;
    HeldFolderMade result = HeldFolderMade::failed;
    const ParentTrust trust = judge_parent(parent_fd);
    int fd = -1;
    if (trust == ParentTrust::unsafe) {
        result = HeldFolderMade::parent_unsafe;
    } else if (trust == ParentTrust::trusted) {
        // mkdirat never follows a link by that name, a dangling one included: EEXIST.
        if (mkdirat(parent_fd, entry.c_str(), 0700) != 0) {
            if (errno == EEXIST) result = HeldFolderMade::name_taken;
        } else {
            fd = openat(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened {};
            struct stat named {};
            // A clean-up of another process may take the empty folder before it is held: it is
            // held only while the name still leads to it, and another name is tried otherwise.
            if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_uid != geteuid() ||
                flock(fd, LOCK_SH | LOCK_NB) != 0 ||
                fstatat(parent_fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !same_inode(named, opened)) {
                result = HeldFolderMade::name_taken;
            } else {
                std::string path = without_trailing_separators(utf16_to_utf8(parent));
                hold = new FolderHold{fd, path + "/" + entry};
                fd = -1;
                result = HeldFolderMade::made;
            }
        }
    }
    const int error = errno;
    if (fd >= 0) close(fd);
    close(parent_fd);
    errno = error;
    return result;
}

MadeFolder* platform_open_made_folder(FolderHold* hold) {
    if (hold == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = fcntl(hold->fd, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? nullptr : new MadeFolder{fd};
}

MadeFolder* platform_make_subfolder(MadeFolder* folder, const std::u16string& name) {
    const std::string entry = utf16_to_utf8(name);
    if (mkdirat(folder->fd, entry.c_str(), 0700) != 0) return nullptr;
    const int fd = openat(folder->fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? nullptr : new MadeFolder{fd};
}

void platform_made_folder_close(MadeFolder* folder) {
    if (folder == nullptr) return;
    close(folder->fd);
    delete folder;
}

PlacedFile platform_place_file(MadeFolder* folder, const std::u16string& name, const std::u16string& source) {
    const std::string entry = utf16_to_utf8(name);
    const std::string from = utf16_to_utf8(source);
    if (linkat(AT_FDCWD, from.c_str(), folder->fd, entry.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return PlacedFile::linked;
    if (errno == EEXIST) return PlacedFile::failed;
    // Another file system, one without links, or a file that this user may not link.
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return PlacedFile::failed;
    struct stat st {};
    int out = -1;
    bool copied = fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    if (!copied) errno = EINVAL;
    if (copied) {
        out = openat(folder->fd, entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        copied = out >= 0 && copy_contents(in, out) && fchmod(out, st.st_mode & 07777) == 0;
    }
    const int error = errno;
    if (out >= 0 && close(out) != 0 && copied) copied = false;
    close(in);
    if (!copied) {
        if (out >= 0) unlinkat(folder->fd, entry.c_str(), 0);
        errno = error;
        return PlacedFile::failed;
    }
    return PlacedFile::copied;
}

bool platform_place_link(MadeFolder* folder, const std::u16string& name, const std::u16string& target) {
    return symlinkat(utf16_to_utf8(target).c_str(), folder->fd, utf16_to_utf8(name).c_str()) == 0;
}

bool platform_path_is_in_held_folder(FolderHold* hold, const std::u16string& path) {
    if (hold == nullptr) return false;
    const std::string bytes = utf16_to_utf8(path);
    const size_t slash = bytes.rfind('/');
    if (slash == std::string::npos || slash + 1 >= bytes.size()) return false;
    const std::string folder = slash == 0 ? "/" : bytes.substr(0, slash);
    const std::string name = bytes.substr(slash + 1);
    struct stat held {};
    struct stat reached {};
    struct stat entry {};
    struct stat file {};
    return fstat(hold->fd, &held) == 0 && stat(folder.c_str(), &reached) == 0 && same_inode(held, reached) &&
           fstatat(hold->fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode) &&
           stat(bytes.c_str(), &file) == 0 && same_inode(entry, file);
}
