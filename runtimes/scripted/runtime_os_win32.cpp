// Windows side of the stand-in runtime's OS services.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "runtime_os.h"

// Works in UTF-16 towards Windows and in UTF-8 towards callers, with narrow and widen converting
// between them. The library's folder, found from a function address, is the base for reading and
// appending files. Appending keeps a file handle and a named mutex for the life of the process, so
// that processes writing the same path take turns. The profile lock is a file handle opened
// without sharing, held in profile_lock from os_lock_profile until os_unlock_profile.
static std::string narrow(const wchar_t* text, int length) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (length == 0) return {};
    // The first call only measures; the explicit length means no terminator is counted or written.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

// Looks up the module that contains this very function, which is the library and not the
// executable. The reference count is left unchanged, so no FreeLibrary is owed.
static std::wstring library_folder_wide() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&library_folder_wide), &self))
        return L".";
    wchar_t path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH * 4);
    // A length equal to the buffer size means the path was cut, and a cut path would yield a wrong
    // folder.
    if (length == 0 || length >= MAX_PATH * 4) return L".";
    std::wstring folder(path, length);
    size_t separator = folder.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring(L".") : folder.substr(0, separator);
}

std::string os_library_folder() {
    std::wstring folder = library_folder_wide();
    return narrow(folder.c_str(), static_cast<int>(folder.size()));
}

static std::wstring beside(const char* name) {
    std::wstring path = library_folder_wide() + L"\\";
    // Widens byte by byte without decoding UTF-8, so `name` must be plain ASCII.
    for (const char* c = name; *c != '\0'; ++c) path += static_cast<wchar_t>(*c);
    return path;
}

bool os_read_beside(const char* name, std::string& out) {
    // Sharing for writing is needed here, because the append handle of this or another process may
    // be open on the same file.
    HANDLE file = CreateFileW(beside(name).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    out.clear();
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
    CloseHandle(file);
    return true;
}

// Several hosts of one run folder (several TVs at once) write one journal. Wine's append is a
// write at the end the file had a moment before, so two processes' lines can land on the same
// place: every append takes a mutex named after the file and writes at the end it finds.
void os_append_beside(const char* name, const std::string& bytes) {
    static HANDLE file = INVALID_HANDLE_VALUE;
    static HANDLE lock = nullptr;
    if (file == INVALID_HANDLE_VALUE) {
        const std::wstring path = beside(name);
        file =
            CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::wstring lock_name = L"Local\\tv-scripted-journal-";
        // A backslash in a mutex name is reserved for the namespace prefix, so those of the path
        // must go: C:\run\journal becomes C__run_journal.
        for (wchar_t c : path) lock_name += (c == L'\\' || c == L':') ? L'_' : c;
        // Cutting can give two long paths the same mutex, which only makes their writers wait for
        // each other.
        if (lock_name.size() >= MAX_PATH) lock_name.resize(MAX_PATH - 1);
        lock = CreateMutexW(nullptr, FALSE, lock_name.c_str());
    }
    if (file == INVALID_HANDLE_VALUE) return;
    const DWORD waited = lock != nullptr ? WaitForSingleObject(lock, 5000) : WAIT_FAILED;
    // An abandoned mutex is owned too: its last holder ended without releasing it. After a 5
    // second timeout the write still happens, but there is nothing to release.
    const bool locked = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    LARGE_INTEGER end = {};
    // Sought anew for each append, since other processes may have made the file longer.
    SetFilePointerEx(file, end, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (locked) ReleaseMutex(lock);
}

uint32_t os_process_id() {
    return GetCurrentProcessId();
}

std::vector<std::string> os_process_arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(argv[i], lstrlenW(argv[i])));
    // The array and its strings are one block, freed together.
    LocalFree(argv);
    return arguments;
}

bool os_instance_is_executable(uintptr_t instance) {
    return instance != 0 && instance == reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
}

uintptr_t os_desktop_window() {
    return reinterpret_cast<uintptr_t>(GetDesktopWindow());
}

static std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
    return out;
}

static HANDLE profile_lock = INVALID_HANDLE_VALUE;

int os_lock_profile(const std::string& folder) {
    const std::wstring wide = widen(folder);
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
    // Share mode 0 makes any second open fail while this handle lives. The lock is the open handle
    // and not the file's existence, so a leftover file from an ended process does not block.
    HANDLE file = CreateFileW((wide + L"\\runtime.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? 0 : -1;
    profile_lock = file;
    return 1;
}

void os_unlock_profile() {
    if (profile_lock != INVALID_HANDLE_VALUE) CloseHandle(profile_lock);
    // The reset makes a repeated unlock do nothing.
    profile_lock = INVALID_HANDLE_VALUE;
}

void os_sleep_ms(uint32_t ms) {
    Sleep(ms);
}
