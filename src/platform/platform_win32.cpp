// Windows implementation of the OS layer. char16_t and wchar_t are both UTF-16 units of 2 bytes
// here, so strings cross into the API by a cast.
#include <windows.h>
// windows.h first: these depend on its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/utf.h"

struct NamedMapping {
    HANDLE handle;
};

struct NamedMutex {
    HANDLE handle;
};

struct ProcessWatch {
    HANDLE handle;
    int pumped = -1;  // 1 ended, 0 running, as the last pump's wait saw it; -1: poll afresh
};

struct ChildProcess {
    HANDLE process;
    DWORD pid;
};

static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

constexpr DWORD TV_PATH_UNITS = 260;

const wchar_t* wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string from_wide(const wchar_t* text, size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

std::atomic<uint32_t (*)()> injected_tick{nullptr};
std::atomic<void (*)(uint32_t)> injected_sleep{nullptr};

// Appends `arg` so that CommandLineToArgvW (and the C runtime's own splitting) gives it back
// unchanged: backslashes are literal except in front of a quote, where 2n backslashes stand
// for n and 2n+1 for n and a literal quote.
void append_quoted(std::u16string& line, const std::u16string& arg) {
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        line += arg;
        return;
    }
    line += u'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == u'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            // The closing quote follows: every backslash before it is doubled.
            line.append(backslashes * 2, u'\\');
            break;
        }
        if (arg[i] == u'"') {
            line.append(backslashes * 2 + 1, u'\\');
        } else {
            line.append(backslashes, u'\\');
        }
        line += arg[i];
    }
    line += u'"';
}

struct FiberCall {
    int (*fn)(void*);
    void* arg;
    int result;
    void* caller;
};

void WINAPI fiber_main(void* parameter) {
    auto* call = static_cast<FiberCall*>(parameter);
    call->result = call->fn(call->arg);
    // A fiber routine must never return (that would end the thread): go back and be deleted.
    SwitchToFiber(call->caller);
}

// GCC 12 takes the thread-block read inside GetCurrentFiber for an out-of-bounds access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void* current_fiber() {
    return GetCurrentFiber();
}
#pragma GCC diagnostic pop

}  // namespace

// ---- Module, folders, arguments -------------------------------------------------------------

std::u16string platform_module_path() {
    wchar_t buffer[TV_PATH_UNITS];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, TV_PATH_UNITS);
    // A full buffer means the path was cut short.
    if (n == 0 || n >= TV_PATH_UNITS) return {};
    return from_wide(buffer, n);
}

bool platform_set_working_folder(const std::u16string& folder) {
    return SetCurrentDirectoryW(wide(folder)) != 0;
}

std::vector<std::u16string> platform_command_line_args(int, char**) {
    std::vector<std::u16string> args;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (list == nullptr) return args;
    for (int i = 0; i < count; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(list[i]));
    LocalFree(list);
    return args;
}

// The temporary folder is the user's own; the runtime makes the cache folder in it.
bool platform_private_cache_folder(const std::u16string& name, std::u16string& path) {
    wchar_t buffer[TV_PATH_UNITS];
    const DWORD n = GetTempPathW(TV_PATH_UNITS, buffer);
    // Too small a buffer gives the size it would need, which is never below 260 here.
    if (n == 0 || n >= TV_PATH_UNITS) return false;
    path = from_wide(buffer, n) + name;
    return true;
}

char16_t platform_path_separator() {
    return u'\\';
}

const char16_t* platform_runtime_library_name() {
    return u"libcef.dll";
}

// ---- Library loading ------------------------------------------------------------------------

Library* platform_load_library(const std::u16string& path) {
    return reinterpret_cast<Library*>(LoadLibraryW(wide(path)));
}

std::string platform_library_error() {
    return "Windows error " + std::to_string(GetLastError());
}

void* platform_library_symbol(Library* library, const char* name) {
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

// ---- Named shared memory --------------------------------------------------------------------

NamedMapping* platform_mapping_create(const std::u16string& name, uint32_t size) {
    if (name.empty()) return nullptr;  // an empty name would make an unnamed block
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, wide(name));
    if (h == nullptr) return nullptr;
    return new NamedMapping{h};
}

NamedMapping* platform_mapping_create_new(const std::u16string& name, uint32_t size) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, wide(name));
    if (h == nullptr) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    return new NamedMapping{h};
}

NamedMapping* platform_mapping_open(const std::u16string& name) {
    if (name.empty()) return nullptr;
    HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide(name));
    if (h == nullptr) return nullptr;
    return new NamedMapping{h};
}

// Windows tells the size of a view, not of the block: this is the block's size rounded up to
// whole pages, so a block of 100 bytes reads 4096.
uint64_t platform_mapping_size(NamedMapping* mapping) {
    if (mapping == nullptr) return 0;
    void* view = MapViewOfFile(mapping->handle, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) return 0;
    MEMORY_BASIC_INFORMATION info{};
    const SIZE_T got = VirtualQuery(view, &info, sizeof(info));
    UnmapViewOfFile(view);
    return got == 0 ? 0 : static_cast<uint64_t>(info.RegionSize);
}

void* platform_mapping_map(NamedMapping* mapping, uint32_t size) {
    // Size 0 would map the whole block, whatever its size.
    if (mapping == nullptr || size == 0) return nullptr;
    return MapViewOfFile(mapping->handle, FILE_MAP_ALL_ACCESS, 0, 0, size);
}

void platform_mapping_unmap(void* view, uint32_t) {
    if (view != nullptr) UnmapViewOfFile(view);
}

void platform_mapping_close(NamedMapping* mapping) {
    if (mapping == nullptr) return;
    CloseHandle(mapping->handle);
    delete mapping;
}

// Sections never shrink: the view stays whole for as long as it is mapped.
bool platform_mapping_holds(NamedMapping* mapping, uint64_t) {
    return mapping != nullptr;
}

bool platform_mapping_read(NamedMapping* mapping, const void* view, const MappingPiece* pieces, int count) {
    if (mapping == nullptr || view == nullptr) return false;
    for (int i = 0; i < count; ++i)
        std::memcpy(pieces[i].out, static_cast<const unsigned char*>(view) + pieces[i].offset,
                    pieces[i].size);
    return true;
}

void platform_mapping_remove_own_name(const std::u16string&, NamedMapping*) {}

void platform_mapping_remove_name(const std::u16string&) {}

// ---- Named mutex ----------------------------------------------------------------------------

NamedMutex* platform_mutex_create_or_open(const std::u16string& name) {
    if (name.empty()) return nullptr;  // an empty name would make an unnamed mutex
    HANDLE h = CreateMutexW(nullptr, FALSE, wide(name));
    if (h == nullptr) return nullptr;
    return new NamedMutex{h};
}

NamedMutex* platform_mutex_create_new(const std::u16string& name) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HANDLE h = CreateMutexW(nullptr, FALSE, wide(name));
    if (h == nullptr) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    return new NamedMutex{h};
}

bool platform_mutex_intact(NamedMutex* mutex) {
    return mutex != nullptr;
}

void platform_mutex_remove_own_name(const std::u16string&, NamedMutex*) {}

// A name held by an object of another kind (a mapping where a mutex is asked for) is refused
// with ERROR_INVALID_HANDLE: one namespace holds both.
bool platform_error_is_name_taken(int error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_INVALID_HANDLE;
}

LockResult platform_mutex_lock(NamedMutex* mutex, uint32_t timeout_ms) {
    if (mutex == nullptr) return LockResult::failed;
    switch (WaitForSingleObject(mutex->handle, timeout_ms)) {
        case WAIT_OBJECT_0:
            return LockResult::acquired;
        case WAIT_ABANDONED:
            // The wait made us the owner, and the mutex works normally again after our release.
            return LockResult::abandoned;
        case WAIT_TIMEOUT:
            return LockResult::timed_out;
        default:
            return LockResult::failed;
    }
}

void platform_mutex_unlock(NamedMutex* mutex) {
    if (mutex != nullptr) ReleaseMutex(mutex->handle);
}

void platform_mutex_close(NamedMutex* mutex) {
    if (mutex == nullptr) return;
    CloseHandle(mutex->handle);
    delete mutex;
}

void platform_mutex_remove_name(const std::u16string&) {}

// ---- Processes --------------------------------------------------------------------------------

uint32_t platform_process_id() {
    return GetCurrentProcessId();
}

ProcessWatch* platform_process_watch(uint32_t pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return nullptr;
    return new ProcessWatch{h};
}

bool platform_process_ended(ProcessWatch* watch) {
    if (watch == nullptr) return false;
    const int pumped = watch->pumped;
    watch->pumped = -1;
    if (pumped >= 0) return pumped == 1;
    return WaitForSingleObject(watch->handle, 0) == WAIT_OBJECT_0;
}

void platform_process_watch_close(ProcessWatch* watch) {
    if (watch == nullptr) return;
    CloseHandle(watch->handle);
    delete watch;
}

// ---- Time and the thread's messages -----------------------------------------------------------

uint32_t platform_tick_ms() {
    if (auto replacement = injected_tick.load(std::memory_order_acquire)) return replacement();
    return GetTickCount();
}

void platform_sleep_ms(uint32_t ms) {
    if (auto replacement = injected_sleep.load(std::memory_order_acquire)) return replacement(ms);
    Sleep(ms);
}

void platform_set_clock(uint32_t (*tick)(), void (*sleep_ms)(uint32_t)) {
    injected_tick.store(tick, std::memory_order_release);
    injected_sleep.store(sleep_ms, std::memory_order_release);
}

void platform_pump_messages(ProcessWatch* owner) {
    // Under Wine every PeekMessageW, also one that finds the queue empty, is a round trip through
    // the server, and so is every wait. One wait tells both whether anything is in the queue
    // (MWMO_INPUTAVAILABLE: also what an earlier look saw already) and whether the owner has
    // ended; the peeks follow only when there may be messages.
    HANDLE handles[1] = {nullptr};
    DWORD count = 0;
    if (owner != nullptr) handles[count++] = owner->handle;
    const DWORD seen = MsgWaitForMultipleObjectsEx(count, handles, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (owner != nullptr) {
        // With the process ended the wait says nothing about the queue; a failed wait nothing at all.
        owner->pumped = seen == WAIT_OBJECT_0 ? 1 : seen == WAIT_FAILED ? -1 : 0;
    }
    if (seen == WAIT_TIMEOUT) return;
    MSG msg;
    // WM_QUIT is dispatched like any other message: the host decides by itself when to stop.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

uintptr_t platform_desktop_window() {
    return reinterpret_cast<uintptr_t>(GetDesktopWindow());
}

int platform_run_on_large_stack(int (*fn)(void*), void* arg, uint32_t stack_bytes) {
    bool converted = false;
    void* caller = nullptr;
    if (IsThreadAFiber()) {
        caller = current_fiber();
    } else {
        caller = ConvertThreadToFiber(nullptr);
        if (caller == nullptr) return fn(arg);
        converted = true;
    }
    FiberCall call{fn, arg, 0, caller};
    // Commit the default, reserve the whole stack.
    void* fiber = CreateFiberEx(0, stack_bytes, FIBER_FLAG_FLOAT_SWITCH, fiber_main, &call);
    if (fiber == nullptr) {
        if (converted) ConvertFiberToThread();
        return fn(arg);
    }
    SwitchToFiber(fiber);
    DeleteFiber(fiber);
    if (converted) ConvertFiberToThread();
    return call.result;
}

// ---- Shared views and stop signals --------------------------------------------------------------

// A section's size is fixed at its creation: nobody can shrink a mapped view.
bool platform_guard_view(void*, uint32_t) {
    return true;
}

bool platform_mutex_guard(NamedMutex*) {
    return true;
}

bool platform_guarded_view_lost() {
    return false;
}

// A GUI program: no standard streams to settle, and no signals.
void platform_settle_standard_streams() {}

// The host has no console; its stop requests come through the block.
bool platform_catch_stop_signals() {
    return true;
}

int platform_stop_signal() {
    return 0;
}

void platform_reclaim_signal_handlers() {}

// ---- Files ----------------------------------------------------------------------------------------

bool platform_reparse_tag_redirects(uint32_t tag) {
    // The name-surrogate bit (IsReparseTagNameSurrogate): the entry stands for another name.
    return (tag & 0x20000000u) != 0;
}

namespace {

// A file on disk, not a folder or a device; a reparse point is looked at by the caller.
bool plain_file(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The reparse point itself is opened, never what it points to, and only a plain file on disk is
// kept: a link planted under the host's file name would otherwise send the writes to its target
// (or create that target). Other reparse points (a synced folder's placeholders, deduplicated
// files) are the file itself, with data that a filter supplies: such a file is opened again
// through its filter and kept only when that open reached the very same file. Nothing is
// truncated before the file is known to be one.
HANDLE open_regular_for_writing(const char* name, DWORD access, DWORD share) {
    const std::u16string wide_name = utf8_to_utf16(name);
    HANDLE h = CreateFileW(wide(wide_name), access, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!plain_file(h, info)) {
        CloseHandle(h);
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return h;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool known = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0;
    CloseHandle(h);  // the log allows no second handle, not even our own
    if (!known || platform_reparse_tag_redirects(tag.ReparseTag)) return nullptr;
    HANDLE again =
        CreateFileW(wide(wide_name), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (again == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION now{};
    if (!plain_file(again, now) || !same_file(info, now)) {
        CloseHandle(again);
        return nullptr;
    }
    return again;
}

std::FILE* file_from_handle(HANDLE h, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd == -1) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) _close(fd);  // closes the handle too
    return file;
}

}  // namespace

std::FILE* platform_open_exclusive_log(const char* name) {
    // Shared for reading only, so that the client library can read the page's reasons while the
    // host runs; a second host in the same folder, which wants to write, runs without a log.
    HANDLE h = open_regular_for_writing(name, FILE_APPEND_DATA, FILE_SHARE_READ);
    if (h == nullptr) return nullptr;
    // Text mode: line feeds become CR LF.
    return file_from_handle(h, _O_APPEND | _O_TEXT, "a");
}

std::FILE* platform_open_result_file(const char* name, bool binary) {
    HANDLE h = open_regular_for_writing(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (h == nullptr) return nullptr;
    if (!SetEndOfFile(h)) {
        CloseHandle(h);
        return nullptr;
    }
    return binary ? file_from_handle(h, _O_BINARY, "wb") : file_from_handle(h, _O_TEXT, "w");
}

// ---- Child processes (client library, tests and tools; never used by the host) ---------------

std::vector<std::u16string> platform_environment() {
    std::vector<std::u16string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
        entries.emplace_back(reinterpret_cast<const char16_t*>(entry));
    FreeEnvironmentStringsW(block);
    return entries;
}

ChildProcess* platform_spawn(const std::u16string& program, const std::vector<std::u16string>& args,
                             const std::u16string& working_folder,
                             const std::vector<std::u16string>* environment) {
    // Argument 0 is split by its own rule (up to the closing quote, no escapes); a path holds no
    // quote, so plain quotes are enough.
    std::u16string line = u"\"" + program + u"\"";
    for (const std::u16string& arg : args) {
        line += u' ';
        append_quoted(line, arg);
    }
    // One block of zero-terminated entries and a final zero; an empty block still needs two.
    std::u16string block;
    if (environment != nullptr) {
        for (const std::u16string& entry : *environment) {
            block += entry;
            block += u'\0';
        }
        if (block.empty()) block += u'\0';
        block += u'\0';
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(wide(program), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, environment != nullptr ? block.data() : nullptr,
                        working_folder.empty() ? nullptr : wide(working_folder), &startup, &info)) {
        return nullptr;  // GetLastError stays for platform_last_error
    }
    CloseHandle(info.hThread);
    return new ChildProcess{info.hProcess, info.dwProcessId};
}

uint32_t platform_child_pid(ChildProcess* child) {
    return child ? child->pid : 0;
}

bool platform_child_wait(ChildProcess* child, uint32_t timeout_ms, int* exit_code) {
    if (child == nullptr || WaitForSingleObject(child->process, timeout_ms) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(child->process, &code)) return false;
    if (exit_code != nullptr) *exit_code = static_cast<int>(code);
    return true;
}

void platform_child_kill(ChildProcess* child) {
    if (child != nullptr) TerminateProcess(child->process, 1);
}

void platform_child_close(ChildProcess* child) {
    if (child == nullptr) return;
    CloseHandle(child->process);
    delete child;
}

bool platform_post_quit_to_process(uint32_t pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool posted = false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    const DWORD owner_end = offsetof(THREADENTRY32, th32OwnerProcessID) + sizeof(entry.th32OwnerProcessID);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The record may be shorter than ours; only one that holds the owner counts.
        if (entry.dwSize >= owner_end && entry.th32OwnerProcessID == pid) {
            if (PostThreadMessageW(entry.th32ThreadID, WM_QUIT, 0, 0)) posted = true;
        }
        entry.dwSize = sizeof(entry);
    }
    CloseHandle(snapshot);
    return posted;
}

// ---- Client library helpers --------------------------------------------------------------------

int platform_last_error() {
    return static_cast<int>(GetLastError());
}

std::u16string platform_current_folder() {
    wchar_t buffer[TV_PATH_UNITS];
    const DWORD n = GetCurrentDirectoryW(TV_PATH_UNITS, buffer);
    if (n == 0 || n >= TV_PATH_UNITS) return {};
    std::u16string folder = from_wide(buffer, n);
    // A drive's root keeps its separator ("C:\"); no other folder has one at the end.
    if (folder.size() > 3 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    return folder;
}

bool platform_path_is_absolute(const std::u16string& path) {
    const auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;  // \\server\share
    return path.size() >= 3 && path[1] == u':' && separator(path[2]);
}

namespace {

bool remove_folder_contents(const std::u16string& folder, uint32_t& entries) {
    WIN32_FIND_DATAW found{};
    const std::u16string pattern = folder + u"\\*";
    HANDLE search = FindFirstFileW(wide(pattern), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    DWORD error = 0;
    do {
        const std::u16string name = from_wide(found.cFileName, wcslen(found.cFileName));
        if (name == u"." || name == u"..") continue;
        const std::u16string path = folder + u"\\" + name;
        const DWORD attributes = found.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            SetFileAttributesW(wide(path), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        }
        bool removed;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or folder link is removed as the link, never entered.
            const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            removed = (link || remove_folder_contents(path, entries)) && RemoveDirectoryW(wide(path));
        } else {
            removed = DeleteFileW(wide(path));
        }
        if (removed) ++entries;
        if (!removed && ok) {
            ok = false;
            error = GetLastError();
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (!ok) SetLastError(error);
    return ok;
}

}  // namespace

bool platform_remove_tree(const std::u16string& path, uint32_t& entries) {
    entries = 0;
    const DWORD attributes = GetFileAttributesW(wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(wide(path)) != 0;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !remove_folder_contents(path, entries)) return false;
    return RemoveDirectoryW(wide(path)) != 0;
}

// ---- Cache folder locks ---------------------------------------------------------------------------

struct FolderLock {
    HANDLE handle;
};

FolderLockResult platform_folder_lock(const std::u16string& folder, FolderLock*& lock) {
    lock = nullptr;
    const std::u16string path = folder + u".lock";
    // No sharing at all: every other open fails with a sharing violation while this handle
    // lives, and the handle goes with the process. DELETE lets a remover take the file with it.
    HANDLE handle = CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A file that a remover has just given up is pending deletion: in use, as far as a
        // starting host can tell.
        return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? FolderLockResult::held
                                                                                : FolderLockResult::failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FolderLockResult::failed;
    }
    lock = new FolderLock{handle};
    return FolderLockResult::taken;
}

void platform_folder_lock_release(FolderLock* lock, bool remove_file) {
    if (lock == nullptr) return;
    if (remove_file) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(lock->handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(lock->handle);
    delete lock;
}

bool platform_cache_parent(std::u16string& parent) {
    wchar_t buffer[TV_PATH_UNITS];
    const DWORD n = GetTempPathW(TV_PATH_UNITS, buffer);
    if (n == 0 || n >= TV_PATH_UNITS) return false;
    parent = from_wide(buffer, n);
    // Without its separator, like the Linux folder, so that both join names alike.
    if (parent.size() > 3 && (parent.back() == u'\\' || parent.back() == u'/')) parent.pop_back();
    return true;
}

bool platform_unique_private_folder(const std::u16string&, std::u16string&) {
    return false;
}

bool platform_list_folder(const std::u16string& folder, std::vector<std::u16string>& names) {
    names.clear();
    WIN32_FIND_DATAW found{};
    const std::u16string pattern = folder + u"\\*";
    HANDLE search = FindFirstFileW(wide(pattern), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::u16string name = from_wide(found.cFileName, wcslen(found.cFileName));
        if (name != u"." && name != u"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

bool platform_process_exists(uint32_t pid) {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool platform_is_own_folder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}
