#include "browser/browser_start.h"

#include <cstdio>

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

}  // namespace

bool make_cache_path(std::u16string& path) {
    path.clear();
    const uint32_t owner = globals.block != nullptr ? shared_load(globals.block->owner_pid) : 0;
    std::u16string parent;
    if (!platform_cache_parent(parent)) {
        // No private parent for the shared name: a profile of this run alone rather than the
        // runtime's default root in the user's home, which every host of every game shares
        // and which would shut out any second host.
        if (platform_unique_private_folder(u"mirq-tv-host-", path)) {
            globals.cache_folder = path;
            globals.remove_cache_folder = true;
        }
        return true;
    }
    // The lowest folder that no live host holds: a single TV, and hosts one after another, keep
    // the owner's first folder and share its cookies and cache.
    uint32_t held = 0;
    int last_error = 0;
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
            // Something that is not this user's private folder stands under that name.
            last_error = platform_last_error();
            platform_folder_lock_release(lock, false);
            path.clear();
            continue;
        }
        globals.cache_folder = path;
        globals.cache_lock = lock;
        globals.remove_cache_folder = globals.test_mode;
        if (n > 1) {
            const std::string text = utf16_to_utf8(name);
            log_cache_line("cache folder " + text + ": " + std::to_string(n - 1) +
                           " before it in use or unusable");
        }
        return true;
    }
    if (held == TV_CACHE_FOLDER_LIMIT) {
        log_cache_line("no free cache folder: all " + std::to_string(TV_CACHE_FOLDER_LIMIT) +
                       " folders of owner " + std::to_string(owner) + " are in use by other hosts");
    } else {
        log_cache_line("no usable cache folder for owner " + std::to_string(owner) + ": " +
                       std::to_string(held) + " in use by other hosts, the others failed (OS error " +
                       std::to_string(last_error) + ")");
    }
    return false;
}

void release_cache_folder() noexcept {
    if (globals.remove_cache_folder && !globals.cache_folder.empty()) {
        // The removal builds paths and may run out of memory: that leaves the folder behind,
        // never the run without its orderly end. The line is made without allocating.
        bool removed = false;
        bool out_of_memory = false;
        int error = 0;
        try {
            uint32_t entries = 0;
            removed = platform_remove_tree(globals.cache_folder, entries);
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
