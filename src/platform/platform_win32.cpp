// Windows implementation of the OS layer. char16_t and wchar_t are both UTF-16 units of 2 bytes
// here, so strings cross into the API by a cast.
// The status codes come from ntstatus.h alone, not also from windows.h.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
// windows.h first: these depend on its types.
#include <aclapi.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <ntstatus.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/utf.h"

// ntdll's directory query, which this compiler's headers do not declare.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apc_context, PIO_STATUS_BLOCK io, PVOID information,
                                               ULONG length, FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING file_name,
                                               BOOLEAN restart_scan);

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

struct WakeSignal {
    HANDLE event;  // auto-reset: a wait that returns on it takes the signal
};

static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(TV_WAIT_OBJECTS == MAXIMUM_WAIT_OBJECTS);

namespace {

constexpr DWORD TV_PATH_UNITS = 260;
constexpr size_t TV_NAME_UNITS = 255;  // the longest name of one entry that file systems allow

const wchar_t* wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string from_wide(const wchar_t* text, size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// Closes a handle without losing the error that the caller is about to report.
void close_keeping_error(HANDLE handle) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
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

// ---- Entries reached through the folder that holds them ----------------------------------------
//
// Under Wine a Unix symbolic link looks like the file or folder it points to: opening, renaming
// or deleting it by any Windows call reaches the target, and a dangling one cannot be opened
// (the open says "no such file", where a missing name is "name not found") and its name cannot
// be made. So every entry the cache code makes, uses or removes is opened relative to a handle
// of its folder, and kept only when the name the opened object really has (its final path) is
// that folder's own final path and the entry's name: an object reached through a link has the
// target's name. Reparse points are opened themselves, never followed. Where the file system
// cannot tell final paths, the names it gives itself (paths from the volume's root) are
// compared instead; where it tells neither, the entry's own reparse information and its
// folder's listing of it decide (a Unix link to a folder under Wine shows as a reparse point
// only in the listing).

struct OpenedEntry {
    HANDLE handle = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
};

// The folder and the last name of `path` (separators `\` or `/`; trailing ones ignored).
bool split_path(const std::u16string& path, std::u16string& folder, std::u16string& name) {
    std::u16string whole = path;
    while (whole.size() > 3 && (whole.back() == u'\\' || whole.back() == u'/')) whole.pop_back();
    const size_t separator = whole.find_last_of(u"\\/");
    if (separator == std::u16string::npos || separator + 1 >= whole.size()) return false;
    name = whole.substr(separator + 1);
    folder = whole.substr(0, separator);
    // A drive's root keeps its separator: "C:" alone is the drive's current folder.
    if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
    return true;
}

// A folder by its path, as it is (its own path may pass through links: only the entries in it
// are looked at), for listing and for opening entries relative to it.
HANDLE open_folder(const std::u16string& path) {
    HANDLE h = CreateFileW(wide(path), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

OpenedEntry open_entry(HANDLE folder, const std::u16string& name, ACCESS_MASK access, ULONG share,
                       ULONG disposition, ULONG options, PSECURITY_DESCRIPTOR descriptor = nullptr) {
    OpenedEntry entry;
    if (name.size() > 32767) {
        entry.status = STATUS_OBJECT_NAME_INVALID;
        return entry;
    }
    UNICODE_STRING object_name{};
    object_name.Buffer = const_cast<wchar_t*>(wide(name));
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = folder;
    attributes.ObjectName = &object_name;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    attributes.SecurityDescriptor = descriptor;  // of what a create makes
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    entry.status = NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                share, disposition,
                                options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(entry.status)) entry.handle = h;
    return entry;
}

bool name_not_found(NTSTATUS status) {
    return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND;
}

// What an open by a name that leads nowhere gives under Wine: a dangling Unix link.
bool dangling_link(NTSTATUS status) {
    return status == STATUS_NO_SUCH_FILE;
}

void set_error_of(NTSTATUS status) {
    SetLastError(RtlNtStatusToDosError(status));
}

std::atomic<NameQueryFailure> failing_name_queries{NameQueryFailure::none};

std::u16string final_path(HANDLE h) {
    if (failing_name_queries.load(std::memory_order_relaxed) != NameQueryFailure::none) {
        SetLastError(ERROR_INVALID_FUNCTION);  // what a file system without the query answers
        return {};
    }
    std::u16string path(TV_PATH_UNITS, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(h, reinterpret_cast<wchar_t*>(path.data()),
                                                  static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.assign(n + 1, u'\0');
    }
    return {};
}

// The file system's own name of the opened object: its path from the volume's root, without
// the volume. Answered by the file system itself, also where the final path is not told (that
// also needs the volume's name, which some volumes cannot give). Empty when it cannot be told.
std::u16string file_system_name(HANDLE h) {
    if (failing_name_queries.load(std::memory_order_relaxed) == NameQueryFailure::every_name) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return {};
    }
    constexpr size_t TV_NAME_INFO_UNITS = 32768;
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + TV_NAME_INFO_UNITS * sizeof(wchar_t));
    if (!GetFileInformationByHandleEx(h, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size())))
        return {};
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    return from_wide(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

bool same_text_ignoring_case(const std::u16string& a, const std::u16string& b) {
    return CompareStringOrdinal(wide(a), static_cast<int>(a.size()), wide(b), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// A folder's own name with a separator at its end: what the same kind of name of each of its
// entries starts with. By its final path, or else by the file system's own name of it; empty
// when neither can be told.
struct EntryPrefix {
    std::u16string text;
    bool final_path = true;  // which kind of name: the final path, or the file system's own
};

EntryPrefix entry_prefix(const std::u16string& folder_name, bool final_path) {
    if (folder_name.empty()) return {{}, final_path};
    return {folder_name.back() == u'\\' ? folder_name : folder_name + u'\\', final_path};
}

EntryPrefix entry_prefix_of(HANDLE folder) {
    const std::u16string final = final_path(folder);
    return final.empty() ? entry_prefix(file_system_name(folder), false) : entry_prefix(final, true);
}

// Windows' own codes (ERROR_STOPPED_ON_SYMLINK, ERROR_DIRECTORY_NOT_SUPPORTED), which this
// compiler's headers lack: the name led to another object; a folder where a file must be.
constexpr DWORD TV_ERROR_REACHED_THROUGH_LINK = 681;
constexpr DWORD TV_ERROR_FOLDER_NOT_FILE = 336;

bool attributes_of(HANDLE h, DWORD& attributes) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
    attributes = basic.FileAttributes;
    return true;
}

// A reparse point that stands for another name (a link, a junction): never entered.
bool redirects(HANDLE h, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
           platform_reparse_tag_redirects(tag.ReparseTag);
}

// Whether `folder`'s listing shows `name` as that entry itself, not as a reparse point that
// stands for another name. The listing gives a reparse point's tag; Wine lists its Unix links
// as reparse points without one. A handle of its own does the asking: a folder handle keeps the
// first name pattern it was asked with.
bool listed_as_itself(HANDLE folder, const std::u16string& name) {
    // The pattern is the name itself: one with a wildcard's character in it is no file's name.
    if (name.empty() || name.size() > TV_NAME_UNITS || name.find_first_of(u"*?<>\"") != std::u16string::npos)
        return false;
    const OpenedEntry listing =
        open_entry(folder, u"", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN, FILE_DIRECTORY_FILE);
    if (listing.handle == nullptr) return false;
    UNICODE_STRING pattern{};
    pattern.Buffer = const_cast<wchar_t*>(wide(name));
    pattern.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    pattern.MaximumLength = pattern.Length;
    alignas(8) unsigned char buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + TV_NAME_UNITS * sizeof(wchar_t)];
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtQueryDirectoryFile(listing.handle, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                             FileIdBothDirectoryInformation, TRUE, &pattern, TRUE);
    CloseHandle(listing.handle);
    if (!NT_SUCCESS(status)) return false;
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
    const std::u16string listed = from_wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    if (!same_text_ignoring_case(listed, name)) return false;
    if ((entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    // A listed reparse point carries its tag where extended attributes' size would be.
    return entry->EaSize != 0 && !platform_reparse_tag_redirects(entry->EaSize);
}

// Whether `entry`, opened relative to `folder` (whose entry_prefix is `prefix`) as `name`, is
// that entry itself; `actual` gets the entry's name of the prefix's kind (empty when it cannot
// be told). Where the file system tells no name, the entry's own reparse information and the
// folder's listing decide: a query that is not answered never makes every entry count as a
// link. (Only a name shows a Unix link to a file under Wine, which tells names everywhere.)
bool is_the_entry(HANDLE folder, const EntryPrefix& prefix, HANDLE entry, const std::u16string& name,
                  std::u16string& actual) {
    actual.clear();
    if (!prefix.text.empty()) {
        actual = prefix.final_path ? final_path(entry) : file_system_name(entry);
        if (!actual.empty()) return same_text_ignoring_case(actual, prefix.text + name);
    }
    DWORD attributes = 0;
    return attributes_of(entry, attributes) && !redirects(entry, attributes) &&
           listed_as_itself(folder, name);
}

bool is_the_entry(HANDLE folder, HANDLE entry, const std::u16string& name) {
    std::u16string actual;
    return is_the_entry(folder, entry_prefix_of(folder), entry, name, actual);
}

// A real folder (or, with `file`, a regular file) by the name `name` in `folder`, opened with
// `access` and shared as asked; null, with the OS error, when it is missing, another kind of
// object, or reached through a link.
// `status`, when given, gets the open's own status (sharing violation, deletion pending, ...).
HANDLE open_own(HANDLE folder, const std::u16string& name, bool file, ACCESS_MASK access, ULONG share,
                NTSTATUS* status = nullptr) {
    const OpenedEntry entry = open_entry(folder, name, access | FILE_READ_ATTRIBUTES, share, FILE_OPEN,
                                         file ? FILE_NON_DIRECTORY_FILE : FILE_DIRECTORY_FILE);
    if (status != nullptr) *status = entry.status;
    if (entry.handle == nullptr) {
        set_error_of(entry.status);
        return nullptr;
    }
    DWORD attributes = 0;
    if (!is_the_entry(folder, entry.handle, name)) {
        CloseHandle(entry.handle);
        SetLastError(TV_ERROR_REACHED_THROUGH_LINK);
        return nullptr;
    }
    if (!attributes_of(entry.handle, attributes) || redirects(entry.handle, attributes) ||
        (file && GetFileType(entry.handle) != FILE_TYPE_DISK)) {
        CloseHandle(entry.handle);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return entry.handle;
}

// The same by full path.
HANDLE open_own(const std::u16string& path, bool file, ACCESS_MASK access, ULONG share) {
    std::u16string folder_path, name;
    if (!split_path(path, folder_path, name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HANDLE folder = open_folder(folder_path);
    if (folder == nullptr) return nullptr;
    HANDLE h = open_own(folder, name, file, access, share);
    close_keeping_error(folder);
    return h;
}

// Makes the folder `name` in `folder`, or finds the real folder already there.
bool make_own_folder(HANDLE folder, const std::u16string& name, bool must_be_new) {
    // Made only where nothing has the name: a dangling link there (which Windows code cannot
    // see under Wine) makes the creation fail instead of making its target.
    const OpenedEntry made =
        open_entry(folder, name, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_CREATE, FILE_DIRECTORY_FILE);
    if (made.handle != nullptr) {
        const bool real = is_the_entry(folder, made.handle, name);
        CloseHandle(made.handle);
        if (!real) SetLastError(TV_ERROR_REACHED_THROUGH_LINK);
        return real;
    }
    if (made.status != STATUS_OBJECT_NAME_COLLISION || must_be_new) {
        set_error_of(made.status);
        return false;
    }
    HANDLE existing = open_own(folder, name, false, FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (existing == nullptr) return false;
    CloseHandle(existing);
    return true;
}

bool temp_folder(std::u16string& folder) {
    wchar_t buffer[TV_PATH_UNITS];
    const DWORD n = GetTempPathW(TV_PATH_UNITS, buffer);
    // Too small a buffer gives the size it would need, which is never below 260 here.
    if (n == 0 || n >= TV_PATH_UNITS) {
        if (n != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    folder = from_wide(buffer, n);
    return true;
}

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

// The temporary folder is the user's own: nobody else can put anything by the name there, so
// what this look finds is what the runtime finds when it makes a missing folder or uses the one
// there. The runtime cannot make its folder through a dangling Unix link (the name exists, and
// making a folder does not follow it), but the name is refused all the same.
bool platform_private_cache_folder(const std::u16string& name, std::u16string& path) {
    std::u16string temp;
    if (!temp_folder(temp)) return false;
    HANDLE folder = open_folder(temp);
    if (folder == nullptr) return false;
    NTSTATUS status = STATUS_SUCCESS;
    HANDLE existing = open_own(folder, name, false, FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &status);
    bool usable = existing != nullptr || name_not_found(status);
    if (existing != nullptr) CloseHandle(existing);
    if (dangling_link(status)) {
        usable = false;
        SetLastError(TV_ERROR_REACHED_THROUGH_LINK);
    }
    close_keeping_error(folder);
    if (!usable) return false;
    path = temp + name;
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

NamedMapping* platform_mapping_create(const std::u16string& name, uint32_t size, bool* created) {
    if (created != nullptr) *created = false;
    if (name.empty()) return nullptr;  // an empty name would make an unnamed block
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, wide(name));
    if (h == nullptr) return nullptr;
    if (created != nullptr) *created = GetLastError() != ERROR_ALREADY_EXISTS;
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

bool platform_guard_install() {
    return true;
}

// Sections never shrink: the view stays whole for as long as it is mapped.
bool platform_mapping_access(NamedMapping* mapping, void* view, uint32_t size, void (*body)(void*),
                             void* context) {
    if (mapping == nullptr || view == nullptr || size == 0) return false;
    body(context);
    return true;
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

NamedMutex* platform_mutex_create_or_open(const std::u16string& name, bool* created) {
    if (created != nullptr) *created = false;
    if (name.empty()) return nullptr;  // an empty name would make an unnamed mutex
    HANDLE h = CreateMutexW(nullptr, FALSE, wide(name));
    if (h == nullptr) return nullptr;
    if (created != nullptr) *created = GetLastError() != ERROR_ALREADY_EXISTS;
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

void platform_mutex_remove_own_name(const std::u16string&, NamedMutex*) {}

// A name held by an object of another kind (a mapping where a mutex is asked for) is refused
// with ERROR_INVALID_HANDLE: one namespace holds both.
bool platform_error_is_name_taken(int error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_INVALID_HANDLE;
}

LockResult platform_mutex_lock(NamedMutex* mutex, uint32_t timeout_ms, const std::atomic<bool>* stop,
                               WakeSignal* wake) {
    if (mutex == nullptr) return LockResult::failed;
    // One wait on the mutex and the wake-up together: under Wine one round trip through the
    // server, as a wait on the mutex alone. Without a wake-up, slices, between which the stop is
    // looked at.
    const HANDLE handles[2] = {mutex->handle, wake != nullptr ? wake->event : nullptr};
    const DWORD count = stop != nullptr && wake != nullptr ? 2 : 1;
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) return LockResult::interrupted;
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD slice =
            stop != nullptr && wake == nullptr && left > TV_LOCK_SLICE_MS ? TV_LOCK_SLICE_MS : left;
        const DWORD r = count == 1 ? WaitForSingleObject(mutex->handle, slice)
                                   : WaitForMultipleObjects(count, handles, FALSE, slice);
        switch (r) {
            case WAIT_OBJECT_0:
                return LockResult::acquired;
            case WAIT_ABANDONED_0:
                // The wait made us the owner, and the mutex works normally again after our release.
                return LockResult::abandoned;
            case WAIT_OBJECT_0 + 1:  // the wake-up: the stop is looked at again
                break;
            case WAIT_TIMEOUT:
                if (slice == left) return LockResult::timed_out;
                break;
            default:
                return LockResult::failed;
        }
    }
}

void platform_mutex_interrupt(NamedMutex*) {}

bool platform_mutex_unlock(NamedMutex* mutex) {
    return mutex != nullptr && ReleaseMutex(mutex->handle) != 0;
}

bool platform_error_is_not_owner(int error) {
    return error == ERROR_NOT_OWNER;
}

void platform_mutex_close(NamedMutex* mutex) {
    if (mutex == nullptr) return;
    CloseHandle(mutex->handle);
    delete mutex;
}

void platform_mutex_remove_name(const std::u16string&) {}

// ---- Names that outlive their holders --------------------------------------------------------

// Windows objects end with their last handle: a name that leads to an object is always held.
struct NameClaim {
    int unused;
};

ClaimResult platform_name_claim(const std::u16string& name, bool mutex, NameClaim*& claim) {
    claim = nullptr;
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return ClaimResult::failed;
    }
    HANDLE h = mutex ? OpenMutexW(SYNCHRONIZE, FALSE, wide(name))
                     : OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name));
    if (h != nullptr) {
        CloseHandle(h);
        return ClaimResult::held;
    }
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
            return ClaimResult::absent;
        case ERROR_INVALID_HANDLE:  // an object of the other kind: held all the same
            return ClaimResult::held;
        case ERROR_ACCESS_DENIED:
            return ClaimResult::not_ours;
        default:
            return ClaimResult::failed;
    }
}

uint64_t platform_name_claim_age_ms(NameClaim*) {
    return 0;
}

bool platform_name_claim_read(NameClaim*, uint32_t, void*, uint32_t) {
    return false;
}

bool platform_name_claim_remove(NameClaim*) {
    return false;
}

void platform_name_claim_release(NameClaim* claim) {
    delete claim;
}

bool platform_list_named_objects(std::vector<std::u16string>& names) {
    names.clear();
    return true;
}

// ---- Processes --------------------------------------------------------------------------------

uint32_t platform_process_id() {
    return GetCurrentProcessId();
}

bool platform_random_bytes(void* out, size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ULONG piece = size > 0x10000 ? 0x10000 : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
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

void platform_release_stop_signals() {}

void platform_reclaim_signal_handlers() {}

// ---- Files ----------------------------------------------------------------------------------------

void platform_fail_name_queries(NameQueryFailure failure) {
    failing_name_queries.store(failure, std::memory_order_relaxed);
}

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
    // No sharing at all: while this host holds it, no other process opens it, for reading or
    // writing. A second host in the same folder runs without a log, and the client library
    // reads it only once its host has ended.
    HANDLE h = open_regular_for_writing(name, FILE_APPEND_DATA, 0);
    if (h == nullptr) return nullptr;
    // Text mode: line feeds become CR LF.
    return file_from_handle(h, _O_APPEND | _O_TEXT, "a");
}

std::FILE* platform_open_log_to_read(const std::u16string& path, uint64_t offset, LogHold& hold,
                                     uint64_t& size) {
    hold = LogHold::failed;
    size = 0;
    // A host opens its log with no sharing: this open fails while one holds it, and while this
    // handle is open no host gets it.
    HANDLE h = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) hold = LogHold::free;
        if (error == ERROR_SHARING_VIOLATION) hold = LogHold::held;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!plain_file(h, info)) {
        CloseHandle(h);
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Only a name that the host itself would have opened as its log.
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
            platform_reparse_tag_redirects(tag.ReparseTag)) {
            CloseHandle(h);
            return nullptr;
        }
    }
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset < size ? offset : size);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = file_from_handle(h, _O_RDONLY | _O_BINARY, "rb");
    if (file != nullptr) hold = LogHold::free;
    return file;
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

std::u16string platform_command_line(const std::u16string& program, const std::vector<std::u16string>& args) {
    // Argument 0 is split by its own rule (up to the closing quote, no escapes); a path holds no
    // quote, so plain quotes are enough.
    std::u16string line = u"\"" + program + u"\"";
    for (const std::u16string& arg : args) {
        line += u' ';
        append_quoted(line, arg);
    }
    return line;
}

ChildProcess* platform_spawn(const std::u16string& program, const std::vector<std::u16string>& args,
                             const std::u16string& working_folder,
                             const std::vector<std::u16string>* environment) {
    std::u16string line = platform_command_line(program, args);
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

bool platform_child_waitable(ChildProcess* child) {
    return child != nullptr;
}

WakeSignal* platform_wake_create() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return nullptr;
    return new WakeSignal{event};
}

void platform_wake_signal(WakeSignal* wake) {
    if (wake != nullptr) SetEvent(wake->event);
}

void platform_wake_close(WakeSignal* wake) {
    if (wake == nullptr) return;
    CloseHandle(wake->event);
    delete wake;
}

bool platform_wait_any(ChildProcess* const* children, size_t count, WakeSignal* wake, uint32_t timeout_ms) {
    HANDLE handles[TV_WAIT_OBJECTS];
    DWORD n = 0;
    if (wake != nullptr) handles[n++] = wake->event;
    for (size_t i = 0; i < count && n < TV_WAIT_OBJECTS; ++i) {
        if (children[i] != nullptr) handles[n++] = children[i]->process;
    }
    if (n == 0) {
        Sleep(timeout_ms);
        return false;
    }
    const DWORD r = WaitForMultipleObjects(n, handles, FALSE, timeout_ms);
    if (r == WAIT_TIMEOUT) return false;
    if (r == WAIT_FAILED) Sleep(timeout_ms);  // no spinning on a wait that cannot work
    return true;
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

constexpr ACCESS_MASK TV_REMOVE_ACCESS = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr ULONG TV_SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool list_entries(HANDLE folder, std::vector<std::u16string>& names) {
    alignas(8) unsigned char buffer[16 * 1024];
    FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, next, buffer, sizeof buffer)) {
        next = FileIdBothDirectoryInfo;
        size_t offset = 0;
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            const std::u16string name = from_wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != u"." && name != u"..") names.push_back(name);
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// Marks the opened entry for deletion; a read-only file loses that attribute first.
bool delete_by_handle(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) return true;
    DWORD attributes = 0;
    if (!attributes_of(h, attributes) || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) &&
           SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// The classes of FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION (one layout), which this
// compiler's FILE_INFORMATION_CLASS does not name. Through NtSetInformationFile, since
// SetFileInformationByHandle takes the new name for a path of the current folder.
constexpr FILE_INFORMATION_CLASS TV_FILE_RENAME_INFORMATION = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr FILE_INFORMATION_CLASS TV_FILE_LINK_INFORMATION = static_cast<FILE_INFORMATION_CLASS>(11);

// Gives the opened file `h` the new name `name` in the folder `folder` (the old name goes with
// TV_FILE_RENAME_INFORMATION, stays with TV_FILE_LINK_INFORMATION); an existing name stays.
NTSTATUS name_again(HANDLE h, HANDLE folder, const std::u16string& name, FILE_INFORMATION_CLASS how) {
    std::vector<unsigned char> buffer(sizeof(FILE_LINK_INFORMATION) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_LINK_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()), how);
}

// Where a removal puts what it cannot delete now: a folder made on the first need in `parent`.
struct Aside {
    HANDLE parent = nullptr;
    const std::u16string* name = nullptr;
    HANDLE folder = nullptr;
    uint32_t next = 0;  // the name of the next entry moved in
    bool failed = false;
};

bool set_aside(Aside* aside, HANDLE h);

bool remove_opened(HANDLE folder, const EntryPrefix& prefix, HANDLE h, const std::u16string& name,
                   uint32_t& entries, Aside* aside = nullptr);

// `prefix`: the folder's entry_prefix.
bool remove_contents(HANDLE folder, const EntryPrefix& prefix, uint32_t& entries, Aside* aside) {
    std::vector<std::u16string> names;
    if (!list_entries(folder, names)) return false;
    bool ok = true;
    DWORD first_error = 0;
    for (const std::u16string& name : names) {
        const OpenedEntry entry =
            open_entry(folder, name, TV_REMOVE_ACCESS | FILE_LIST_DIRECTORY, TV_SHARE_ALL, FILE_OPEN, 0);
        bool removed = false;
        if (entry.handle == nullptr) {
            if (name_not_found(entry.status)) continue;  // gone meanwhile
            set_error_of(entry.status);
        } else {
            removed = remove_opened(folder, prefix, entry.handle, name, entries, aside);
        }
        if (removed) ++entries;
        if (!removed && ok) {
            ok = false;
            first_error = GetLastError();
        }
    }
    if (!ok) SetLastError(first_error);
    return ok;
}

// Removes `h`, the entry `name` of `folder`, and closes it. A link is removed itself; an entry
// reached through a Unix link under Wine is left alone.
bool remove_opened(HANDLE folder, const EntryPrefix& prefix, HANDLE h, const std::u16string& name,
                   uint32_t& entries, Aside* aside) {
    std::u16string actual;
    bool ok = is_the_entry(folder, prefix, h, name, actual);
    DWORD attributes = 0;
    bool is_folder = false;
    if (!ok) {
        SetLastError(TV_ERROR_REACHED_THROUGH_LINK);
    } else if (!attributes_of(h, attributes)) {
        ok = false;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !redirects(h, attributes)) {
        is_folder = true;
        ok = remove_contents(h, entry_prefix(actual, prefix.final_path), entries, aside);
    }
    if (ok) {
        // A file that another process has mapped cannot be deleted, but it can be renamed.
        const bool deleted = delete_by_handle(h);
        ok = deleted || (!is_folder && aside != nullptr && set_aside(aside, h));
    }
    close_keeping_error(h);
    return ok;
}

// Deleted on the last close: what is still there afterwards (a folder whose only entries are
// links that Windows code cannot see under Wine) stayed.
bool gone_after_close(HANDLE folder, const std::u16string& name) {
    const OpenedEntry after = open_entry(folder, name, FILE_READ_ATTRIBUTES, TV_SHARE_ALL, FILE_OPEN, 0);
    if (after.handle == nullptr) return true;
    CloseHandle(after.handle);
    SetLastError(ERROR_DIR_NOT_EMPTY);
    return false;
}

// Moves the opened entry `h` into the aside folder (made now when it is not yet), under a
// number of its own; the OS error of the deletion stays when that cannot be done.
bool set_aside(Aside* aside, HANDLE h) {
    const DWORD refused = GetLastError();
    if (aside->folder == nullptr && !aside->failed) {
        // Its own clean-up cannot take it while this handle lives: it shares no deletion.
        const OpenedEntry made = open_entry(
            aside->parent, *aside->name, FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
            FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, FILE_DIRECTORY_FILE);
        aside->folder = made.handle;
        aside->failed = made.handle == nullptr || !is_the_entry(aside->parent, made.handle, *aside->name);
    }
    if (aside->failed) {
        SetLastError(refused);
        return false;
    }
    const std::u16string entry = utf8_to_utf16(std::to_string(++aside->next));
    if (NT_SUCCESS(name_again(h, aside->folder, entry, TV_FILE_RENAME_INFORMATION))) return true;
    SetLastError(refused);
    return false;
}

}  // namespace

bool platform_remove_tree(const std::u16string& path, uint32_t& entries) {
    entries = 0;
    std::u16string folder_path, name;
    if (!split_path(path, folder_path, name)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    HANDLE folder = open_folder(folder_path);
    if (folder == nullptr) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    const OpenedEntry entry =
        open_entry(folder, name, TV_REMOVE_ACCESS | FILE_LIST_DIRECTORY, TV_SHARE_ALL, FILE_OPEN, 0);
    bool removed = false;
    if (entry.handle == nullptr) {
        removed = name_not_found(entry.status);
        set_error_of(entry.status);
    } else {
        removed = remove_opened(folder, entry_prefix_of(folder), entry.handle, name, entries);
    }
    if (removed) removed = gone_after_close(folder, name);
    close_keeping_error(folder);
    return removed;
}

// ---- Cache folder locks ---------------------------------------------------------------------------

struct FolderLock {
    HANDLE handle;
    bool made;  // this lock made the file
};

FolderLockResult platform_folder_lock(const std::u16string& folder, FolderLock*& lock) {
    lock = nullptr;
    std::u16string parent_path, name;
    if (!split_path(folder + u".lock", parent_path, name)) {
        SetLastError(ERROR_INVALID_NAME);
        return FolderLockResult::failed;
    }
    HANDLE parent = open_folder(parent_path);
    if (parent == nullptr) return FolderLockResult::failed;
    // No sharing at all: every other open fails with a sharing violation while this handle
    // lives, and the handle goes with the process. DELETE lets a remover take the file with it.
    constexpr ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE | DELETE;
    FolderLockResult result = FolderLockResult::failed;
    DWORD error = ERROR_CANT_ACCESS_FILE;
    for (int attempt = 0; attempt < 8; ++attempt) {
        OpenedEntry entry = open_entry(parent, name, access, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
        bool made = false;
        if (name_not_found(entry.status) || entry.status == STATUS_NO_SUCH_FILE) {
            const NTSTATUS missing = entry.status;
            // Made only where nothing has the name, never through a dangling link.
            entry = open_entry(parent, name, access, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
            made = entry.handle != nullptr;
            if (entry.status == STATUS_OBJECT_NAME_COLLISION) {
                // Under Wine a dangling link: it has the name, and opening it finds nothing.
                // Otherwise another host made the file in between: look again.
                if (missing == STATUS_NO_SUCH_FILE) {
                    error = TV_ERROR_REACHED_THROUGH_LINK;
                    break;
                }
                continue;
            }
        }
        if (entry.handle == nullptr) {
            // A file that a remover has just given up is pending deletion: in use, as far as a
            // starting host can tell. A folder by that name can serve no host.
            if (entry.status == STATUS_SHARING_VIOLATION || entry.status == STATUS_DELETE_PENDING) {
                result = FolderLockResult::held;
            }
            error = entry.status == STATUS_FILE_IS_A_DIRECTORY ? TV_ERROR_FOLDER_NOT_FILE
                                                               : RtlNtStatusToDosError(entry.status);
            break;
        }
        DWORD attributes = 0;
        if (!is_the_entry(parent, entry.handle, name)) {
            error = TV_ERROR_REACHED_THROUGH_LINK;
        } else if (!attributes_of(entry.handle, attributes) ||
                   (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
                   GetFileType(entry.handle) != FILE_TYPE_DISK) {
            error = ERROR_INVALID_PARAMETER;
        } else {
            lock = new FolderLock{entry.handle, made};
            result = FolderLockResult::taken;
            break;
        }
        CloseHandle(entry.handle);
        break;
    }
    CloseHandle(parent);
    if (result != FolderLockResult::taken) SetLastError(error);
    return result;
}

void platform_folder_lock_release(FolderLock* lock, bool remove_file) {
    if (lock == nullptr) return;
    // The handle was checked to be the file itself when it was opened: the deletion it marks
    // can never reach a link's target.
    if (remove_file) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(lock->handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(lock->handle);
    delete lock;
}

void platform_folder_lock_abandon(FolderLock* lock) {
    if (lock != nullptr) platform_folder_lock_release(lock, lock->made);
}

bool platform_cache_parent(std::u16string& parent) {
    if (!temp_folder(parent)) return false;
    // Without its separator, like the Linux folder, so that both join names alike.
    if (parent.size() > 3 && (parent.back() == u'\\' || parent.back() == u'/')) parent.pop_back();
    return true;
}

std::vector<std::u16string> platform_one_off_parents() {
    std::u16string parent;
    if (!platform_cache_parent(parent)) return {};
    return {parent};
}

bool platform_make_one_off_folder(const std::u16string& parent, const std::u16string& prefix,
                                  std::u16string& path) {
    HANDLE folder = open_folder(parent);
    if (folder == nullptr) return false;
    // Lower case and digits only: names differ beyond case on Windows.
    static const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t state = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^
                     reinterpret_cast<uintptr_t>(&path);
    bool made = false;
    DWORD error = ERROR_ALREADY_EXISTS;
    std::u16string name;
    for (int attempt = 0; attempt < 64 && !made; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            name += letters[(state >> 33) % 36];
        }
        made = make_own_folder(folder, name, true);
        error = GetLastError();
        if (!made && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    }
    CloseHandle(folder);
    SetLastError(error);
    if (!made) return false;
    path = parent + u"\\" + name;
    return true;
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

namespace {

bool is_own(const std::u16string& path, bool file) {
    HANDLE h = open_own(path, file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == nullptr) return false;
    CloseHandle(h);
    return true;
}

}  // namespace

bool platform_is_own_folder(const std::u16string& path) {
    return is_own(path, false);
}

bool platform_is_own_file(const std::u16string& path) {
    return is_own(path, true);
}

bool platform_make_own_folder(const std::u16string& path) {
    std::u16string parent_path, name;
    if (!split_path(path, parent_path, name)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    HANDLE parent = open_folder(parent_path);
    if (parent == nullptr) return false;
    const bool made = make_own_folder(parent, name, false);
    close_keeping_error(parent);
    return made;
}

// ---- Holds on folders ----------------------------------------------------------------------------

struct FolderHold {
    HANDLE handle;
    std::u16string parent;
    std::u16string name;
};

FolderHoldResult platform_folder_hold(const std::u16string& folder, bool alone, FolderHold*& hold) {
    hold = nullptr;
    std::u16string parent_path, name;
    if (!split_path(folder, parent_path, name)) {
        SetLastError(ERROR_INVALID_NAME);
        return FolderHoldResult::failed;
    }
    // Sharing is checked only for opens that ask for data access: each hold lists the folder.
    // Shared holds refuse everyone the right to delete it; the hold alone is the one that has it,
    // which no shared hold lets it take, and refuses it to everyone else.
    const ACCESS_MASK access = alone ? TV_REMOVE_ACCESS | FILE_LIST_DIRECTORY : FILE_LIST_DIRECTORY;
    HANDLE parent = open_folder(parent_path);
    if (parent == nullptr) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderHoldResult::absent
                                                                              : FolderHoldResult::failed;
    }
    NTSTATUS status = STATUS_SUCCESS;
    HANDLE h = open_own(parent, name, false, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &status);
    const DWORD error = GetLastError();
    CloseHandle(parent);
    if (h == nullptr) {
        SetLastError(error);
        if (status == STATUS_SHARING_VIOLATION) return FolderHoldResult::held;
        // A folder that a removal has marked is going: as good as gone.
        if (name_not_found(status) || status == STATUS_DELETE_PENDING) return FolderHoldResult::absent;
        return FolderHoldResult::failed;
    }
    hold = new FolderHold{h, parent_path, name};
    return FolderHoldResult::taken;
}

void platform_folder_hold_release(FolderHold* hold) {
    if (hold == nullptr) return;
    CloseHandle(hold->handle);
    delete hold;
}

bool platform_remove_held_folder(FolderHold* hold, uint32_t& entries, const std::u16string* aside_name,
                                 bool* set_aside) {
    entries = 0;
    if (set_aside != nullptr) *set_aside = false;
    if (hold == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    HANDLE parent = open_folder(hold->parent);
    bool removed = false;
    Aside aside;
    if (parent == nullptr) {
        CloseHandle(hold->handle);
    } else {
        aside.parent = parent;
        aside.name = aside_name;
        // The hold's own handle is the only one allowed to delete the folder: the removal goes
        // through it, and the folder goes when it closes.
        removed = remove_opened(parent, entry_prefix_of(parent), hold->handle, hold->name, entries,
                                aside_name != nullptr ? &aside : nullptr);
        if (removed) removed = gone_after_close(parent, hold->name);
    }
    const DWORD error = GetLastError();
    if (aside.folder != nullptr) CloseHandle(aside.folder);
    if (set_aside != nullptr) *set_aside = aside.folder != nullptr;
    if (parent != nullptr) CloseHandle(parent);
    delete hold;
    SetLastError(error);
    return removed;
}

// ---- Host folders, made and filled through handles ---------------------------------------------

struct MadeFolder {
    HANDLE handle;
};

namespace {

struct Sid {
    unsigned char bytes[SECURITY_MAX_SID_SIZE];
    PSID get() { return bytes; }
};

bool well_known(WELL_KNOWN_SID_TYPE type, Sid& sid) {
    DWORD size = sizeof sid.bytes;
    return CreateWellKnownSid(type, nullptr, sid.get(), &size) != 0;
}

// This process's user, SYSTEM and the Administrators: the principals that may change what is
// made in a parent of host folders.
struct Trusted {
    unsigned char user_bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    PSID user = nullptr;
    Sid system;
    Sid administrators;

    bool load() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD size = 0;
        const bool got = GetTokenInformation(token, TokenUser, user_bytes, sizeof user_bytes, &size) != 0;
        CloseHandle(token);
        if (!got) return false;
        user = reinterpret_cast<TOKEN_USER*>(user_bytes)->User.Sid;
        return well_known(WinLocalSystemSid, system) &&
               well_known(WinBuiltinAdministratorsSid, administrators);
    }
    bool has(PSID sid) {
        return EqualSid(sid, user) || EqualSid(sid, system.get()) || EqualSid(sid, administrators.get());
    }
};

// What lets another principal take this user's entries away or swap the folder: deleting its
// entries or the folder itself, changing its ACL or owner. Adding entries of one's own (as in a
// sticky folder) takes nothing away.
constexpr ACCESS_MASK TV_SWAPPING_RIGHTS =
    DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

ParentTrust judge_parent(HANDLE folder) {
    Trusted trusted;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!trusted.load()) return ParentTrust::failed;
    const DWORD got =
        GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) {
        SetLastError(got);
        return ParentTrust::failed;
    }
    // No ACL at all lets everyone do everything.
    bool safe = owner != nullptr && trusted.has(owner) && dacl != nullptr;
    for (DWORD i = 0; safe && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            safe = false;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & TV_SWAPPING_RIGHTS) != 0 && !trusted.has(&allowed->SidStart)) safe = false;
    }
    LocalFree(descriptor);
    SetLastError(ERROR_ACCESS_DENIED);
    return safe ? ParentTrust::trusted : ParentTrust::unsafe;
}

// The ACL of a new host folder: this user, SYSTEM and the Administrators alone, passed on to
// everything made inside, none of the parent's.
struct OwnAcl {
    Trusted trusted;
    unsigned char acl_bytes[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
    SECURITY_DESCRIPTOR descriptor;

    bool make() {
        auto* acl = reinterpret_cast<PACL>(acl_bytes);
        constexpr DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        return trusted.load() && InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION) &&
               AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, trusted.user) &&
               AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, trusted.system.get()) &&
               AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                                     trusted.administrators.get()) &&
               InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
               SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

OpenedEntry create_folder(HANDLE folder, const std::u16string& name, ACCESS_MASK access, ULONG share,
                          PSECURITY_DESCRIPTOR descriptor) {
    return open_entry(folder, name, access | FILE_READ_ATTRIBUTES, share, FILE_CREATE, FILE_DIRECTORY_FILE,
                      descriptor);
}

bool copy_into(HANDLE from, HANDLE to) {
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) return true;
        DWORD put = 0;
        if (!WriteFile(to, buffer.data(), got, &put, nullptr) || put != got) return false;
    }
}

bool identity_of(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(h, &info) != 0;
}

}  // namespace

ParentTrust platform_parent_trust(const std::u16string& parent) {
    HANDLE folder = CreateFileW(wide(parent), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ParentTrust::missing
                                                                              : ParentTrust::failed;
    }
    DWORD attributes = 0;
    ParentTrust trust = ParentTrust::failed;
    if (!attributes_of(folder, attributes)) {
        trust = ParentTrust::failed;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastError(ERROR_DIRECTORY);
    } else {
        trust = judge_parent(folder);
    }
    close_keeping_error(folder);
    return trust;
}

HeldFolderMade platform_make_held_folder(const std::u16string& parent, const std::u16string& name,
                                         FolderHold*& hold) {
    hold = nullptr;
    HANDLE folder =
        CreateFileW(wide(parent), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? HeldFolderMade::parent_missing
                                                                              : HeldFolderMade::failed;
    }
    HeldFolderMade result = HeldFolderMade::failed;
    const ParentTrust trust = judge_parent(folder);
    OwnAcl acl;
    if (trust == ParentTrust::unsafe) {
        result = HeldFolderMade::parent_unsafe;
    } else if (trust == ParentTrust::trusted && acl.make()) {
        // Made with the shared hold's own access and sharing: the handle that made it holds it.
        // A dangling Unix link by that name under Wine makes the creation fail too.
        const OpenedEntry made = create_folder(folder, name, FILE_LIST_DIRECTORY,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, &acl.descriptor);
        if (made.handle != nullptr) {
            if (is_the_entry(folder, made.handle, name)) {
                std::u16string parent_path = parent;
                hold = new FolderHold{made.handle, parent_path, name};
                result = HeldFolderMade::made;
            } else {
                CloseHandle(made.handle);
                result = HeldFolderMade::name_taken;
            }
        } else if (made.status == STATUS_OBJECT_NAME_COLLISION) {
            result = HeldFolderMade::name_taken;
        } else {
            set_error_of(made.status);
        }
    }
    close_keeping_error(folder);
    return result;
}

MadeFolder* platform_open_made_folder(FolderHold* hold) {
    if (hold == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), hold->handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return new MadeFolder{copy};
}

MadeFolder* platform_make_subfolder(MadeFolder* folder, const std::u16string& name) {
    // It takes the host folder's own ACL from its parent.
    const OpenedEntry made = create_folder(folder->handle, name, FILE_LIST_DIRECTORY,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr);
    if (made.handle == nullptr) {
        set_error_of(made.status);
        return nullptr;
    }
    return new MadeFolder{made.handle};
}

void platform_made_folder_close(MadeFolder* folder) {
    if (folder == nullptr) return;
    CloseHandle(folder->handle);
    delete folder;
}

PlacedFile platform_place_file(MadeFolder* folder, const std::u16string& name, const std::u16string& source) {
    HANDLE from =
        CreateFileW(wide(source), GENERIC_READ | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (from == INVALID_HANDLE_VALUE) return PlacedFile::failed;
    const NTSTATUS linked = name_again(from, folder->handle, name, TV_FILE_LINK_INFORMATION);
    PlacedFile result = PlacedFile::failed;
    if (NT_SUCCESS(linked)) {
        result = PlacedFile::linked;
    } else if (linked == STATUS_OBJECT_NAME_COLLISION) {
        set_error_of(linked);
    } else {
        // Another volume, or a file system without links: a copy.
        const OpenedEntry made =
            open_entry(folder->handle, name, GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
        if (made.handle == nullptr) {
            set_error_of(made.status);
        } else {
            const bool copied = copy_into(from, made.handle);
            const DWORD error = GetLastError();
            if (!copied) {
                FILE_DISPOSITION_INFO disposition{};
                disposition.DeleteFile = TRUE;
                SetFileInformationByHandle(made.handle, FileDispositionInfo, &disposition,
                                           sizeof disposition);
            }
            CloseHandle(made.handle);
            SetLastError(error);
            if (copied) result = PlacedFile::copied;
        }
    }
    close_keeping_error(from);
    return result;
}

bool platform_place_link(MadeFolder*, const std::u16string&, const std::u16string&) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool platform_path_is_in_held_folder(FolderHold* hold, const std::u16string& path) {
    if (hold == nullptr) return false;
    std::u16string folder_path, name;
    if (!split_path(path, folder_path, name)) return false;
    BY_HANDLE_FILE_INFORMATION held{}, reached{}, entry{}, file{};
    HANDLE folder = open_folder(folder_path);
    bool same = folder != nullptr && identity_of(hold->handle, held) && identity_of(folder, reached) &&
                same_file(held, reached);
    if (folder != nullptr) CloseHandle(folder);
    HANDLE own = same ? open_own(hold->handle, name, true, 0, TV_SHARE_ALL) : nullptr;
    same = own != nullptr && identity_of(own, entry);
    if (own != nullptr) CloseHandle(own);
    // As the start opens it: following a link.
    HANDLE started = same ? CreateFileW(wide(path), FILE_READ_ATTRIBUTES, TV_SHARE_ALL, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                          : INVALID_HANDLE_VALUE;
    if (started == INVALID_HANDLE_VALUE) return false;
    same = identity_of(started, file) && same_file(entry, file);
    CloseHandle(started);
    return same;
}
