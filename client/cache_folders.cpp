// The client library's clean-up of the browser cache folders its hosts leave: the folders of
// this process's hosts, and those of owners that no longer run. A folder counts as in use while
// its lock (the file beside it that every host holds for its whole life) is held; the remover
// holds that lock itself while the folder goes, so no host can start on a folder being removed.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "client_internal.h"
#include "mirq_tv/client.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace {

// A browser that has just ended may still be taking its last files (its process lock links,
// under Wine through a program of its own) out of the folder.
constexpr uint32_t TV_REMOVE_RETRY_MS = 2000;
constexpr uint32_t TV_REMOVE_RETRY_STEP_MS = 100;

struct CacheName {
    uint32_t owner = 0;
    bool lock_file = false;  // the ".lock" beside a folder, not the folder
};

// Decimal digits that fit 32 bits, as the host writes them (no sign, no leading zero).
bool parse_decimal(const std::u16string& text, uint32_t& value) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == u'0')) return false;
    uint64_t n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        n = n * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (n > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(n);
    return true;
}

// "<prefix><owner>" or "<prefix><owner>-<n>" (n from 2), each also with ".lock".
bool parse_cache_name(std::u16string name, CacheName& parsed) {
    const std::u16string prefix = utf8_to_utf16(TV_CACHE_FOLDER_PREFIX);
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    name.erase(0, prefix.size());
    const std::u16string lock = u".lock";
    parsed.lock_file =
        name.size() > lock.size() && name.compare(name.size() - lock.size(), lock.size(), lock) == 0;
    if (parsed.lock_file) name.resize(name.size() - lock.size());
    const size_t dash = name.find(u'-');
    if (dash != std::u16string::npos) {
        uint32_t n = 0;
        if (!parse_decimal(name.substr(dash + 1), n) || n < 2) return false;
        name.resize(dash);
    }
    return parse_decimal(name, parsed.owner);
}

struct Removal {
    int removed = 0;
    bool failed = false;
    int os_error = 0;
};

// Removes the folder (or the lone lock file) `path` when no host holds its lock.
void remove_unheld(const std::u16string& folder, bool folder_exists, Removal& removal) {
    FolderLock* lock = nullptr;
    const FolderLockResult taken = platform_folder_lock(folder, lock);
    if (taken == FolderLockResult::held) return;
    if (taken == FolderLockResult::failed) {
        if (!removal.failed) removal.os_error = platform_last_error();
        removal.failed = true;
        return;
    }
    if (folder_exists) {
        uint32_t entries = 0;
        bool gone = platform_remove_tree(folder, entries);
        for (uint32_t waited = 0; !gone && waited < TV_REMOVE_RETRY_MS; waited += TV_REMOVE_RETRY_STEP_MS) {
            platform_sleep_ms(TV_REMOVE_RETRY_STEP_MS);
            gone = platform_remove_tree(folder, entries);
        }
        if (!gone) {
            if (!removal.failed) removal.os_error = platform_last_error();
            removal.failed = true;
            platform_folder_lock_release(lock, false);
            return;
        }
        ++removal.removed;
    }
    platform_folder_lock_release(lock, true);
}

enum class Which { own, stale };

TvError remove_cache_folders(Which which, int* removed) {
    if (removed != nullptr) *removed = 0;
    std::u16string parent;
    // The hosts' own way to the place, with this process's environment: without it the hosts
    // kept no shared folder there (a one-off folder goes with its own run).
    if (!platform_cache_parent(parent)) {
        client_set_last_os_error(0);
        return TV_OK;
    }
    std::vector<std::u16string> names;
    if (!platform_list_folder(parent, names)) {
        client_set_last_os_error(platform_last_error());
        return TV_ERROR_REMOVE;
    }
    const uint32_t self = platform_process_id();
    const std::u16string separator(1, platform_path_separator());
    Removal removal;
    for (const std::u16string& name : names) {
        CacheName parsed;
        if (!parse_cache_name(name, parsed)) continue;
        if (which == Which::own ? parsed.owner != self
                                : parsed.owner == self || platform_process_exists(parsed.owner)) {
            continue;
        }
        const std::u16string entry = parent + separator + name;
        if (parsed.lock_file) {
            // A lock file without its folder is left over too; one with its folder goes with it.
            const std::u16string folder = entry.substr(0, entry.size() - 5);
            if (platform_is_own_folder(folder)) continue;
            if (platform_is_own_folder(entry)) continue;  // a folder by that name is not ours to touch
            remove_unheld(folder, false, removal);
            continue;
        }
        // Only real folders of this user's: a link or another user's entry stays.
        if (!platform_is_own_folder(entry)) continue;
        remove_unheld(entry, true, removal);
    }
    if (removed != nullptr) *removed = removal.removed;
    client_set_last_os_error(removal.failed ? removal.os_error : 0);
    return removal.failed ? TV_ERROR_REMOVE : TV_OK;
}

// Nothing crosses the C interface: the only thing that can throw here is an allocation.
TvError guarded(Which which, int* removed) {
    try {
        return remove_cache_folders(which, removed);
    } catch (...) {
        client_set_last_os_error(0);
        return TV_ERROR_MEMORY;
    }
}

}  // namespace

extern "C" {

TvError TV_CALL tv_remove_own_cache_folder(int* removed) {
    return guarded(Which::own, removed);
}

TvError TV_CALL tv_remove_stale_cache_folders(int* removed) {
    return guarded(Which::stale, removed);
}

}  // extern "C"
