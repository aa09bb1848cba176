// Linux implementation of the OS layer.
//
// Named blocks and mutexes are POSIX shared memory objects. Unlike Windows objects their names
// outlive every holder, so the client removes them when it is done (platform_*_remove_name).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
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
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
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

// The C library's robust mutexes (x86-64 glibc) are taken and given back by the platform layer
// itself, on the mutex's documented layout and with the C library's own protocol, so that every
// access can run under the fault guard and no field that another process wrote is trusted before
// it is checked; other processes use pthread calls on the same object. Elsewhere, and on a
// thread whose robust list the kernel does not show, the C library's calls serve.
#if defined(__GLIBC__) && defined(__x86_64__)
#define TV_OWN_MUTEX_CALLS 1
#endif

struct NamedMutex {
    SharedMutexObject* object;
    int fd;       // kept, so that the object's size can be looked at where the guard cannot serve
    bool lost;    // shrunk or written over once: never trusted again
    bool pinned;  // a robust list may still lead into the view: it stays mapped for good
    // Held through the C library's calls, on the thread that took it.
    bool held_by_library;
    // Held through our own calls: the robust list of the thread that took it (null while not
    // held), that thread's id, the links of the mutex's entry as this process last wrote them,
    // and the chain of the mutexes that thread holds (its start lives in the thread's state).
    struct robust_list_head* holder;
    pid_t holder_tid;
    void* shadow_prev;
    void* shadow_next;
    NamedMutex* held_next;
    NamedMutex** held_root;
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

// The object's size as the kernel has it now: the bare system call (lseek costs about half a
// fstat); the descriptor's offset means nothing to us, since reads go through pread and the
// views through mmap.
uint64_t object_size(int fd) {
    const off_t end = lseek(fd, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// ---- The fault guard ---------------------------------------------------------------------------
//
// Anyone who holds a mapped object writable can shrink it at any time; the next access past its
// new end raises SIGBUS. One handler, installed once for the rest of the process, serves two
// kinds of protection:
// - a guarded access (a client's copies and header accesses, every access to a mutex object):
//   the thread names what it is about to reach, and a fault from the hardware there ends the
//   access as failed (back to its start, the thread's signal mask as it was at the fault);
// - a guarded view (the host's block and mutex object): a fault inside it puts private zero
//   pages over the whole view, the access completes on them and platform_guarded_view_lost()
//   turns true; the host then treats the block as gone.
// Every other SIGBUS goes on to the handler that was installed before ours, or gets what the
// kernel would have done without it.

constexpr int TV_SECTION_RANGES = 2;

struct GuardSection {
    GuardSection* outer;  // the access this one runs inside, if any
    int ranges;
    uintptr_t begin[TV_SECTION_RANGES];
    uintptr_t end[TV_SECTION_RANGES];
    sigjmp_buf resume;

    bool covers(uintptr_t address) const {
        for (int i = 0; i < ranges; ++i) {
            if (address >= begin[i] && address < end[i]) return true;
        }
        return false;
    }
};

struct ThreadState {
    GuardSection* section;  // the guarded access running on this thread
    // The guard's last look: whether our handler gets this thread's faults, and when (ms of the
    // coarse clock).
    bool guard_looked;
    bool guard_serves;
    uint32_t guard_looked_ms;
    // The thread's id and robust list, looked up once (and again in a child after a fork); null
    // robust: the kernel shows none that our own mutex calls can share with the C library.
    bool looked_up;
    unsigned forks;
    pid_t tid;
    struct robust_list_head* robust;
    NamedMutex* held;  // the mutexes this thread holds through our own calls
};

// Initial-exec: a fixed offset from the thread pointer, which the handler may read at any time,
// also in a library that a program loaded with dlopen.
__thread ThreadState thread_state __attribute__((tls_model("initial-exec")));

// The shared views of the host, guarded for the rest of their mapping. The handler may run
// between any two stores here, so a slot is only ever changed through an empty state: `begin`
// at its highest value empties it whatever `end` holds.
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
pthread_once_t bus_handler_once = PTHREAD_ONCE_INIT;
std::atomic<bool> bus_handler_installed{false};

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

void on_bus_error(int signal, siginfo_t* info, void* context) {
    // A kill() names no address: only a fault raised by the hardware counts.
    if (info->si_code > 0) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (GuardSection* section = thread_state.section; section != nullptr; section = section->outer) {
            if (!section->covers(address)) continue;
            thread_state.section = section->outer;
            pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
            siglongjmp(section->resume, 1);
        }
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
    pass_on_bus_error(previous_bus_action, signal, info, context);
}

struct sigaction bus_action() {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return action;
}

// Once per process (platform_guard_install). What was installed before is read first, so that a
// fault that arrives while ours goes in already finds where to go on.
void install_bus_handler() {
    pthread_once(&bus_handler_once, [] {
        sigaction(SIGBUS, nullptr, &previous_bus_action);
        const struct sigaction action = bus_action();
        struct sigaction replaced {};
        if (sigaction(SIGBUS, &action, &replaced) != 0) return;
        previous_bus_action = replaced;
        bus_handler_installed.store(true, std::memory_order_release);
    });
}

uint32_t coarse_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);  // served without a system call
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// Whether a fault on this thread reaches our handler: not when the program has installed a
// SIGBUS handler of its own since (it may not hand the fault on), nor when this thread blocks
// SIGBUS (the kernel ends the process on a blocked fault). The look costs two system calls, so
// its answer serves for TV_GUARD_LOOK_MS.
bool guard_serves_thread() {
    if (!bus_handler_installed.load(std::memory_order_acquire)) return false;
    ThreadState& t = thread_state;
    const uint32_t now = coarse_ms();
    if (t.guard_looked && now - t.guard_looked_ms < TV_GUARD_LOOK_MS) return t.guard_serves;
    struct sigaction current {};
    sigset_t mask;
    t.guard_serves = sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
                     current.sa_sigaction == on_bus_error &&
                     pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, SIGBUS) == 0;
    t.guard_looked = true;
    t.guard_looked_ms = now;
    return t.guard_serves;
}

// Runs `body` with every fault inside the section's ranges turned into a return of false: what
// the body did until then stays done, and it is not unwound, so it holds nothing that needs
// undoing. Never inlined (it calls sigsetjmp); the body usually is.
template <class Body>
bool run_guarded(GuardSection& section, Body& body) {
    section.outer = thread_state.section;
    if (sigsetjmp(section.resume, 0) != 0) return false;  // the handler has put `outer` back
    std::atomic_signal_fence(std::memory_order_seq_cst);
    thread_state.section = &section;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    body();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    thread_state.section = section.outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
}

// Runs `body` on the object behind `fd`, mapped at `view` for `size` bytes: guarded, where the
// guard serves the thread; otherwise after a look at the object's size, which leaves the instant
// between the look and the access.
template <class Body>
bool access_object(int fd, const void* view, uint32_t size, Body& body) {
    if (guard_serves_thread()) {
        GuardSection section;
        section.ranges = 1;
        section.begin[0] = reinterpret_cast<uintptr_t>(view);
        section.end[0] = section.begin[0] + size;
        return run_guarded(section, body);
    }
    if (object_size(fd) < size) return false;
    body();
    return true;
}

// An unmapped view's addresses may be reused by anything: its slot is emptied first.
void unguard_view(const void* view) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(view);
    for (int i = 0; i < guarded_count; ++i) {
        if (guarded_views[i].begin == begin) guarded_views[i].begin = TV_NO_VIEW;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A guarded view found lost by a guarded access counts as lost, as a fault in it would have made it.
bool report_if_guarded(const void* view) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(view);
    for (int i = 0; i < guarded_count; ++i) {
        if (guarded_views[i].begin != begin) continue;
        view_lost = 1;
        return true;
    }
    return false;
}

// ---- The mutex object ----------------------------------------------------------------------------

void drop_mutex(NamedMutex* mutex) {
    if (!mutex->pinned) munmap(mutex->object, sizeof(SharedMutexObject));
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
// initialisation tells which kind word a usable object must hold (-1: none could be made).
int mutex_kind() {
#if defined(__GLIBC__)
    static const int expected = [] {
        pthread_mutex_t model;
        std::memset(&model, 0, sizeof(model));
        if (!init_mutex(&model)) return -1;
        const int kind = model.__data.__kind;
        pthread_mutex_destroy(&model);
        return kind;
    }();
    return expected;
#else
    return 0;
#endif
}

// What its creator made: the ready flag raised and the kind word ours.
bool mutex_made_by_creator(const SharedMutexObject* object) {
    if (__atomic_load_n(&object->ready, __ATOMIC_ACQUIRE) != 1u) return false;
#if defined(__GLIBC__)
    const int kind = mutex_kind();
    return kind != -1 && __atomic_load_n(&object->mutex.__data.__kind, __ATOMIC_RELAXED) == kind;
#else
    return true;
#endif
}

// The mutex is lost for good: each later lock says so at once. A guarded view (the host's) that
// was cut short counts as lost, as a fault inside it would have made it; one written over is
// only never trusted again.
LockResult lose(NamedMutex* mutex, bool cut_short) {
    mutex->lost = true;
    if (cut_short) report_if_guarded(mutex->object);
    return LockResult::lost;
}

// A view that a robust list may still lead into stays mapped for the rest of the process. With
// `detach`, private memory takes its place, holding the links last written here: whatever
// follows them (a later lock, the kernel at the thread's end) finds those instead of a fault or
// another process's bytes. Without, it stays the shared object, for the kernel to mark the
// mutex abandoned when the thread that holds it ends.
void pin(NamedMutex* mutex, bool detach) {
    mutex->pinned = true;
    if (!detach) return;
    mutex->lost = true;  // no lock may take the private copy for the shared mutex
    void* view = mmap(mutex->object, sizeof(SharedMutexObject), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (view == MAP_FAILED) return;
#if defined(TV_OWN_MUTEX_CALLS)
    mutex->object->mutex.__data.__list.__prev = static_cast<__pthread_list_t*>(mutex->shadow_prev);
    mutex->object->mutex.__data.__list.__next = static_cast<__pthread_list_t*>(mutex->shadow_next);
#endif
}

// Whether the object is whole and holds what its creator made: looked at under the guard, or
// through its size where the guard cannot serve; `cut_short` tells which it was not.
bool mutex_intact(NamedMutex* mutex, bool& cut_short) {
    bool made = false;
    auto look = [&] { made = mutex_made_by_creator(mutex->object); };
    cut_short = !access_object(mutex->fd, mutex->object, sizeof(SharedMutexObject), look);
    return !cut_short && made;
}

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec later_by(timespec at, uint32_t ms) {
    at.tv_sec += static_cast<time_t>(ms / 1000);
    at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The C library's calls, for where our own cannot serve: each after a look at the object (the
// instant between the look and the call remains), in slices, so that a stop is seen.
LockResult lock_through_library(NamedMutex* mutex, uint32_t timeout_ms, const std::atomic<bool>* stop) {
    pthread_mutex_t* m = &mutex->object->mutex;
    const timespec deadline = later_by(monotonic_now(), timeout_ms);
    for (;;) {
        bool cut_short = false;
        if (!mutex_intact(mutex, cut_short)) return lose(mutex, cut_short);
        const timespec slice = later_by(monotonic_now(), TV_LOCK_SLICE_MS);
        const int r =
            pthread_mutex_clocklock(m, CLOCK_MONOTONIC, before(slice, deadline) ? &slice : &deadline);
        if (r == 0 || r == EOWNERDEAD) {
            mutex->held_by_library = true;
            if (r == 0) return LockResult::acquired;
            // We hold it now; marking it consistent keeps it usable after our unlock.
            pthread_mutex_consistent(m);
            return LockResult::abandoned;
        }
        if (r != ETIMEDOUT && r != EINTR) {
            errno = r;
            return LockResult::failed;
        }
        if (!before(monotonic_now(), deadline)) return LockResult::timed_out;
        if (stop != nullptr && stop->load(std::memory_order_acquire)) return LockResult::interrupted;
    }
}

bool unlock_through_library(NamedMutex* mutex) {
    mutex->held_by_library = false;
    // The C library's robust list leads into the object until the unlock takes it out; when the
    // unlock cannot (the object gone or written over, another thread's mutex), private memory
    // takes its place for good.
    bool cut_short = false;
    if (!mutex_intact(mutex, cut_short)) {
        pin(mutex, true);
        lose(mutex, cut_short);
        return false;
    }
    if (pthread_mutex_unlock(&mutex->object->mutex) == 0) return true;
    pin(mutex, false);
    return false;
}

ThreadState& this_thread();

#if defined(TV_OWN_MUTEX_CALLS)
// Our own calls on the C library's robust, process-shared, normal mutex, with its protocol:
//  - the lock word holds the owner's thread id, FUTEX_WAITERS once a thread may sleep on it and
//    FUTEX_OWNER_DIED once the kernel gave up the ownership of a thread that ended;
//  - the owner links the mutex into its thread's robust list (the links at __list, pointing at
//    each other's __next; the list's head, the kernel's robust_list_head, points back at itself
//    when empty and has one pointer before it that serves as its own __prev), so that the
//    kernel marks the mutex FUTEX_OWNER_DIED when the thread ends holding it; list_op_pending
//    names the mutex while it is being taken or given back;
//  - __owner, __count and __nusers as the C library keeps them.
// Every access to the object runs in a guarded access; the links that lead through other memory
// are followed only where they can be checked first (see unlink_entry).

// The C library's marks in __owner: taken from an owner that died, and given back so.
constexpr int TV_OWNER_INCONSISTENT = 0x7fffffff;
constexpr int TV_OWNER_NOT_RECOVERABLE = 0x7ffffffe;
constexpr long TV_FUTEX_OFFSET = static_cast<long>(offsetof(pthread_mutex_t, __data.__lock)) -
                                 static_cast<long>(offsetof(pthread_mutex_t, __data.__list.__next));
// The longest robust list a walk follows, and how often a lock retries a lock word that keeps
// changing before it sleeps.
constexpr int TV_LIST_STEPS = 1024;
constexpr int TV_LOCK_RACES = 64;

// A thread's robust list: its head, and the chain of the mutexes it holds through our calls.
struct RobustList {
    void* head;
    NamedMutex** held;
};

void* entry_of(NamedMutex* mutex) {
    return &mutex->object->mutex.__data.__list.__next;
}

unsigned* lock_word(NamedMutex* mutex) {
    return reinterpret_cast<unsigned*>(&mutex->object->mutex.__data.__lock);
}

// An entry's links: its next at the entry itself, its prev one pointer before it.
void** link_of(void* entry, bool prev) {
    return static_cast<void**>(entry) - (prev ? 1 : 0);
}

long futex(unsigned* word, int op, unsigned value, const timespec* until) {
    return syscall(SYS_futex, word, op, value, until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// A pointer out of memory that may be anything (another process's bytes led there): the kernel
// copies it, and fails instead of faulting.
bool read_anywhere(void* const* at, void*& value) {
    iovec here{&value, sizeof value};
    iovec there{const_cast<void**>(at), sizeof value};
    return process_vm_readv(getpid(), &here, 1, &there, 1, 0) == static_cast<ssize_t>(sizeof value);
}

bool write_anywhere(void** at, void* value) {
    iovec here{&value, sizeof value};
    iovec there{at, sizeof value};
    return process_vm_writev(getpid(), &here, 1, &there, 1, 0) == static_cast<ssize_t>(sizeof value);
}

NamedMutex* held_entry(const RobustList& list, void* entry) {
    for (NamedMutex* mutex = *list.held; mutex != nullptr; mutex = mutex->held_next) {
        if (entry_of(mutex) == entry) return mutex;
    }
    return nullptr;
}

// One link of an entry of `list`: the head's is the thread's own memory; one of our mutexes' is
// read under the guard and, when its object is gone, is what we last wrote there; any other
// entry's (the program's own robust mutexes, or wherever a written-over link leads) is read by
// the kernel.
bool read_link(const RobustList& list, void* entry, bool prev, void*& value) {
    void** at = link_of(entry, prev);
    if (entry == list.head) {
        value = *at;
        return true;
    }
    if (NamedMutex* held = held_entry(list, entry)) {
        void* seen = nullptr;
        auto read = [&] { seen = __atomic_load_n(at, __ATOMIC_RELAXED); };
        value = access_object(held->fd, held->object, sizeof(SharedMutexObject), read)
                    ? seen
                    : (prev ? held->shadow_prev : held->shadow_next);
        return true;
    }
    return read_anywhere(at, value);
}

void write_link(const RobustList& list, void* entry, bool prev, void* value) {
    void** at = link_of(entry, prev);
    if (entry == list.head) {
        *at = value;
        return;
    }
    if (NamedMutex* held = held_entry(list, entry)) {
        (prev ? held->shadow_prev : held->shadow_next) = value;
        auto write = [&] { __atomic_store_n(at, value, __ATOMIC_RELAXED); };
        access_object(held->fd, held->object, sizeof(SharedMutexObject), write);
        return;
    }
    write_anywhere(at, value);
}

enum class Unlink { done, absent, broken };

// Where `entry` sits in `list`, found from the head alone, without reading the entry itself: the
// entry whose next is it, and the one whose prev is it.
Unlink locate(const RobustList& list, void* entry, void*& prev, void*& next) {
    for (int side = 0; side < 2; ++side) {
        const bool backwards = side == 1;
        void* at = list.head;
        for (int step = 0;; ++step) {
            void* on = nullptr;
            if (step == TV_LIST_STEPS || !read_link(list, at, backwards, on)) return Unlink::broken;
            if (on == entry) break;
            // Not in the list at all, or a list whose two directions disagree.
            if (on == list.head) return backwards ? Unlink::broken : Unlink::absent;
            at = on;
        }
        (backwards ? next : prev) = at;
    }
    return Unlink::done;
}

// Takes the mutex's entry out of `list`. Its own links are trusted only where the entries they
// name link back to it; otherwise (another process wrote over them, the object is gone, the
// program's own robust mutexes moved around it) the list is walked from its head.
Unlink unlink_entry(const RobustList& list, NamedMutex* mutex) {
    void* const entry = entry_of(mutex);
    void* prev = mutex->shadow_prev;
    void* next = mutex->shadow_next;
    auto read = [&] {
        prev = mutex->object->mutex.__data.__list.__prev;
        next = mutex->object->mutex.__data.__list.__next;
    };
    if (!access_object(mutex->fd, mutex->object, sizeof(SharedMutexObject), read)) {
        prev = mutex->shadow_prev;
        next = mutex->shadow_next;
    }
    void* back = nullptr;
    void* forth = nullptr;
    if (prev == nullptr || next == nullptr || !read_link(list, prev, false, back) || back != entry ||
        !read_link(list, next, true, forth) || forth != entry) {
        const Unlink found = locate(list, entry, prev, next);
        if (found != Unlink::done) return found;
    }
    write_link(list, prev, false, next);
    write_link(list, next, true, prev);
    return Unlink::done;
}

void forget_holder(NamedMutex* mutex, bool chain_alive) {
    if (chain_alive) {
        for (NamedMutex** at = mutex->held_root; *at != nullptr; at = &(*at)->held_next) {
            if (*at != mutex) continue;
            *at = mutex->held_next;
            break;
        }
    }
    mutex->holder = nullptr;
    mutex->held_next = nullptr;
    mutex->held_root = nullptr;
}

enum class Take { acquired, abandoned, busy, written_over, cut_short };

// One attempt at the mutex, as the C library's robust lock makes it; `busy` with the lock word
// seen, FUTEX_WAITERS set in it, for the futex wait. `waiters` is FUTEX_WAITERS once this lock
// has slept: others may sleep on the word too, so the owner must wake them.
Take attempt_lock(NamedMutex* mutex, ThreadState& t, unsigned waiters, unsigned& seen) {
    robust_list_head* const head = t.robust;
    auto& data = mutex->object->mutex.__data;
    unsigned* const word = lock_word(mutex);
    void* const entry = entry_of(mutex);
    void* const first = head->list.next;
    const unsigned tid = static_cast<unsigned>(t.tid);
    Take take = Take::busy;
    auto attempt = [&] {
        if (!mutex_made_by_creator(mutex->object)) {
            take = Take::written_over;
            return;
        }
        head->list_op_pending = static_cast<robust_list*>(entry);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        unsigned old = __atomic_load_n(word, __ATOMIC_RELAXED);
        seen = old;
        for (int race = 0; race < TV_LOCK_RACES; ++race) {
            if (old == 0) {
                if (__atomic_compare_exchange_n(word, &old, tid | waiters, false, __ATOMIC_ACQUIRE,
                                                __ATOMIC_RELAXED)) {
                    take = Take::acquired;
                    break;
                }
                continue;
            }
            if ((old & FUTEX_OWNER_DIED) != 0) {
                const unsigned taken = tid | (old & FUTEX_WAITERS) | waiters;
                if (__atomic_compare_exchange_n(word, &old, taken, false, __ATOMIC_ACQUIRE,
                                                __ATOMIC_RELAXED)) {
                    take = Take::abandoned;
                    break;
                }
                continue;
            }
            if ((old & FUTEX_WAITERS) != 0 ||
                __atomic_compare_exchange_n(word, &old, old | FUTEX_WAITERS, false, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED)) {
                seen = old | FUTEX_WAITERS;
                break;
            }
        }
        if (take == Take::acquired && data.__owner == TV_OWNER_NOT_RECOVERABLE) {
            // Given back by an owner that died, without being made consistent: dead for everyone.
            data.__count = 0;
            if (__atomic_exchange_n(word, 0u, __ATOMIC_RELEASE) > 1u) futex(word, FUTEX_WAKE, 1, nullptr);
            take = Take::written_over;
            return;
        }
        if (take != Take::acquired && take != Take::abandoned) return;
        data.__count = 1;
        // An abandoned one is made consistent at once: the old owner's count stays with it.
        if (take == Take::acquired) ++data.__nusers;
        data.__owner = static_cast<int>(tid);
        data.__list.__next = static_cast<__pthread_list_t*>(first);
        data.__list.__prev = reinterpret_cast<__pthread_list_t*>(head);
    };
    const bool whole = access_object(mutex->fd, mutex->object, sizeof(SharedMutexObject), attempt);
    if (whole && (take == Take::acquired || take == Take::abandoned)) {
        // Linked in last, once nothing of the object can fault any more: a fault above leaves
        // nothing of the list leading into it.
        mutex->shadow_prev = head;
        mutex->shadow_next = first;
        write_link({head, &t.held}, first, true, entry);
        head->list.next = static_cast<robust_list*>(entry);
        mutex->holder = head;
        mutex->holder_tid = t.tid;
        mutex->held_root = &t.held;
        mutex->held_next = t.held;
        t.held = mutex;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    head->list_op_pending = nullptr;
    return whole ? take : Take::cut_short;
}

LockResult lock_own(NamedMutex* mutex, uint32_t timeout_ms, const std::atomic<bool>* stop, ThreadState& t) {
    unsigned waiters = 0;
    bool timed = false;
    timespec deadline{};
    for (;;) {
        unsigned seen = 0;
        const Take take = attempt_lock(mutex, t, waiters, seen);
        switch (take) {
            case Take::acquired:
                return LockResult::acquired;
            case Take::abandoned:
                return LockResult::abandoned;
            case Take::written_over:
            case Take::cut_short:
                return lose(mutex, take == Take::cut_short);
            case Take::busy:
                break;
        }
        if (stop != nullptr && stop->load(std::memory_order_acquire)) return LockResult::interrupted;
        // The clock only once the mutex was busy: a free one costs no system call at all.
        const timespec now = monotonic_now();
        if (!timed) {
            deadline = later_by(now, timeout_ms);
            timed = true;
        }
        if (!before(now, deadline)) return LockResult::timed_out;
        const timespec slice = later_by(now, TV_LOCK_SLICE_MS);
        const timespec& until = before(slice, deadline) ? slice : deadline;
        if (futex(lock_word(mutex), FUTEX_WAIT_BITSET, seen, &until) != 0 && errno == EFAULT)
            return lose(mutex, true);
        waiters = FUTEX_WAITERS;
    }
}

// Whether thread `tid` of this process still runs: another thread's robust list is touched only
// while it does.
bool thread_runs(pid_t tid) {
    return syscall(SYS_tgkill, getpid(), tid, 0) == 0;
}

bool unlock_own(NamedMutex* mutex) {
    robust_list_head* const head = mutex->holder;
    const ThreadState& t = this_thread();
    const unsigned tid = static_cast<unsigned>(mutex->holder_tid);
    const bool mine = head == t.robust && mutex->holder_tid == t.tid;
    // A thread that ended took its list with it, and the kernel gave up its mutexes.
    const bool holder_runs = mine || thread_runs(mutex->holder_tid);
    void* const entry = entry_of(mutex);
    Unlink unlinked = Unlink::absent;
    if (mine) head->list_op_pending = static_cast<robust_list*>(entry);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (holder_runs) unlinked = unlink_entry({head, mutex->held_root}, mutex);
    bool released = false;
    auto release = [&] {
        auto& data = mutex->object->mutex.__data;
        unsigned* const word = lock_word(mutex);
        const bool intact = mutex_made_by_creator(mutex->object);
        unsigned old = __atomic_load_n(word, __ATOMIC_RELAXED);
        // Ours no more: written over, or taken from a thread that ended.
        if ((old & FUTEX_TID_MASK) != tid) return;
        data.__list.__prev = nullptr;
        data.__list.__next = nullptr;
        data.__owner = data.__owner == TV_OWNER_INCONSISTENT ? TV_OWNER_NOT_RECOVERABLE : 0;
        --data.__nusers;
        while (!__atomic_compare_exchange_n(word, &old, 0u, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
            if ((old & FUTEX_TID_MASK) != tid) return;
        }
        if ((old & FUTEX_WAITERS) != 0) futex(word, FUTEX_WAKE, 1, nullptr);
        released = intact;
    };
    // A holder that ended left nothing to give back (nor did one of the parent, in a child
    // after a fork).
    const bool whole =
        !holder_runs || access_object(mutex->fd, mutex->object, sizeof(SharedMutexObject), release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (mine) head->list_op_pending = nullptr;
    forget_holder(mutex, holder_runs);
    if (unlinked == Unlink::broken) pin(mutex, true);
    // The kernel gave up an ended holder's mutex as abandoned: the next lock makes it usable.
    if (whole && (released || !holder_runs)) return true;
    lose(mutex, !whole);
    return false;
}
#endif

// Takes the mutex: our own calls where the thread's robust list is known, the C library's
// otherwise.
LockResult lock_mutex(NamedMutex* mutex, uint32_t timeout_ms, const std::atomic<bool>* stop) {
    if (mutex->lost) return LockResult::lost;
    if (mutex->holder != nullptr || mutex->held_by_library) {
        errno = EDEADLK;
        return LockResult::failed;
    }
#if defined(TV_OWN_MUTEX_CALLS)
    ThreadState& t = this_thread();
    if (t.robust != nullptr) return lock_own(mutex, timeout_ms, stop, t);
#endif
    return lock_through_library(mutex, timeout_ms, stop);
}

bool unlock_mutex(NamedMutex* mutex) {
#if defined(TV_OWN_MUTEX_CALLS)
    if (mutex->holder != nullptr) return unlock_own(mutex);
#endif
    if (mutex->held_by_library) return unlock_through_library(mutex);
    return !mutex->lost;
}

// A child after fork() is another process: its threads' ids are new.
std::atomic<unsigned> forks_seen{0};

ThreadState& this_thread() {
    ThreadState& t = thread_state;
    const unsigned forks = forks_seen.load(std::memory_order_relaxed);
    if (t.looked_up && t.forks == forks) return t;
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        pthread_atfork(nullptr, nullptr, [] { forks_seen.fetch_add(1, std::memory_order_relaxed); });
    });
    t.tid = static_cast<pid_t>(syscall(SYS_gettid));
    t.robust = nullptr;
    t.held = nullptr;
#if defined(TV_OWN_MUTEX_CALLS)
    // The list the C library registered for the thread: our calls link into the same one.
    robust_list_head* head = nullptr;
    size_t length = 0;
    if (syscall(SYS_get_robust_list, 0, &head, &length) == 0 && head != nullptr && length == sizeof *head &&
        head->futex_offset == TV_FUTEX_OFFSET)
        t.robust = head;
#endif
    t.forks = forks;
    t.looked_up = true;
    return t;
}

// Whether a mutex found in an existing object is one that the lock can use: garbage under a
// raised ready flag makes every later lock fail, which would drop every frame without a sign.
bool mutex_usable(NamedMutex* mutex) {
    switch (lock_mutex(mutex, 0, nullptr)) {
        case LockResult::acquired:
        case LockResult::abandoned:
            return unlock_mutex(mutex);
        case LockResult::timed_out:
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
    // Anyone of the user's may open the name and shrink the object from its first instant.
    bool made = false;
    auto make = [&] {
        made = init_mutex(&mutex->object->mutex);
        if (made) __atomic_store_n(&mutex->object->ready, 1u, __ATOMIC_RELEASE);
    };
    if (!access_object(mutex->fd, mutex->object, sizeof(SharedMutexObject), make) || !made) {
        drop_mutex(mutex);
        return nullptr;
    }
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
    for (;;) {
        uint32_t ready = 0;
        auto look = [&] { ready = __atomic_load_n(&mutex->object->ready, __ATOMIC_ACQUIRE); };
        if (!access_object(mutex->fd, mutex->object, sizeof(SharedMutexObject), look) ||
            monotonic_ms() - begin > TV_MUTEX_OPEN_WAIT_MS) {
            drop_mutex(mutex);
            return nullptr;
        }
        if (ready != 0) break;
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

bool platform_guard_install() {
    install_bus_handler();
    return bus_handler_installed.load(std::memory_order_acquire);
}

bool platform_mapping_access(NamedMapping* mapping, void* view, uint32_t size, void (*body)(void*),
                             void* context) {
    if (mapping == nullptr || view == nullptr || size == 0) return false;
    // Its last page first: a block cut short anywhere before it faults there, whatever the body
    // reaches (a cut inside the last page leaves zeros behind the end, and no fault).
    const volatile unsigned char* last = static_cast<const unsigned char*>(view) + size - 1;
    auto run = [&] {
        (void)*last;
        body(context);
    };
    return access_object(mapping->fd, view, size, run);
}

namespace {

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
    // One guarded access covers the pieces' sources; more pieces than it names go the slow way.
    if (count <= TV_SECTION_RANGES && guard_serves_thread()) {
        const auto* from = static_cast<const unsigned char*>(view);
        GuardSection section;
        section.ranges = count;
        for (int i = 0; i < count; ++i) {
            section.begin[i] = reinterpret_cast<uintptr_t>(from + pieces[i].offset);
            section.end[i] = section.begin[i] + pieces[i].size;
        }
        auto copy = [&] {
            for (int i = 0; i < count; ++i)
                std::memcpy(pieces[i].out, from + pieces[i].offset, pieces[i].size);
        };
        return run_guarded(section, copy);
    }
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

void platform_mutex_remove_own_name(const std::u16string& name, NamedMutex* mutex) {
    std::string path;
    if (mutex != nullptr && shm_name("/tvmutex.", name, path) && same_object(mutex->fd, path))
        shm_unlink(path.c_str());
}

bool platform_error_is_name_taken(int error) {
    return error == EEXIST;
}

LockResult platform_mutex_lock(NamedMutex* mutex, uint32_t timeout_ms, const std::atomic<bool>* stop,
                               WakeSignal*) {
    if (mutex == nullptr) return LockResult::failed;
    return lock_mutex(mutex, timeout_ms, stop);
}

void platform_mutex_interrupt(NamedMutex* mutex) {
    // The kernel finds the word's waiters without our touching the object: a gone one is EFAULT.
    if (mutex != nullptr)
        syscall(SYS_futex, &mutex->object->mutex.__data.__lock, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

bool platform_mutex_unlock(NamedMutex* mutex) {
    return mutex != nullptr && unlock_mutex(mutex);
}

bool platform_error_is_not_owner(int) {
    return false;
}

void platform_mutex_close(NamedMutex* mutex) {
    if (mutex == nullptr) return;
    if (mutex->holder != nullptr || mutex->held_by_library) unlock_mutex(mutex);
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

volatile sig_atomic_t stop_signal = 0;
bool stop_handlers_wanted = false;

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
    if (platform_guard_install()) return true;
    guarded_views[slot].begin = TV_NO_VIEW;
    return false;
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
    if (bus_handler_installed.load(std::memory_order_acquire)) {
        struct sigaction current {};
        if (sigaction(SIGBUS, nullptr, &current) == 0 &&
            ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != on_bus_error)) {
            // Whoever replaced ours still gets every fault outside the guarded views.
            const struct sigaction action = bus_action();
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
