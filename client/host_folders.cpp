// A host folder of each TV's own, laid out from the shipped one with hard links (copies where
// the file system allows no link): a host keeps its log in its own folder, and one folder per
// TV gives every TV a log, and so a reason, of its own.
//
// In use means held: the library holds each folder it laid out from the prepare to the removal,
// and a removal (its own, or any clean-up) takes a folder only under a hold of its own that
// nobody shares, and only while no host holds its log (on Windows a running host's current
// folder counts as held as well). What a removal cannot take now (on Windows the files whose
// image another copy's host has loaded) is set aside under a name of its own and taken later,
// once nothing holds it. Nothing is made or removed in a parent where another user could swap it.
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "client_internal.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t TV_HOST_FOLDER_TRIES = 100;  // new names tried before giving up
constexpr size_t TV_NAME_LETTERS = 12;          // 26^12 names: nobody guesses the next one
constexpr int TV_LINK_DEPTH = 16;               // links to folders followed within one another
// The OS's numbers, the same on both targets (ENOENT, ERROR_FILE_NOT_FOUND; EEXIST and
// ERROR_ALREADY_EXISTS differ, so that one comes from std::errc).
constexpr int TV_OS_FILE_NOT_FOUND = 2;
constexpr const char* TV_ASIDE_MARK = "aside-";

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

bool is_host_output(const std::string& name) {
    for (const char* output : TV_HOST_OUTPUT_FILES) {
        if (equal_ignoring_case(name, output)) return true;
    }
    return false;
}

bool all_digits(const std::string& text, size_t most) {
    if (text.empty() || text.size() > most) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool all_letters(const std::string& text) {
    if (text.size() != TV_NAME_LETTERS) return false;
    for (char c : text) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

enum class Kind {
    none,
    numbered,  // "<prefix><pid>-<n>", of release 3.0: its owner's process id tells whether it is stale
    tv,        // "<prefix><pid>-<letters>": held from its prepare to its removal
    aside      // "<prefix>aside-<letters>": what a removal could not take at once
};

Kind kind_of(const std::string& name, uint32_t& pid) {
    const size_t prefix = std::strlen(TV_HOST_FOLDER_PREFIX);
    if (name.compare(0, prefix, TV_HOST_FOLDER_PREFIX) != 0) return Kind::none;
    const std::string rest = name.substr(prefix);
    if (rest.compare(0, std::strlen(TV_ASIDE_MARK), TV_ASIDE_MARK) == 0)
        return all_letters(rest.substr(std::strlen(TV_ASIDE_MARK))) ? Kind::aside : Kind::none;
    const size_t dash = rest.find('-');
    if (dash == std::string::npos || !all_digits(rest.substr(0, dash), 10)) return Kind::none;
    const uint64_t value = std::stoull(rest.substr(0, dash));
    if (value > 0xFFFFFFFFu) return Kind::none;
    pid = static_cast<uint32_t>(value);
    const std::string tail = rest.substr(dash + 1);
    if (all_digits(tail, 10)) return Kind::numbered;
    return all_letters(tail) ? Kind::tv : Kind::none;
}

std::string random_letters() {
    std::string letters;
    try {
        std::random_device source;
        std::uniform_int_distribution<int> letter('a', 'z');
        for (size_t i = 0; i < TV_NAME_LETTERS; ++i) letters += static_cast<char>(letter(source));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // No random device: names stay new, only less hard to guess.
        static std::mt19937_64 fallback(platform_tick_ms() ^
                                        (static_cast<uint64_t>(platform_process_id()) << 32));
        letters.clear();
        std::uniform_int_distribution<int> letter('a', 'z');
        for (size_t i = 0; i < TV_NAME_LETTERS; ++i) letters += static_cast<char>(letter(fallback));
    }
    return letters;
}

std::u16string joined(const std::u16string& folder, const std::u16string& name) {
    if (!folder.empty() && folder.back() != platform_path_separator() && folder.back() != u'/')
        return folder + platform_path_separator() + name;
    return folder + name;
}

std::string name_of(const std::u16string& path) {
    return utf16_to_utf8(fs::path(path).filename().u16string());
}

// Every host folder that this process laid out and holds, and every parent it laid them out in
// or cleaned up, for the sweep after the last session.
struct LaidOut {
    std::u16string path;
    FolderHold* hold;
};

struct Registry {
    std::mutex lock;
    std::vector<LaidOut> folders;
    std::vector<std::u16string> parents;
};

Registry& registry() {
    static Registry* list = new Registry;  // never destroyed: the holds last until the process ends
    return *list;
}

// With the registry's lock held.
void note_parent(Registry& list, const std::u16string& parent) {
    for (const std::u16string& known : list.parents) {
        if (known == parent) return;
    }
    list.parents.push_back(parent);
}

bool registered(Registry& list, const std::u16string& path) {
    for (const LaidOut& folder : list.folders) {
        if (folder.path == path) return true;
    }
    return false;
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

// ---- Laying out -------------------------------------------------------------------------------

struct LayOut {
    fs::path shipped;  // the root, as given
    fs::path parent;   // the new folder's parent: never laid out into it
    FolderHold* hold;  // the new folder
    int copies = 0;
    int error = 0;  // the OS's word on the first thing that could not be laid out

    bool fail(int os_error) {
        if (error == 0) error = os_error != 0 ? os_error : static_cast<int>(std::errc::io_error);
        return false;
    }
};

bool lay_out_folder(LayOut& job, const fs::path& source, const fs::path& relative, MadeFolder* target,
                    int depth);

// A made folder's handle goes also when running out of memory unwinds the lay-out.
struct MadeFolderHandle {
    MadeFolder* folder;
    ~MadeFolderHandle() { platform_made_folder_close(folder); }
};

// A relative link that stays inside the shipped folder leads to its target from the new folder
// too (Linux); any other leads out of it, where the new folder's own copy must not depend on
// where it lies: it is laid out as what it leads to.
bool stays_inside(const fs::path& relative_folder, const fs::path& text) {
    if (text.empty() || text.is_absolute() || text.has_root_name() || text.has_root_directory()) return false;
    const fs::path normal = (relative_folder / text).lexically_normal();
    return !normal.empty() && *normal.begin() != "..";
}

bool lay_out_entry(LayOut& job, const fs::directory_entry& entry, const fs::path& relative,
                   MadeFolder* target, int depth) {
    const std::u16string name = entry.path().filename().u16string();
    const std::string text = utf16_to_utf8(name);
    std::error_code failed;
    fs::file_status status = entry.symlink_status(failed);
    if (failed) return job.fail(failed.value());
    fs::path source = entry.path();
    if (fs::is_symlink(status)) {
        const fs::path link = fs::read_symlink(source, failed);
        if (failed) return job.fail(failed.value());
        if (stays_inside(relative, link) && platform_place_link(target, name, link.u16string())) return true;
        // Laid out as what it leads to: one that leads nowhere cannot be, and the folder could
        // not start.
        source = fs::canonical(source, failed);
        if (failed) return job.fail(failed.value());
        status = fs::status(source, failed);
        if (failed) return job.fail(failed.value());
        if (fs::is_directory(status) && ++depth > TV_LINK_DEPTH)
            return job.fail(static_cast<int>(std::errc::too_many_symbolic_link_levels));
    }
    if (fs::is_directory(status)) {
        // Never into itself: the parent of the new folder when it lies inside, and every folder by a
        // host folder's name (with the shipped folder as the parent, the TVs' folders made before).
        std::error_code unknown;
        if (text.compare(0, std::strlen(TV_HOST_FOLDER_PREFIX), TV_HOST_FOLDER_PREFIX) == 0 ||
            fs::equivalent(source, job.parent, unknown))
            return true;
        const MadeFolderHandle made{platform_make_subfolder(target, name)};
        if (made.folder == nullptr) return job.fail(platform_last_error());
        return lay_out_folder(job, source, relative / name, made.folder, depth);
    }
    if (fs::is_regular_file(status)) {
        if (is_host_output(text)) return true;
        const PlacedFile placed = platform_place_file(target, name, source.u16string());
        if (placed == PlacedFile::failed) return job.fail(platform_last_error());
        if (placed == PlacedFile::copied) ++job.copies;
    }
    // Anything else (a socket, a pipe) belongs to no host folder.
    return true;
}

bool lay_out_folder(LayOut& job, const fs::path& source, const fs::path& relative, MadeFolder* target,
                    int depth) {
    std::error_code failed;
    // Stepped with an error code: a listing that fails part-way is the OS's error, not a throw.
    for (fs::directory_iterator entry(source, failed); !failed && entry != fs::directory_iterator();
         entry.increment(failed)) {
        if (!lay_out_entry(job, *entry, relative, target, depth)) return false;
    }
    return failed ? job.fail(failed.value()) : true;
}

// ---- Removing -------------------------------------------------------------------------------

enum class Removed {
    gone,   // the folder's name is free (what was in use is set aside)
    held,   // a hold, a host's log or a running host of this process is in the way: untouched
    stayed  // something stayed (tv_last_os_error's number in `error`)
};

std::u16string aside_name() {
    return utf8_to_utf16(std::string(TV_HOST_FOLDER_PREFIX) + TV_ASIDE_MARK + random_letters());
}

// Removes the folder under the hold alone `alone`, which it gives up; with `set_aside`, what is
// in use is moved into a folder set aside.
Removed remove_alone(FolderHold* alone, bool set_aside, int& error) {
    uint32_t entries = 0;
    const std::u16string aside = aside_name();
    if (platform_remove_held_folder(alone, entries, set_aside ? &aside : nullptr)) return Removed::gone;
    error = platform_last_error();
    return Removed::stayed;
}

// A folder that is nobody's to use now: taken alone, and only when no host holds its log.
Removed remove_unheld(const std::u16string& folder, bool set_aside, int& error) {
    FolderHold* alone = nullptr;
    const FolderHoldResult taken = platform_folder_hold(folder, true, alone);
    if (taken == FolderHoldResult::absent) return Removed::gone;
    if (taken == FolderHoldResult::held) return Removed::held;
    if (taken == FolderHoldResult::failed) {
        error = platform_last_error();
        return Removed::stayed;
    }
    if (log_held(folder)) {
        platform_folder_hold_release(alone);
        return Removed::held;
    }
    return remove_alone(alone, set_aside, error);
}

struct Sweep {
    int removed = 0;
    int error = 0;  // the first failure's OS error
    bool failed = false;
};

// What earlier processes and removals left in `parent`: with `everything`, the folders of
// ended copies as well as the ones set aside. This process's own folders stay. Throws only when
// out of memory.
void sweep(const std::u16string& parent, bool everything, Sweep& result) {
    std::vector<std::u16string> names;
    if (!platform_list_folder(parent, names)) return;  // nothing there
    const uint32_t self = platform_process_id();
    for (const std::u16string& name : names) {
        uint32_t owner = 0;
        const Kind kind = kind_of(utf16_to_utf8(name), owner);
        if (kind == Kind::none || (kind != Kind::aside && !everything)) continue;
        const std::u16string folder = joined(parent, name);
        if (kind == Kind::numbered) {
            // Release 3.0 held nothing: its rule stays, its owner's id ended and its log free.
            if (owner == self || platform_process_exists(owner) || !platform_is_own_folder(folder)) continue;
        } else if (kind == Kind::tv) {
            Registry& list = registry();
            std::lock_guard<std::mutex> guard(list.lock);
            if (registered(list, folder)) continue;
        }
        int error = 0;
        switch (remove_unheld(folder, kind != Kind::aside, error)) {
            case Removed::gone:
                ++result.removed;
                break;
            case Removed::held:
                break;
            case Removed::stayed:
                // What was set aside waits for whoever still uses its files; a link by such a name,
                // or another user's folder, is nobody's to remove here.
                if (kind == Kind::aside || !platform_is_own_folder(folder)) break;
                if (!result.failed) result.error = error;
                result.failed = true;
                break;
        }
    }
}

TvError os_failure(TvError error, int os_error) {
    client_set_last_os_error(os_error);
    return error;
}

// TV_OK when `parent` may hold host folders; otherwise why not (an unsafe one is refused).
TvError judge_parent(const std::u16string& parent, bool missing_is_ok) {
    switch (platform_parent_trust(parent)) {
        case ParentTrust::trusted:
            return TV_OK;
        case ParentTrust::missing:
            if (missing_is_ok) return TV_OK;
            return os_failure(TV_ERROR_NOT_FOUND, TV_OS_FILE_NOT_FOUND);
        case ParentTrust::unsafe:
            return os_failure(TV_ERROR_UNSAFE_FOLDER, 0);
        case ParentTrust::failed:
            break;
    }
    return os_failure(TV_ERROR_NOT_FOUND, TV_OS_FILE_NOT_FOUND);
}

// Gives back the hold of a folder that could not be laid out whole, and removes it.
void abandon(FolderHold* shared, const std::u16string& folder) {
    platform_folder_hold_release(shared);
    int error = 0;
    remove_unheld(folder, true, error);
}

}  // namespace

TvError client_host_folder_start_check(const std::u16string& program) {
    const std::u16string folder = client_folder_of(program);
    if (name_of(folder).compare(0, std::strlen(TV_HOST_FOLDER_PREFIX), TV_HOST_FOLDER_PREFIX) != 0)
        return TV_OK;
    Registry& list = registry();
    std::lock_guard<std::mutex> guard(list.lock);
    for (const LaidOut& laid_out : list.folders) {
        if (platform_path_is_in_held_folder(laid_out.hold, program)) return TV_OK;
    }
    return TV_ERROR_UNSAFE_FOLDER;
}

void client_sweep_host_folders() noexcept {
    try {
        std::vector<std::u16string> parents;
        {
            Registry& list = registry();
            std::lock_guard<std::mutex> guard(list.lock);
            parents = list.parents;
        }
        for (const std::u16string& parent : parents) {
            if (platform_parent_trust(parent) != ParentTrust::trusted) continue;
            Sweep result;
            sweep(parent, true, result);
        }
    } catch (...) {
        // Out of memory: what stays is taken by a later sweep.
    }
}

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
        if (!fs::is_directory(fs::path(shipped), failed) || !fs::is_directory(fs::path(parent), failed))
            return os_failure(TV_ERROR_NOT_FOUND, TV_OS_FILE_NOT_FOUND);
        // A name nobody can guess, so that nobody makes it first; the process id tells a person
        // whose it was. Anything by the name already (a stray file, a dangling link) is passed by.
        const std::string stem = TV_HOST_FOLDER_PREFIX + std::to_string(platform_process_id()) + "-";
        std::u16string folder;
        FolderHold* hold = nullptr;
        for (uint32_t tries = 0; hold == nullptr; ++tries) {
            if (tries == TV_HOST_FOLDER_TRIES)
                return os_failure(TV_ERROR_HOST_FOLDER, std::make_error_code(std::errc::file_exists).value());
            const std::u16string name = utf8_to_utf16(stem + random_letters());
            folder = joined(parent, name);
            if (utf16_to_utf8(folder).size() + 1 > tv_folder_bytes)
                return client_fail(TV_ERROR_ARGUMENT, false);
            switch (platform_make_held_folder(parent, name, hold)) {
                case HeldFolderMade::made:
                case HeldFolderMade::name_taken:
                    break;
                case HeldFolderMade::parent_missing:
                    return os_failure(TV_ERROR_NOT_FOUND, TV_OS_FILE_NOT_FOUND);
                case HeldFolderMade::parent_unsafe:
                    return os_failure(TV_ERROR_UNSAFE_FOLDER, 0);
                case HeldFolderMade::failed:
                    return client_fail(TV_ERROR_HOST_FOLDER, true);
            }
        }
        LayOut job{fs::path(shipped), fs::path(parent), hold};
        bool laid_out = false;
        try {
            const MadeFolderHandle root{platform_open_made_folder(hold)};
            if (root.folder == nullptr) {
                job.fail(platform_last_error());
            } else {
                laid_out = lay_out_folder(job, job.shipped, fs::path(), root.folder, 0);
            }
            Registry& list = registry();
            std::lock_guard<std::mutex> guard(list.lock);
            note_parent(list, parent);
            if (laid_out) list.folders.push_back({folder, hold});
        } catch (...) {
            abandon(hold, folder);
            throw;
        }
        if (!laid_out) {
            abandon(hold, folder);
            return os_failure(TV_ERROR_HOST_FOLDER, job.error);
        }
        Sweep swept;
        sweep(parent, false, swept);
        const std::string text = utf16_to_utf8(folder);
        std::memcpy(tv_folder, text.c_str(), text.size() + 1);
        if (copied_files != nullptr) *copied_files = job.copies;
        return client_ok();
    });
}

TvError TV_CALL tv_remove_host_folder(const char* tv_folder) {
    if (tv_folder == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    return client_guarded([&] {
        const std::u16string folder = utf8_to_utf16(tv_folder);
        const std::u16string parent = client_folder_of(folder);
        uint32_t owner = 0;
        const Kind kind = kind_of(name_of(folder), owner);
        if (kind != Kind::tv && kind != Kind::numbered) return client_fail(TV_ERROR_ARGUMENT, false);
        const TvError trusted = judge_parent(parent, true);
        if (trusted != TV_OK) return trusted;
        Registry& list = registry();
        TvError result = TV_OK;
        {
            std::lock_guard<std::mutex> guard(list.lock);
            size_t i = 0;
            while (i < list.folders.size() && list.folders[i].path != folder) ++i;
            if (i == list.folders.size()) {
                // Not laid out here, or removed before: only nothing at all is no failure.
                std::error_code failed;
                if (fs::exists(fs::symlink_status(fs::path(folder), failed)))
                    return client_fail(TV_ERROR_ARGUMENT, false);
            } else {
                LaidOut& laid_out = list.folders[i];
                if (client_folder_has_running_host(folder) || log_held(folder))
                    return client_fail(TV_ERROR_HOST_RUNNING, false);
                platform_folder_hold_release(laid_out.hold);
                laid_out.hold = nullptr;
                FolderHold* alone = nullptr;
                const FolderHoldResult taken = platform_folder_hold(folder, true, alone);
                int error = 0;
                Removed removed = Removed::gone;
                if (taken == FolderHoldResult::taken) {
                    removed = remove_alone(alone, true, error);
                } else if (taken == FolderHoldResult::held) {
                    removed = Removed::held;  // on Windows: a host of another process runs from it
                } else if (taken == FolderHoldResult::failed) {
                    error = platform_last_error();
                    removed = Removed::stayed;
                }
                if (removed == Removed::gone ||
                    platform_folder_hold(folder, false, laid_out.hold) != FolderHoldResult::taken) {
                    list.folders.erase(list.folders.begin() + static_cast<std::ptrdiff_t>(i));
                }
                if (removed == Removed::held) result = client_fail(TV_ERROR_HOST_RUNNING, false);
                if (removed == Removed::stayed) result = os_failure(TV_ERROR_REMOVE, error);
            }
        }
        Sweep swept;
        sweep(parent, false, swept);
        return result == TV_OK ? client_ok() : result;
    });
}

TvError TV_CALL tv_remove_stale_host_folders(const char* parent_folder, int* removed) {
    if (removed != nullptr) *removed = 0;
    if (parent_folder == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    return client_guarded([&] {
        const std::u16string parent = utf8_to_utf16(parent_folder);
        const ParentTrust trust = platform_parent_trust(parent);
        if (trust == ParentTrust::missing || trust == ParentTrust::failed)
            return client_ok();  // nothing there
        if (trust == ParentTrust::unsafe) return os_failure(TV_ERROR_UNSAFE_FOLDER, 0);
        {
            Registry& list = registry();
            std::lock_guard<std::mutex> guard(list.lock);
            note_parent(list, parent);
        }
        Sweep swept;
        sweep(parent, true, swept);
        if (removed != nullptr) *removed = swept.removed;
        if (swept.failed) return os_failure(TV_ERROR_REMOVE, swept.error);
        return client_ok();
    });
}

}  // extern "C"
