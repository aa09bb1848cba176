// The client library's clean-up of the browser cache folders its hosts leave: the folders of
// this process's hosts, and those of owners that no longer run. A folder counts as in use while
// its lock (the file beside it that every host holds for its whole life) is held; the remover
// holds that lock itself while the folder goes, so no host can start on a folder being removed.
// A one-off folder has no lock: its name tells its owner and its host, and it goes once both
// have ended. Nothing is removed that is not a real folder or file of this user's: a link by
// one of these names stays, and so does its target.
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

// "<prefix><owner>-<host>-XXXXXX", the one-off folders of hosts that had no usable place for
// the named ones.
bool parse_one_off_name(std::u16string name, uint32_t& owner, uint32_t& host) {
    const std::u16string prefix = utf8_to_utf16(TV_ONE_OFF_FOLDER_PREFIX);
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    name.erase(0, prefix.size());
    const size_t first = name.find(u'-');
    const size_t second = first == std::u16string::npos ? first : name.find(u'-', first + 1);
    if (second == std::u16string::npos || name.size() - second - 1 != 6) return false;
    for (size_t i = second + 1; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
    }
    return parse_decimal(name.substr(0, first), owner) &&
           parse_decimal(name.substr(first + 1, second - first - 1), host);
}

struct Removal {
    int removed = 0;
    bool failed = false;
    int os_error = 0;

    void fail(int error) {
        if (!failed) os_error = error;
        failed = true;
    }
};

// A browser that has just ended may still be taking its last files out of its folder.
bool remove_with_retries(const std::u16string& folder) {
    uint32_t entries = 0;
    bool gone = platform_remove_tree(folder, entries);
    for (uint32_t waited = 0; !gone && waited < TV_REMOVE_RETRY_MS; waited += TV_REMOVE_RETRY_STEP_MS) {
        platform_sleep_ms(TV_REMOVE_RETRY_STEP_MS);
        gone = platform_remove_tree(folder, entries);
    }
    return gone;
}

// Removes the folder (or the lone lock file) `path` when no host holds its lock. A lock that
// cannot be taken because its file is not a lock file (a folder, a link) is no host's: the
// folder stays, as a failure.
void remove_unheld(const std::u16string& folder, bool folder_exists, Removal& removal) {
    FolderLock* lock = nullptr;
    const FolderLockResult taken = platform_folder_lock(folder, lock);
    if (taken == FolderLockResult::held) return;
    if (taken == FolderLockResult::failed) {
        removal.fail(platform_last_error());
        return;
    }
    if (folder_exists) {
        if (!remove_with_retries(folder)) {
            removal.fail(platform_last_error());
            // The folder stays, and so does the lock file only when it was there before.
            platform_folder_lock_abandon(lock);
            return;
        }
        ++removal.removed;
    }
    platform_folder_lock_release(lock, true);
}

enum class Which { own, stale };

// Whether the folders of `owner` are this call's to remove.
bool owner_fits(Which which, uint32_t owner, uint32_t self) {
    return which == Which::own ? owner == self : owner != self && !platform_process_exists(owner);
}

void remove_named_folders(Which which, const std::u16string& parent, const std::vector<std::u16string>& names,
                          Removal& removal) {
    const uint32_t self = platform_process_id();
    const std::u16string separator(1, platform_path_separator());
    for (const std::u16string& name : names) {
        CacheName parsed;
        if (!parse_cache_name(name, parsed) || !owner_fits(which, parsed.owner, self)) continue;
        const std::u16string entry = parent + separator + name;
        if (parsed.lock_file) {
            // A lock file without its folder is left over too; one with its folder goes with it.
            // Anything else by that name (a folder, a link) is not ours to touch.
            const std::u16string folder = entry.substr(0, entry.size() - 5);
            if (platform_is_own_folder(folder) || !platform_is_own_file(entry)) continue;
            remove_unheld(folder, false, removal);
            continue;
        }
        // Only real folders of this user's: a link or another user's entry stays.
        if (!platform_is_own_folder(entry)) continue;
        remove_unheld(entry, true, removal);
    }
}

void remove_one_off_folders(Which which, Removal& removal) {
    const uint32_t self = platform_process_id();
    const std::u16string separator(1, platform_path_separator());
    for (const std::u16string& parent : platform_one_off_parents()) {
        std::vector<std::u16string> names;
        if (!platform_list_folder(parent, names)) continue;  // a place no host could have used either
        for (const std::u16string& name : names) {
            uint32_t owner = 0;
            uint32_t host = 0;
            if (!parse_one_off_name(name, owner, host) || !owner_fits(which, owner, self)) continue;
            // A host still running uses its folder (also after its owner has gone).
            if (platform_process_exists(host)) continue;
            const std::u16string folder = parent + separator + name;
            if (!platform_is_own_folder(folder)) continue;
            if (remove_with_retries(folder)) {
                ++removal.removed;
            } else {
                removal.fail(platform_last_error());
            }
        }
    }
}

TvError remove_cache_folders(Which which, int* removed) {
    if (removed != nullptr) *removed = 0;
    Removal removal;
    std::u16string parent;
    // The hosts' own ways to their places, with this process's environment: without a parent
    // the hosts kept no shared folder there.
    if (platform_cache_parent(parent)) {
        std::vector<std::u16string> names;
        if (platform_list_folder(parent, names)) {
            remove_named_folders(which, parent, names, removal);
        } else {
            removal.fail(platform_last_error());
        }
    }
    remove_one_off_folders(which, removal);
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
