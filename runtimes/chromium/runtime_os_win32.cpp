// Windows side of the runtime's OS services, for the DLL running under Wine beside the
// 32-bit host. Chromium is Debian's Linux program: Wine's CreateProcessW starts a Linux
// executable given by its DOS path, but detached (no handle to wait on, parent pid 1), so
// it is started through tv-chromium-watchdog (beside the DLL), which holds a TCP connection
// to this process and ends Chromium's process group when the connection closes.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/cef_capi.h"
#include "runtime_os.h"
#include "runtime_settings.h"

namespace {

const int TV_WATCHDOG_CONNECT_MS = 15000;

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                            nullptr, nullptr);
    return out;
}

// Wine's own conversions between DOS and Unix paths. Test equipment may use them; the
// shipped host never does.
using UnixNameOf = char*(CDECL*)(const wchar_t*);
using DosNameOf = wchar_t*(CDECL*)(const char*);

template <class F>
F wine_function(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

std::string unix_path_of(const std::string& dos_path) {
    static const UnixNameOf convert = wine_function<UnixNameOf>("wine_get_unix_file_name");
    if (convert == nullptr) return {};
    char* converted = convert(widen(dos_path).c_str());
    if (converted == nullptr) return {};
    std::string path = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return path;
}

std::wstring dos_path_of(const std::string& unix_path) {
    static const DosNameOf convert = wine_function<DosNameOf>("wine_get_dos_file_name");
    if (convert == nullptr) return {};
    wchar_t* converted = convert(unix_path.c_str());
    if (converted == nullptr) return {};
    std::wstring path = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return path;
}

// A host path of ours, or a Unix one given in a variable by a Linux script.
std::wstring host_path_of(const std::string& path) {
    if (!path.empty() && path[0] == '/') return dos_path_of(path);
    return widen(path);
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring library_folder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&library_folder), &self))
        return L".";
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return L".";
    std::wstring folder(path, length);
    const size_t separator = folder.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring(L".") : folder.substr(0, separator);
}

// One argument as the C runtime's command-line parser reads it back (Wine splits the command
// line of a Linux program the same way).
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

SOCKET socket_of(OsStream stream) {
    return static_cast<SOCKET>(stream);
}

void set_non_blocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

SOCKET accept_within(SOCKET listener, int timeout_ms) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (select(0, &ready, nullptr, nullptr, &limit) != 1) return INVALID_SOCKET;
    return accept(listener, nullptr, nullptr);
}

// Reads what the watchdog said; notes the end of Chromium ("exit" or a closed connection).
void hear_watchdog(ChromiumProcess& process, std::string* line_out) {
    if (process.watchdog == TV_NO_STREAM) {
        process.ended = true;
        return;
    }
    char chunk[256];
    while (true) {
        const long got = os_stream_receive(process.watchdog, chunk, sizeof chunk - 1);
        if (got == -1) return;
        if (got <= 0) {
            if (!process.ended) process.watchdog_lost = true;
            process.ended = true;
            return;
        }
        chunk[got] = '\0';
        if (std::strstr(chunk, "exit ") != nullptr) process.ended = true;
        if (line_out != nullptr) *line_out += chunk;
    }
}

}  // namespace

std::string os_find_chromium(const std::string& configured) {
    // Chromium's terms are Linux paths: TV_CHROMIUM_PATH names one, and PATH here is Wine's
    // own, so the usual Linux folders are looked through.
    if (!configured.empty()) return is_file(host_path_of(configured)) ? configured : std::string();
    for (const char* name : {"chromium", "chromium-browser"}) {
        for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/", "/snap/bin/"}) {
            const std::string candidate = std::string(folder) + name;
            if (is_file(dos_path_of(candidate))) return candidate;
        }
    }
    return {};
}

bool os_chromium_needs_no_sandbox() {
    return false;  // the watchdog adds it where it is needed
}

namespace {

// A socket listening on 127.0.0.1 at a port the system picks; INVALID_SOCKET when none.
SOCKET listen_local(int& port) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 2) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        closesocket(listener);
        return INVALID_SOCKET;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// Starts the watchdog beside the runtime with `args` (a Linux program: detached, nothing to
// wait on; the connection it makes is the tie).
bool start_watchdog(const std::vector<std::wstring>& args) {
    const std::wstring watchdog = library_folder() + L"\\tv-chromium-watchdog";
    if (!is_file(watchdog)) {
        runtime_complain("tv-chromium-watchdog is missing beside the runtime");
        return false;
    }
    std::wstring line;
    append_quoted(line, watchdog);
    for (const std::wstring& arg : args) append_quoted(line, arg);
    trace_line("watchdog command line: %s", narrow(line).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring writable = line;
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return false;
    if (info.hProcess != nullptr) CloseHandle(info.hProcess);
    if (info.hThread != nullptr) CloseHandle(info.hThread);
    return true;
}

// A watchdog that was lost could not remove the process lock its Chromium left in the profile,
// which Windows programs can neither see nor remove: a new one does it, and is waited for, so
// that a clean-up of the profile after this process can succeed.
void remove_lock_of_lost_watchdog(const ChromiumProcess& process) {
    if (process.pid <= 0 || process.profile.empty()) return;
    int port = 0;
    SOCKET listener = listen_local(port);
    if (listener == INVALID_SOCKET) return;
    if (start_watchdog({L"--remove-lock", std::to_wstring(port), widen(process.profile),
                        std::to_wstring(process.pid)})) {
        SOCKET link = accept_within(listener, TV_WATCHDOG_CONNECT_MS);
        if (link != INVALID_SOCKET) {
            set_non_blocking(link);
            OsStream stream = static_cast<OsStream>(link);
            // It says "removed" and ends once Chromium's group is gone (within about 10 s).
            const long long deadline = monotonic_ms() + 15000;
            while (monotonic_ms() < deadline) {
                char chunk[64];
                os_stream_wait(stream, 50);
                const long got = os_stream_receive(stream, chunk, sizeof chunk);
                if (got == 0 || got == -2) break;
            }
            os_stream_close(stream);
            trace_line("watchdog lost: the process lock of Chromium %d was removed", process.pid);
        }
    }
    closesocket(listener);
}

}  // namespace

bool os_start_chromium(const ChromiumLaunch& launch, ChromiumProcess& process) {
    // Wine sets up the process's display on its first user32 call; made after a Linux
    // program was started from a process whose parent is a Windows program, that set-up
    // deadlocks (seen with Wine 8). Making the call first avoids it.
    GetDesktopWindow();
    if (launch.pipe_transport || launch.argv.empty() || !winsock_ready()) return false;
    int port = 0;
    SOCKET listener = listen_local(port);
    if (listener == INVALID_SOCKET) return false;
    std::vector<std::wstring> args;
    if (launch.relay) args.push_back(L"--relay");
    args.push_back(std::to_wstring(port));
    args.push_back(launch.output_path.empty() ? std::wstring(L"-") : widen(launch.output_path));
    for (const std::string& arg : launch.argv) args.push_back(widen(arg));
    if (!start_watchdog(args)) {
        closesocket(listener);
        return false;
    }

    SOCKET link = accept_within(listener, TV_WATCHDOG_CONNECT_MS);
    if (link == INVALID_SOCKET) {
        closesocket(listener);
        runtime_complain("tv-chromium-watchdog did not connect");
        return false;
    }
    set_non_blocking(link);
    process = ChromiumProcess{};
    process.watchdog = static_cast<OsStream>(link);
    static const std::string profile_option = "--user-data-dir=";
    for (const std::string& arg : launch.argv) {
        if (arg.compare(0, profile_option.size(), profile_option) == 0)
            process.profile = arg.substr(profile_option.size());
    }
    // Its first words: the relay's frame file, then Chromium's pid once it runs.
    std::string heard;
    const long long deadline = monotonic_ms() + TV_WATCHDOG_CONNECT_MS;
    size_t pid_at = std::string::npos;
    while (!process.ended && monotonic_ms() < deadline) {
        pid_at = heard.rfind("pid ", 0) == 0 ? 0 : heard.find("\npid ");
        if (pid_at != std::string::npos && heard.find('\n', pid_at + 1) != std::string::npos) break;
        os_stream_wait(process.watchdog, 50);
        hear_watchdog(process, &heard);
    }
    if (pid_at != std::string::npos) process.pid = std::atoi(heard.c_str() + pid_at + (pid_at == 0 ? 4 : 5));
    if (heard.rfind("frames ", 0) == 0) process.frame_file = heard.substr(7, heard.find('\n') - 7);
    if (heard.rfind("error ", 0) == 0)
        runtime_complain("tv-chromium-watchdog: %s", heard.substr(6, heard.find('\n') - 6).c_str());
    if (process.pid <= 0 || (launch.relay && process.frame_file.empty())) {
        closesocket(listener);
        os_stream_close(process.watchdog);
        return false;
    }
    if (launch.relay) {
        // The relay's own connection carries the DevTools messages.
        SOCKET relay = accept_within(listener, TV_WATCHDOG_CONNECT_MS);
        if (relay == INVALID_SOCKET) {
            closesocket(listener);
            runtime_complain("the relay did not connect");
            os_end_chromium(process, 0);
            return false;
        }
        BOOL on = TRUE;
        setsockopt(relay, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        set_non_blocking(relay);
        process.relay = static_cast<OsStream>(relay);
    }
    closesocket(listener);
    return true;
}

bool os_chromium_running(ChromiumProcess& process) {
    if (!process.ended) hear_watchdog(process, nullptr);
    return !process.ended;
}

void os_end_chromium(ChromiumProcess& process, int timeout_ms) {
    os_stream_close(process.to_chromium);
    os_stream_close(process.from_chromium);
    os_stream_close(process.relay);
    if (process.watchdog == TV_NO_STREAM) return;
    os_chromium_running(process);  // a watchdog lost meanwhile is told by its connection's end
    if (process.watchdog_lost) {
        os_stream_close(process.watchdog);
        remove_lock_of_lost_watchdog(process);
        return;
    }
    long long deadline = monotonic_ms() + timeout_ms;
    while (os_chromium_running(process) && monotonic_ms() < deadline) os_stream_wait(process.watchdog, 20);
    // Whatever is left of the group goes; the watchdog answers once it is gone.
    static const char kill_line[] = "kill\n";
    os_stream_send(process.watchdog, kill_line, sizeof kill_line - 1);
    deadline = monotonic_ms() + 5000;
    while (monotonic_ms() < deadline) {
        char chunk[256];
        os_stream_wait(process.watchdog, 20);
        const long got = os_stream_receive(process.watchdog, chunk, sizeof chunk);
        if (got == 0 || got == -2) break;
    }
    os_stream_close(process.watchdog);
    process.ended = true;
}

bool os_stream_send(OsStream stream, const void* data, size_t length) {
    if (stream == TV_NO_STREAM) return false;
    const char* at = static_cast<const char*>(data);
    const long long deadline = monotonic_ms() + 5000;
    while (length > 0) {
        const int chunk = length > (1u << 20) ? (1 << 20) : static_cast<int>(length);
        const int sent = send(socket_of(stream), at, chunk, 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK || monotonic_ms() > deadline) return false;
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(socket_of(stream), &writable);
            timeval pause{0, 20 * 1000};
            select(0, nullptr, &writable, nullptr, &pause);
            continue;
        }
        at += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

long os_stream_receive(OsStream stream, void* data, size_t capacity) {
    if (stream == TV_NO_STREAM) return -2;
    const int wanted = capacity > (1u << 30) ? (1 << 30) : static_cast<int>(capacity);
    const int got = recv(socket_of(stream), static_cast<char*>(data), wanted, 0);
    if (got >= 0) return got;
    return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

void os_stream_wait(OsStream stream, int wait_ms) {
    if (stream == TV_NO_STREAM || wait_ms <= 0) return;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_of(stream), &readable);
    timeval limit{wait_ms / 1000, (wait_ms % 1000) * 1000};
    select(0, &readable, nullptr, nullptr, &limit);
}

void os_stream_close(OsStream& stream) {
    if (stream != TV_NO_STREAM) closesocket(socket_of(stream));
    stream = TV_NO_STREAM;
}

OsStream os_connect_local(int port) {
    if (!winsock_ready()) return TV_NO_STREAM;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return TV_NO_STREAM;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return TV_NO_STREAM;
    }
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    set_non_blocking(s);
    return static_cast<OsStream>(s);
}

bool os_make_folders(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    const std::filesystem::path folder(host_path_of(path));
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

bool os_make_temp_folder(std::string& path) {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = std::wstring(base, length) + L"tv-chromium-profile-" +
                                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(GetTickCount() + static_cast<DWORD>(attempt));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path = narrow(candidate);
            return true;
        }
    }
    return false;
}

void os_remove_tree(const std::string& path) {
    if (path.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(host_path_of(path)), error);
}

std::string os_chromium_path(const std::string& host_path) {
    if (!host_path.empty() && host_path[0] == '/') return host_path;
    return unix_path_of(host_path);
}

bool os_read_file(const std::string& path, std::string& text) {
    HANDLE file = CreateFileW(host_path_of(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    text.clear();
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    return true;
}

void os_remove_file(const std::string& path) {
    DeleteFileW(host_path_of(path).c_str());
}

void os_sleep_ms(int ms) {
    Sleep(static_cast<DWORD>(ms));
}

long long os_thread_cpu_us() {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return -1;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10;  // 100 ns units
}

bool os_thread_cpu_cheap() {
    return false;
}

std::FILE* os_open_file(const std::string& path, const char* mode) {
    const std::wstring wide = host_path_of(path);
    return wide.empty() ? nullptr : _wfopen(wide.c_str(), widen(mode).c_str());
}

std::vector<std::string> os_process_arguments(const cef_main_args_t*) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(words[i]));
    LocalFree(words);
    return arguments;
}

namespace {
HANDLE profile_lock = INVALID_HANDLE_VALUE;
}

bool os_lock_profile(const std::string& folder, bool& held) {
    held = false;
    HANDLE file =
        CreateFileW((host_path_of(folder) + L"\\runtime.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        held = GetLastError() == ERROR_SHARING_VIOLATION;
        return false;
    }
    profile_lock = file;
    return true;
}

void os_unlock_profile() {
    if (profile_lock != INVALID_HANDLE_VALUE) CloseHandle(profile_lock);
    profile_lock = INVALID_HANDLE_VALUE;
}

bool os_map_file(const std::string& unix_path, size_t size, OsMapping& mapping) {
    mapping = OsMapping{};
    const std::wstring path = dos_path_of(unix_path);
    if (path.empty()) return false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Wine maps a file's pages shared with the Linux processes that map the same file.
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    CloseHandle(file);
    if (section == nullptr) return false;
    void* base = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    CloseHandle(section);  // the view keeps it
    if (base == nullptr) return false;
    mapping.base = base;
    mapping.size = size;
    return true;
}

namespace {

// The guarded view, and whether an access found its file shrunk (the view has then become
// private zero pages, which are freed rather than unmapped).
void* volatile guarded_view = nullptr;
volatile size_t guarded_size = 0;
volatile LONG guarded_view_replaced = 0;
PVOID exception_handler = nullptr;

LONG CALLBACK on_view_fault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR &&
        record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    if (record->NumberParameters < 2 || guarded_view == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t address = static_cast<uintptr_t>(record->ExceptionInformation[1]);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(guarded_view);
    if (address < begin || address - begin >= guarded_size) return EXCEPTION_CONTINUE_SEARCH;
    if (InterlockedCompareExchange(&guarded_view_replaced, 1, 0) == 0) {
        UnmapViewOfFile(guarded_view);
        if (VirtualAlloc(guarded_view, guarded_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) !=
            guarded_view)
            return EXCEPTION_CONTINUE_SEARCH;  // nothing to stand in: the fault takes its course
    }
    return EXCEPTION_CONTINUE_EXECUTION;  // the access is made again, on the zero pages
}

}  // namespace

void os_guard_mapping(const OsMapping& mapping) {
    if (mapping.base == nullptr) return;
    guarded_view = nullptr;
    guarded_size = mapping.size;
    guarded_view_replaced = 0;
    guarded_view = mapping.base;
    if (exception_handler == nullptr) exception_handler = AddVectoredExceptionHandler(1, on_view_fault);
}

bool os_mapping_lost(const OsMapping& mapping) {
    return mapping.base != nullptr && mapping.base == guarded_view && guarded_view_replaced != 0;
}

void os_unmap_file(OsMapping& mapping) {
    if (mapping.base != nullptr) {
        const bool guarded = mapping.base == guarded_view;
        if (guarded) guarded_view = nullptr;
        if (guarded && guarded_view_replaced != 0) {
            VirtualFree(mapping.base, 0, MEM_RELEASE);
        } else {
            UnmapViewOfFile(mapping.base);
        }
    }
    mapping = OsMapping{};
}
