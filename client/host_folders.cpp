// A host folder of each TV's own, laid out from the shipped one with hard links (copies where
// the file system allows no link): a host keeps its log in its own folder, and one folder per
// TV gives every TV a log, and so a reason, of its own.
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "client_internal.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t TV_HOST_FOLDER_TRIES = 10000;  // numbers tried for a free name
// The OS's "no such file" number, the same on both targets (ENOENT, ERROR_FILE_NOT_FOUND).
constexpr int TV_OS_FILE_NOT_FOUND = 2;

// What a host and its runtime write into their folder: each TV has its own.
constexpr const char* TV_HOST_OUTPUT_FILES[] = {"mirq-tv-host.log", "tv-test.json", "tv-test.bgra",
                                                "debug.log"};

bool equal_ignoring_case(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_host_output(const fs::path& name) {
    const std::string text = utf16_to_utf8(name.u16string());
    for (const char* output : TV_HOST_OUTPUT_FILES) {
        if (equal_ignoring_case(text, output)) return true;
    }
    return false;
}

// The process id of a name "<prefix><pid>-<n>"; false for any other name.
bool host_folder_owner(const std::string& name, uint32_t& pid) {
    const size_t prefix = std::strlen(TV_HOST_FOLDER_PREFIX);
    if (name.compare(0, prefix, TV_HOST_FOLDER_PREFIX) != 0) return false;
    size_t i = prefix;
    uint64_t value = 0;
    const size_t pid_begin = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - pid_begin < 10)
        value = value * 10 + (name[i++] - '0');
    if (i == pid_begin || value > 0xFFFFFFFFu || i >= name.size() || name[i] != '-') return false;
    const size_t n_begin = ++i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == n_begin || i != name.size() || i - n_begin > 10) return false;
    pid = static_cast<uint32_t>(value);
    return true;
}

std::u16string joined(const std::u16string& folder, const std::u16string& name) {
    if (!folder.empty() && folder.back() != platform_path_separator() && folder.back() != u'/')
        return folder + platform_path_separator() + name;
    return folder + name;
}

// Lays out `from` into the existing folder `to`: folders made, files linked or copied, links as
// links. `skip` (the parent of the new folder, when it lies inside) is left out, and so is every
// folder by a host folder's name: with the shipped folder itself as the parent, the TVs' folders
// laid out before would be laid out again in each new one. False with `failed` set at the first
// thing that could not be made.
bool lay_out(const fs::path& from, const fs::path& to, const fs::path& skip, int& copies,
             std::error_code& failed) {
    std::vector<std::pair<fs::path, fs::path>> pending{{from, to}};
    while (!pending.empty()) {
        const auto [source, target] = pending.back();
        pending.pop_back();
        fs::directory_iterator entries(source, failed);
        if (failed) return false;
        for (const fs::directory_entry& entry : entries) {
            const fs::path made = target / entry.path().filename();
            const fs::file_status status = entry.symlink_status(failed);
            if (failed) return false;
            if (fs::is_symlink(status)) {
                fs::copy_symlink(entry.path(), made, failed);
                if (failed) return false;
            } else if (fs::is_directory(status)) {
                std::error_code unknown;
                uint32_t owner = 0;
                if (fs::equivalent(entry.path(), skip, unknown) ||
                    fs::equivalent(entry.path(), to, unknown) ||
                    host_folder_owner(utf16_to_utf8(entry.path().filename().u16string()), owner))
                    continue;
                if (!fs::create_directory(made, failed)) {
                    if (!failed) failed = std::make_error_code(std::errc::file_exists);
                    return false;
                }
                pending.emplace_back(entry.path(), made);
            } else if (fs::is_regular_file(status)) {
                if (is_host_output(entry.path().filename())) continue;
                fs::create_hard_link(entry.path(), made, failed);
                if (failed) {
                    // Another file system, or one without links, or a file this user may not link.
                    failed.clear();
                    fs::copy_file(entry.path(), made, failed);
                    if (failed) return false;
                    ++copies;
                }
            }
            // Anything else (a socket, a pipe) belongs to no host folder.
        }
        if (failed) return false;
    }
    return true;
}

TvError os_failure(TvError error, const std::error_code& failed) {
    client_set_last_os_error(failed.value());
    return error;
}

// Whether a host (of any process) holds the log in `folder`: a host runs from it.
bool log_held(const std::u16string& folder) {
    LogHold hold = LogHold::failed;
    uint64_t size = 0;
    if (std::FILE* log = platform_open_log_to_read(joined(folder, u"mirq-tv-host.log"), 0, hold, size)) {
        std::fclose(log);
    }
    return hold == LogHold::held;
}

}  // namespace

extern "C" {

TvError TV_CALL tv_prepare_host_folder(const char* shipped_folder, const char* parent_folder, char* tv_folder,
                                       size_t tv_folder_bytes, int* copied_files) {
    if (shipped_folder == nullptr || parent_folder == nullptr || tv_folder == nullptr || tv_folder_bytes == 0)
        return client_fail(TV_ERROR_ARGUMENT, false);
    tv_folder[0] = '\0';
    if (copied_files != nullptr) *copied_files = 0;
    return client_guarded([&] {
        const std::u16string shipped = utf8_to_utf16(shipped_folder);
        const std::u16string parent = utf8_to_utf16(parent_folder);
        std::error_code failed;
        if (!fs::is_directory(fs::path(shipped), failed) || !fs::is_directory(fs::path(parent), failed)) {
            client_set_last_os_error(TV_OS_FILE_NOT_FOUND);
            return TV_ERROR_NOT_FOUND;
        }
        // The lowest number free in the parent: the name carries this process's id, so that no
        // other copy of the game takes it, and the stale clean-up knows its owner.
        const std::string stem = TV_HOST_FOLDER_PREFIX + std::to_string(platform_process_id()) + "-";
        std::u16string folder;
        for (uint32_t n = 1; folder.empty(); ++n) {
            if (n > TV_HOST_FOLDER_TRIES)
                return os_failure(TV_ERROR_HOST_FOLDER, std::make_error_code(std::errc::file_exists));
            const std::u16string candidate = joined(parent, utf8_to_utf16(stem + std::to_string(n)));
            if (utf16_to_utf8(candidate).size() + 1 > tv_folder_bytes)
                return client_fail(TV_ERROR_ARGUMENT, false);
            if (fs::create_directory(fs::path(candidate), failed)) folder = candidate;
            if (failed) return os_failure(TV_ERROR_HOST_FOLDER, failed);
        }
        int copies = 0;
        bool laid_out = false;
        try {
            laid_out = lay_out(fs::path(shipped), fs::path(folder), fs::path(parent), copies, failed);
        } catch (...) {
            uint32_t entries = 0;
            platform_remove_tree(folder, entries);
            throw;
        }
        if (!laid_out) {
            uint32_t entries = 0;
            platform_remove_tree(folder, entries);
            return os_failure(TV_ERROR_HOST_FOLDER, failed);
        }
        const std::string text = utf16_to_utf8(folder);
        std::memcpy(tv_folder, text.c_str(), text.size() + 1);
        if (copied_files != nullptr) *copied_files = copies;
        return client_ok();
    });
}

TvError TV_CALL tv_remove_host_folder(const char* tv_folder) {
    if (tv_folder == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    return client_guarded([&] {
        const std::u16string folder = utf8_to_utf16(tv_folder);
        uint32_t owner = 0;
        if (!host_folder_owner(utf16_to_utf8(fs::path(folder).filename().u16string()), owner) ||
            owner != platform_process_id())
            return client_fail(TV_ERROR_ARGUMENT, false);
        std::error_code failed;
        if (!fs::exists(fs::symlink_status(fs::path(folder), failed))) return client_ok();
        if (!platform_is_own_folder(folder)) return client_fail(TV_ERROR_ARGUMENT, false);
        if (client_folder_has_running_host(folder) || log_held(folder))
            return client_fail(TV_ERROR_HOST_RUNNING, false);
        uint32_t entries = 0;
        if (!platform_remove_tree(folder, entries)) return client_fail(TV_ERROR_REMOVE, true);
        return client_ok();
    });
}

TvError TV_CALL tv_remove_stale_host_folders(const char* parent_folder, int* removed) {
    if (removed != nullptr) *removed = 0;
    if (parent_folder == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    return client_guarded([&] {
        const std::u16string parent = utf8_to_utf16(parent_folder);
        std::vector<std::u16string> names;
        if (!platform_list_folder(parent, names)) return client_ok();  // nothing there
        int count = 0;
        bool stayed = false;
        int error = 0;
        for (const std::u16string& name : names) {
            uint32_t owner = 0;
            if (!host_folder_owner(utf16_to_utf8(name), owner)) continue;
            if (owner == platform_process_id() || platform_process_exists(owner)) continue;
            const std::u16string folder = joined(parent, name);
            if (!platform_is_own_folder(folder) || log_held(folder)) continue;
            uint32_t entries = 0;
            if (platform_remove_tree(folder, entries)) {
                ++count;
            } else {
                stayed = true;
                error = platform_last_error();
            }
        }
        if (removed != nullptr) *removed = count;
        if (stayed) {
            client_set_last_os_error(error);
            return TV_ERROR_REMOVE;
        }
        return client_ok();
    });
}

}  // extern "C"
