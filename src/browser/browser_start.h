// Preparing the runtime for the host and starting its one windowless browser: the seven static
// runtime objects the host hands out, the switches every runtime process gets, the settings,
// the cache folder, and the creation request.
#pragma once

#include <cstdint>
#include <string>

#include "browser/cef_capi.h"

// Filled once, never freed; reference counting by stubs that keep no count.
extern cef_app_t host_app;
extern cef_client_t host_client;
extern cef_display_handler_t host_display_handler;
extern cef_life_span_handler_t host_life_span_handler;
extern cef_load_handler_t host_load_handler;
extern cef_render_handler_t host_render_handler;
extern cef_request_handler_t host_request_handler;

// The process's main arguments, passed to both execute_process and initialize.
extern cef_main_args_t main_args;

constexpr int TV_WINDOWLESS_FRAME_RATE = 24;

// Fills host_app; runs in every process, sub-processes included, before execute_process.
void init_host_app();

// Fills host_client and its five handlers.
void init_handler_objects();

// Initialises the runtime and asks for the browser. Returns 0 once creation has started,
// 27 when initialisation failed, 28 when the creation request failed.
int start_browser(const std::u16string& module_folder);

// The browser's cache folder for the block's owner: the lowest of "MIRQ-TV-Cache-<owner_pid>"
// and "MIRQ-TV-Cache-<owner_pid>-<n>" (n = 2 to TV_CACHE_FOLDER_LIMIT) whose lock no live host
// holds, in a folder where nobody else can have made or linked that name (see
// platform_private_cache_folder: on Linux the folder is made here, on Windows the runtime makes
// it). The lock is taken here and kept in `globals` for the host's life. Without such a parent,
// or when no folder of the owner's there can be used while not all are held: a one-off folder
// of this run's alone (see platform_one_off_parents), named after the owner and the host, held
// (platform_folder_hold) for the run and removed at its end.
// False, with the reason logged and kept in `globals.cache_folder_failure`, when live hosts hold
// every folder of the owner or no folder could be had anywhere: the start then ends with 27.
bool make_cache_path(std::u16string& path);

// At the end of the run, once the runtime is shut down: removes the cache folder when it was
// this run's alone (test mode, a one-off folder), under a hold that nobody else shares, and
// gives up its lock and its hold. Never throws: a removal that fails, out of memory too, leaves
// the folder and a log line, and the run ends in order.
void release_cache_folder() noexcept;

// The reference-counting stubs shared by the seven static objects.
void CEF_CALLBACK static_add_ref(cef_base_ref_counted_t* self) noexcept;
int CEF_CALLBACK static_release(cef_base_ref_counted_t* self) noexcept;
int CEF_CALLBACK static_has_ref(cef_base_ref_counted_t* self) noexcept;
