#include "browser/browser_start.h"

#include <cstdio>
#include <string>
#include <vector>

#include "browser/cef_api.h"
#include "browser/handlers.h"
#include "diag/log.h"
#include "host/exit_codes.h"
#include "host/host_globals.h"
#include "platform/platform.h"
#include "platform/utf.h"

cef_app_t host_app;
cef_client_t host_client;
cef_display_handler_t host_display_handler;
cef_life_span_handler_t host_life_span_handler;
cef_load_handler_t host_load_handler;
cef_render_handler_t host_render_handler;
cef_request_handler_t host_request_handler;
cef_main_args_t main_args;

void CEF_CALLBACK static_add_ref(cef_base_ref_counted_t*) noexcept {}
int CEF_CALLBACK static_release(cef_base_ref_counted_t*) noexcept {
    return 0;
}
int CEF_CALLBACK static_has_ref(cef_base_ref_counted_t*) noexcept {
    return 1;
}

namespace {

// `size` must be the whole structure's size as the runtime declares it: a smaller one makes
// the runtime treat the later slots as missing.
template <class T>
void init_static_object(T& object) {
    object.base.size = sizeof(T);
    object.base.add_ref = static_add_ref;
    object.base.release = static_release;
    object.base.has_one_ref = static_has_ref;
    object.base.has_at_least_one_ref = static_has_ref;
}

void CEF_CALLBACK on_before_command_line_processing(cef_app_t*, const cef_string_t*,
                                                    cef_command_line_t* command_line) noexcept {
    if (command_line == nullptr) return;
    cef_string_t name = to_cef_string(u"autoplay-policy");
    cef_string_t value = to_cef_string(u"no-user-gesture-required");
    command_line->append_switch_with_value(command_line, &name, &value);
    clear_cef_string(value);
    clear_cef_string(name);

    for (const char16_t* switch_name : {u"disable-gpu", u"disable-gpu-compositing"}) {
        name = to_cef_string(switch_name);
        command_line->append_switch(command_line, &name);
        clear_cef_string(name);
    }
    release_ref(command_line);
}

// The client hands out its static handlers without taking references: they are never freed.
cef_display_handler_t* CEF_CALLBACK get_display_handler(cef_client_t*) noexcept {
    return &host_display_handler;
}
cef_life_span_handler_t* CEF_CALLBACK get_life_span_handler(cef_client_t*) noexcept {
    return &host_life_span_handler;
}
cef_load_handler_t* CEF_CALLBACK get_load_handler(cef_client_t*) noexcept {
    return &host_load_handler;
}
cef_render_handler_t* CEF_CALLBACK get_render_handler(cef_client_t*) noexcept {
    return &host_render_handler;
}
cef_request_handler_t* CEF_CALLBACK get_request_handler(cef_client_t*) noexcept {
    return &host_request_handler;
}

}  // namespace

void init_host_app() {
    init_static_object(host_app);
    host_app.on_before_command_line_processing = on_before_command_line_processing;
}

void init_handler_objects() {
    init_static_object(host_client);
    host_client.get_display_handler = get_display_handler;
    host_client.get_life_span_handler = get_life_span_handler;
    host_client.get_load_handler = get_load_handler;
    host_client.get_render_handler = get_render_handler;
    host_client.get_request_handler = get_request_handler;

    init_static_object(host_display_handler);
    host_display_handler.on_console_message = on_console_message;

    init_static_object(host_life_span_handler);
    host_life_span_handler.on_before_popup = on_before_popup;
    host_life_span_handler.on_after_created = on_after_created;
    host_life_span_handler.on_before_close = on_before_close;

    init_static_object(host_load_handler);
    host_load_handler.on_load_end = on_load_end;
    host_load_handler.on_load_error = on_load_error;

    init_static_object(host_render_handler);
    host_render_handler.get_view_rect = get_view_rect;
    host_render_handler.on_paint = on_paint;

    // Only the render process's end; every other request decision stays the runtime's.
    init_static_object(host_request_handler);
    host_request_handler.on_render_process_terminated = on_render_process_terminated;
}

namespace {

std::u16string cache_folder_name(uint32_t owner, uint32_t n) {
    std::string digits = std::to_string(owner);
    if (n > 1) digits += "-" + std::to_string(n);
    std::u16string name = u"MIRQ-TV-Cache-";
    name.append(digits.begin(), digits.end());
    return name;
}

void log_cache_line(const std::string& text) {
    log_line(text.c_str());
}

std::string os_error_text(int error) {
    return "OS error " + std::to_string(error);
}

constexpr const char* TV_NO_CACHE_PARENT = "no private cache parent";

enum class NamedFolder { taken, all_held, unusable };

// The lowest folder of the owner's in `parent` that no live host holds: a single TV, and hosts
// one after another, keep the owner's first folder and share its cookies and cache.
NamedFolder take_named_folder(const std::u16string& parent, uint32_t owner, std::u16string& path,
                              int& last_error) {
    uint32_t held = 0;
    for (uint32_t n = 1; n <= TV_CACHE_FOLDER_LIMIT; ++n) {
        const std::u16string name = cache_folder_name(owner, n);
        FolderLock* lock = nullptr;
        const FolderLockResult result = platform_folder_lock(parent + platform_path_separator() + name, lock);
        if (result != FolderLockResult::taken) {
            if (result == FolderLockResult::held) ++held;
            if (result == FolderLockResult::failed) last_error = platform_last_error();
            continue;
        }
        if (!platform_private_cache_folder(name, path)) {
            // Something that is not this user's private folder stands under that name: left as
            // it is, and so is what was there of its lock.
            last_error = platform_last_error();
            platform_folder_lock_abandon(lock);
            path.clear();
            continue;
        }
        globals.cache_folder = path;
        globals.cache_lock = lock;
        globals.remove_cache_folder = globals.test_mode;
        if (n > 1) {
            log_cache_line("cache folder " + utf16_to_utf8(name) + ": " + std::to_string(n - 1) +
                           " before it in use or unusable");
        }
        return NamedFolder::taken;
    }
    return held == TV_CACHE_FOLDER_LIMIT ? NamedFolder::all_held : NamedFolder::unusable;
}

// A folder of this run's alone, named after the owner and the host so that a clean-up can tell
// when both have ended (a killed host cannot remove it); it goes at the end of the run.
bool make_one_off_folder(uint32_t owner, std::u16string& path, std::string& tried) {
    const std::string prefix =
        TV_ONE_OFF_FOLDER_PREFIX + std::to_string(owner) + "-" + std::to_string(platform_process_id()) + "-";
    const std::vector<std::u16string> parents = platform_one_off_parents();
    if (parents.empty()) tried += "; no folder fit for a one-off folder";
    for (const std::u16string& parent : parents) {
        if (platform_make_one_off_folder(parent, utf8_to_utf16(prefix), path)) {
            globals.cache_folder = path;
            globals.remove_cache_folder = true;
            // Held for the run: no clean-up takes a held folder, whatever it makes of the ids in
            // its name (in another pid namespace, or after an id was used again).
            FolderHold* hold = nullptr;
            if (platform_folder_hold(path, false, hold) == FolderHoldResult::taken) globals.cache_hold = hold;
            return true;
        }
        tried += "; no one-off folder in " + utf16_to_utf8(parent) + " (" +
                 os_error_text(platform_last_error()) + ")";
    }
    path.clear();
    return false;
}

// Ends the start with the reason, in the log and for the Linux host's standard error.
bool no_cache_folder(const std::string& reason) {
    globals.cache_folder_failure = reason;
    log_cache_line(reason);
    return false;
}

// The run's own folder goes under a hold that nobody else shares, so that a clean-up and this
// removal never work on it at once; the run's own hold is given up for it.
bool remove_run_folder(const std::u16string& folder) {
    platform_folder_hold_release(globals.cache_hold);
    globals.cache_hold = nullptr;
    FolderHold* hold = nullptr;
    switch (platform_folder_hold(folder, true, hold)) {
        case FolderHoldResult::taken: {
            uint32_t entries = 0;
            return platform_remove_held_folder(hold, entries);
        }
        case FolderHoldResult::absent:
            return true;
        case FolderHoldResult::held:
        case FolderHoldResult::failed:
            break;
    }
    return false;
}

}  // namespace

bool make_cache_path(std::u16string& path) {
    path.clear();
    globals.cache_folder_failure.clear();
    const uint32_t owner = globals.block != nullptr ? shared_load(globals.block->owner_pid) : 0;
    std::u16string parent;
    std::string tried;
    if (platform_cache_parent(parent)) {
        int last_error = 0;
        switch (take_named_folder(parent, owner, path, last_error)) {
            case NamedFolder::taken:
                return true;
            case NamedFolder::all_held:
                return no_cache_folder("no free cache folder: all " + std::to_string(TV_CACHE_FOLDER_LIMIT) +
                                       " folders of owner " + std::to_string(owner) +
                                       " are in use by other hosts");
            case NamedFolder::unusable:
                // A parent that cannot be written (read-only, full) or names that are not ours:
                // a folder of this run's alone serves as well as when there is no parent.
                tried = "cache folders in " + utf16_to_utf8(parent) + " unusable (" +
                        os_error_text(last_error) + ")";
                break;
        }
    } else {
        // No private parent for the shared name: a profile of this run alone rather than the
        // runtime's default root in the user's home, which every host of every game shares
        // and which would shut out any second host.
        tried = TV_NO_CACHE_PARENT;
    }
    if (make_one_off_folder(owner, path, tried)) {
        // Said only when something failed on the way: no parent at all is a fresh machine's lot.
        if (tried != TV_NO_CACHE_PARENT) log_cache_line(tried + ": this run uses " + utf16_to_utf8(path));
        return true;
    }
    return no_cache_folder("no usable cache folder: " + tried);
}

void release_cache_folder() noexcept {
    if (globals.remove_cache_folder && !globals.cache_folder.empty()) {
        // The removal builds paths and may run out of memory: that leaves the folder behind,
        // never the run without its orderly end. The line is made without allocating.
        bool removed = false;
        bool out_of_memory = false;
        int error = 0;
        try {
            removed = remove_run_folder(globals.cache_folder);
            if (!removed) error = platform_last_error();
        } catch (...) {
            out_of_memory = true;
        }
        if (!removed) {
            char line[64];
            if (out_of_memory) {
                std::snprintf(line, sizeof line, "cache folder not removed (out of memory)");
            } else {
                std::snprintf(line, sizeof line, "cache folder not removed (OS error %d)", error);
            }
            log_line(line);
        }
    }
    platform_folder_hold_release(globals.cache_hold);
    globals.cache_hold = nullptr;
    platform_folder_lock_release(globals.cache_lock, globals.remove_cache_folder);
    globals.cache_lock = nullptr;
    globals.cache_folder.clear();
    globals.remove_cache_folder = false;
}

int start_browser(const std::u16string& module_folder) {
    init_handler_objects();

    cef_settings_t settings = {};
    settings.size = sizeof settings;
    settings.no_sandbox = 1;
    settings.windowless_rendering_enabled = 1;
    settings.log_severity = LOGSEVERITY_ERROR;
    settings.resources_dir_path = to_cef_string(module_folder);
    settings.locales_dir_path = to_cef_string(module_folder);
    settings.locale = to_cef_string(u"en-US");
    std::u16string cache_path;
    if (!make_cache_path(cache_path)) {
        clear_cef_string(settings.resources_dir_path);
        clear_cef_string(settings.locales_dir_path);
        clear_cef_string(settings.locale);
        return TV_EXIT_INITIALIZE_FAILED;
    }
    settings.cache_path = to_cef_string(cache_path);

    const int initialized = globals.cef.cef_initialize(&main_args, &settings, &host_app, nullptr);

    clear_cef_string(settings.resources_dir_path);
    clear_cef_string(settings.locales_dir_path);
    clear_cef_string(settings.locale);
    clear_cef_string(settings.cache_path);

    if (initialized == 0) {
        log_line("CEF initialize failed");
        release_cache_folder();
        return TV_EXIT_INITIALIZE_FAILED;  // the runtime is not shut down after a failed initialisation
    }

    cef_window_info_t window_info = {};
    window_info.parent_window = platform_desktop_window();
    window_info.windowless_rendering_enabled = 1;
    window_info.bounds = {0, 0, TV_WIDTH, TV_HEIGHT};

    cef_browser_settings_t browser_settings = {};
    browser_settings.size = sizeof browser_settings;
    browser_settings.windowless_frame_rate = TV_WINDOWLESS_FRAME_RATE;

    cef_string_t url = to_cef_string(u"about:blank");
    const int created = globals.cef.cef_browser_host_create_browser(&window_info, &host_client, &url,
                                                                    &browser_settings, nullptr, nullptr);
    clear_cef_string(url);

    if (created == 0) {
        globals.cef.cef_shutdown();
        release_cache_folder();
        return TV_EXIT_CREATE_FAILED;
    }
    // No browser exists yet: it arrives later in on_after_created.
    return 0;
}
