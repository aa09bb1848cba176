// The client library's clean-up of the browser cache folders its hosts leave: the folders of
// this process's hosts, and those of owners that no longer use theirs. In use means held, never
// "its process id runs" (an id means nothing in another pid namespace, and ids are used again):
// - a host holds its folder's lock (the file beside it) for its whole life, and a host with a
//   one-off folder holds that folder itself;
// - a game holds its owner marker ("<prefix><pid>.owner", a folder beside its cache folders)
//   from its first host start on, so that its folders stay its own between its hosts.
// A clean-up takes a folder only under its lock and under a hold of the folder that nobody else
// shares, and the folders of another owner only under that owner's marker, held alone: then no
// host can start on a folder being removed and no owner is using it. What releases before
// markers left (no marker) goes only once its owner's process id has ended as well. A one-off
// folder's name tells its owner and its host: it goes once both have ended and nobody holds it.
// Nothing is removed that is not a real folder or file of this user's: a link by one of these
// names stays, and so does its target.
#include <cstdint>
#include <map>
#include <mutex>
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
// A clean-up elsewhere that holds this process's marker alone is done within its removals'
// retries; a host start waits that long for it before it goes on without the marker.
constexpr uint32_t TV_MARKER_WAIT_MS = TV_REMOVE_RETRY_MS + 1000;
constexpr uint32_t TV_MARKER_STEP_MS = 20;
constexpr int TV_MARKER_MAKE_TRIES = 5;  // a marker being removed cannot be made for a moment

constexpr char TV_OWNER_MARKER_SUFFIX[] = ".owner";
constexpr char TV_LOCK_SUFFIX[] = ".lock";

enum class CacheKind { folder, lock_file, marker };

struct CacheName {
    uint32_t owner = 0;
    CacheKind kind = CacheKind::folder;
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

bool strip_suffix(std::u16string& name, const char* suffix) {
    const std::u16string tail = utf8_to_utf16(suffix);
    if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    name.resize(name.size() - tail.size());
    return true;
}

// "<prefix><owner>" or "<prefix><owner>-<n>" (n from 2), each also with ".lock"; and the owner's
// marker "<prefix><owner>.owner".
bool parse_cache_name(std::u16string name, CacheName& parsed) {
    const std::u16string prefix = utf8_to_utf16(TV_CACHE_FOLDER_PREFIX);
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    name.erase(0, prefix.size());
    if (strip_suffix(name, TV_OWNER_MARKER_SUFFIX)) {
        parsed.kind = CacheKind::marker;
        return parse_decimal(name, parsed.owner);
    }
    parsed.kind = strip_suffix(name, TV_LOCK_SUFFIX) ? CacheKind::lock_file : CacheKind::folder;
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

std::u16string joined(const std::u16string& parent, const std::u16string& name) {
    return parent + platform_path_separator() + name;
}

std::u16string marker_name(uint32_t owner) {
    return utf8_to_utf16(TV_CACHE_FOLDER_PREFIX + std::to_string(owner) + TV_OWNER_MARKER_SUFFIX);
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

enum class Outcome {
    removed,  // this call removed it
    gone,     // nothing there (any more)
    in_use,   // held by someone else: it stays, and that is no failure
    failed    // something stayed (the OS error is left for platform_last_error)
};

// Removes `folder` under a hold that nobody else shares. A browser that has just ended may still
// be taking its last files out of its folder: a removal that leaves something is tried again.
Outcome remove_held_with_retries(const std::u16string& folder) {
    for (uint32_t waited = 0;; waited += TV_REMOVE_RETRY_STEP_MS) {
        FolderHold* hold = nullptr;
        switch (platform_folder_hold(folder, true, hold)) {
            case FolderHoldResult::taken:
                break;
            case FolderHoldResult::absent:
                return Outcome::gone;
            case FolderHoldResult::held:
                return Outcome::in_use;
            case FolderHoldResult::failed:
                return Outcome::failed;
        }
        uint32_t entries = 0;
        if (platform_remove_held_folder(hold, entries)) return Outcome::removed;
        if (waited >= TV_REMOVE_RETRY_MS) return Outcome::failed;
        platform_sleep_ms(TV_REMOVE_RETRY_STEP_MS);
    }
}

// Removes the folder (or, without `folder_exists`, the lone lock file) `folder` when no host
// holds its lock and nobody holds the folder. A lock that cannot be taken because its file is
// not a lock file (a folder, a link) is no host's: the folder stays, as a failure. False when
// something of it stayed (in use or failed).
bool remove_unheld(const std::u16string& folder, bool folder_exists, Removal& removal) {
    FolderLock* lock = nullptr;
    const FolderLockResult taken = platform_folder_lock(folder, lock);
    if (taken == FolderLockResult::held) return false;
    if (taken == FolderLockResult::failed) {
        removal.fail(platform_last_error());
        return false;
    }
    if (folder_exists) {
        const Outcome outcome = remove_held_with_retries(folder);
        if (outcome == Outcome::failed) removal.fail(platform_last_error());
        if (outcome == Outcome::in_use || outcome == Outcome::failed) {
            // The folder stays, and so does the lock file only when it was there before.
            platform_folder_lock_abandon(lock);
            return false;
        }
        if (outcome == Outcome::removed) ++removal.removed;
    }
    platform_folder_lock_release(lock, true);
    return true;
}

// What one owner has in the cache parent.
struct OwnerEntries {
    std::vector<std::u16string> folders;
    std::vector<std::u16string> lock_files;
    bool marker = false;
};

std::map<uint32_t, OwnerEntries> entries_by_owner(const std::vector<std::u16string>& names) {
    std::map<uint32_t, OwnerEntries> owners;
    for (const std::u16string& name : names) {
        CacheName parsed;
        if (!parse_cache_name(name, parsed)) continue;
        OwnerEntries& entries = owners[parsed.owner];
        if (parsed.kind == CacheKind::marker) {
            entries.marker = true;
        } else if (parsed.kind == CacheKind::lock_file) {
            entries.lock_files.push_back(name);
        } else {
            entries.folders.push_back(name);
        }
    }
    return owners;
}

// Removes what of `entries` nobody uses; true when none of it stayed in use or failed. Links
// and other users' entries by these names are not the hosts': they stay, and count for nothing.
bool remove_owner_folders(const std::u16string& parent, const OwnerEntries& entries, Removal& removal) {
    bool all = true;
    for (const std::u16string& name : entries.folders) {
        const std::u16string folder = joined(parent, name);
        if (platform_is_own_folder(folder)) all = remove_unheld(folder, true, removal) && all;
    }
    for (const std::u16string& name : entries.lock_files) {
        // A lock file without its folder is left over too; one with its folder went with it.
        // Anything else by that name (a folder, a link) is not ours to touch.
        const std::u16string entry = joined(parent, name);
        const std::u16string folder = entry.substr(0, entry.size() - (sizeof TV_LOCK_SUFFIX - 1));
        if (platform_is_own_folder(folder) || !platform_is_own_file(entry)) continue;
        all = remove_unheld(folder, false, removal) && all;
    }
    return all;
}

enum class Marker {
    none,  // no marker of the owner's (or none that is a real folder of this user's)
    held,  // its owner, or another process of that id, uses it
    taken  // held alone by this call: nobody uses the owner's folders
};

Marker take_marker_alone(const std::u16string& parent, uint32_t owner, FolderHold*& hold) {
    hold = nullptr;
    switch (platform_folder_hold(joined(parent, marker_name(owner)), true, hold)) {
        case FolderHoldResult::taken:
            return Marker::taken;
        case FolderHoldResult::held:
            return Marker::held;
        case FolderHoldResult::absent:
        case FolderHoldResult::failed:
            break;
    }
    return Marker::none;
}

// The marker held alone goes once nothing of its owner's is left, and stays otherwise.
void finish_marker(FolderHold* hold, bool remove, Removal& removal) {
    if (hold == nullptr) return;
    if (!remove) {
        platform_folder_hold_release(hold);
        return;
    }
    uint32_t entries = 0;
    if (!platform_remove_held_folder(hold, entries)) removal.fail(platform_last_error());
}

// This process's marker: held from its first host start on, so that a clean-up in any process
// (one in another pid namespace too, where this id names no process or another one) leaves this
// process's folders alone between its hosts. The lock serialises the host starts and the
// removals of this process's own folders.
struct OwnMarker {
    std::mutex lock;
    FolderHold* hold = nullptr;
    bool hosts_started = false;  // since the last close of the last session that left nothing
};

OwnMarker& own_marker() {
    static OwnMarker* marker = new OwnMarker;  // never destroyed: hosts may start until the end
    return *marker;
}

// Takes the shared hold on this process's marker, making the marker where it is missing; goes on
// without it when it cannot be had. With the marker's lock held.
void hold_own_marker(OwnMarker& marker) {
    if (marker.hold != nullptr) return;
    std::u16string parent;
    if (!platform_cache_parent(parent)) return;  // no place for the hosts' folders either
    const std::u16string path = joined(parent, marker_name(platform_process_id()));
    int failed_makes = 0;
    for (uint32_t waited = 0; waited <= TV_MARKER_WAIT_MS; waited += TV_MARKER_STEP_MS) {
        if (!platform_make_own_folder(path)) {
            // Something else has the name for good, or a removal is just taking the marker.
            if (++failed_makes >= TV_MARKER_MAKE_TRIES) return;
        } else {
            FolderHold* hold = nullptr;
            const FolderHoldResult result = platform_folder_hold(path, false, hold);
            if (result == FolderHoldResult::taken) {
                marker.hold = hold;
                return;
            }
            if (result == FolderHoldResult::failed) return;
            // Held alone by a clean-up of the folders of an earlier process of this id, or removed
            // by it in between: it is done soon.
        }
        platform_sleep_ms(TV_MARKER_STEP_MS);
    }
}

// This process's own folders and its marker. The marker is held alone meanwhile: held by another
// process (of the same id, in another pid namespace), the folders of this id are that process's
// as much as this one's, and they all stay. `last_close`: the process's last session has closed,
// so the marker goes too once nothing of its own is left.
void remove_own_folders(const std::u16string& parent, const OwnerEntries& entries, bool last_close,
                        Removal& removal) {
    OwnMarker& marker = own_marker();
    platform_folder_hold_release(marker.hold);
    marker.hold = nullptr;
    FolderHold* alone = nullptr;
    const bool shared = take_marker_alone(parent, platform_process_id(), alone) == Marker::held;
    const bool all = !shared && remove_owner_folders(parent, entries, removal);
    const bool done = all && (last_close || !marker.hosts_started);
    finish_marker(alone, done, removal);
    if (done) {
        marker.hosts_started = false;
    } else {
        // Still this process's: held again until the process ends or a later close removes it.
        hold_own_marker(marker);
    }
}

// The folders of other owners that nobody uses: under the owner's marker held alone, or, with no
// marker (a release before markers), once the owner's process id has ended.
void remove_stale_folders(const std::u16string& parent, const std::map<uint32_t, OwnerEntries>& owners,
                          Removal& removal) {
    const uint32_t self = platform_process_id();
    for (const auto& [owner, entries] : owners) {
        if (owner == self) continue;  // tv_remove_own_cache_folder's
        FolderHold* alone = nullptr;
        const Marker marker = entries.marker ? take_marker_alone(parent, owner, alone) : Marker::none;
        if (marker == Marker::held) continue;
        if (marker == Marker::none && platform_process_exists(owner)) continue;
        const bool all = remove_owner_folders(parent, entries, removal);
        finish_marker(alone, all, removal);
    }
}

enum class Which { own, stale };

void remove_one_off_folders(Which which, Removal& removal) {
    const uint32_t self = platform_process_id();
    for (const std::u16string& parent : platform_one_off_parents()) {
        std::vector<std::u16string> names;
        if (!platform_list_folder(parent, names)) continue;  // a place no host could have used either
        for (const std::u16string& name : names) {
            uint32_t owner = 0;
            uint32_t host = 0;
            if (!parse_one_off_name(name, owner, host)) continue;
            // Its own host holds it; the ids decide as well for what releases before the hold
            // left, whose hosts held nothing.
            const bool fits =
                which == Which::own ? owner == self : owner != self && !platform_process_exists(owner);
            if (!fits || platform_process_exists(host)) continue;
            const std::u16string folder = joined(parent, name);
            if (!platform_is_own_folder(folder)) continue;
            const Outcome outcome = remove_held_with_retries(folder);
            if (outcome == Outcome::removed) ++removal.removed;
            if (outcome == Outcome::failed) removal.fail(platform_last_error());
        }
    }
}

TvError remove_cache_folders(Which which, bool last_close, int* removed) {
    if (removed != nullptr) *removed = 0;
    Removal removal;
    std::u16string parent;
    // The hosts' own ways to their places, with this process's environment: without a parent
    // the hosts kept no shared folder there.
    if (platform_cache_parent(parent)) {
        std::vector<std::u16string> names;
        if (platform_list_folder(parent, names)) {
            std::map<uint32_t, OwnerEntries> owners = entries_by_owner(names);
            if (which == Which::own) {
                OwnMarker& marker = own_marker();
                std::lock_guard<std::mutex> guard(marker.lock);
                remove_own_folders(parent, owners[platform_process_id()], last_close, removal);
            } else {
                remove_stale_folders(parent, owners, removal);
            }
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
TvError guarded(Which which, bool last_close, int* removed) {
    try {
        return remove_cache_folders(which, last_close, removed);
    } catch (...) {
        client_set_last_os_error(0);
        return TV_ERROR_MEMORY;
    }
}

}  // namespace

void client_cache_folders_before_host_start() {
    OwnMarker& marker = own_marker();
    std::lock_guard<std::mutex> guard(marker.lock);
    marker.hosts_started = true;
    hold_own_marker(marker);
}

void client_sweep_cache_folders() noexcept {
    {
        OwnMarker& marker = own_marker();
        std::lock_guard<std::mutex> guard(marker.lock);
        if (!marker.hosts_started) return;  // no host of this process's since the last sweep
    }
    // What the close leaves for tv_last_os_error is the caller's last call's, not this sweep's.
    const int os_error = client_last_os_error();
    guarded(Which::own, true, nullptr);
    guarded(Which::stale, false, nullptr);
    client_set_last_os_error(os_error);
}

extern "C" {

TvError TV_CALL tv_remove_own_cache_folder(int* removed) {
    return guarded(Which::own, false, removed);
}

TvError TV_CALL tv_remove_stale_cache_folders(int* removed) {
    return guarded(Which::stale, false, removed);
}

}  // extern "C"
