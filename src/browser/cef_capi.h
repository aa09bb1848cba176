// The browser runtime's plain-function interface (CEF's C API) at the version the host
// targets, CEF 132: the handful of exported functions the host looks up at run time and the
// structures of function pointers that both sides call through.
//
// Nothing here is checked by the runtime except a few sizes, so the declarations have to be
// right by construction:
//  - On 32-bit Windows every callback in these structures is __stdcall (the callee pops its
//    own arguments) while the exported functions and the string destructor are __cdecl. A
//    callback whose parameter list is off by a single int, or a double counted as 4 bytes,
//    leaves the stack pointer wrong in the caller and corrupts its frame; nothing fails at
//    the call itself. Every parameter list below is the runtime's own, member for member.
//  - The runtime compares the `size` of the settings structures for exact equality and
//    ignores any callback that lies beyond `base.size` of a ref-counted structure, so every
//    structure is asserted member by member and in total at the end of this file, for both
//    targets. An assertion that fires means the declaration is wrong, not the number.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// The callee pops the arguments here, so the byte total of a parameter list matters as much as the
// types. For example, on_load_end takes four 4-byte arguments and returns with 16 bytes popped.
// The macro goes inside the declarator, as in (CEF_CALLBACK* name), because it is part of the
// pointer's type.
#define CEF_CALLBACK __stdcall
#else
#define CEF_CALLBACK
#endif

#if defined(_WIN32)
// This test covers all Windows targets, unlike the one for CEF_CALLBACK. The convention has no
// separate effect on 64-bit compilers. On 32-bit Windows the caller pops the arguments, so a
// pointer typed with the wrong one of the two macros unbalances the stack by the size of the
// argument list.
#define CEF_EXPORT_CALL __cdecl
#else
#define CEF_EXPORT_CALL
#endif

// ---------------------------------------------------------------------------------------
// Basic types

using cef_char_t = char16_t;

// `dtor` is a plain function pointer, not CEF_CALLBACK: __cdecl on 32-bit Windows.
struct cef_string_utf16_t {
    // Read this together with length rather than up to a terminator. In an empty or zeroed string
    // it is null.
    char16_t* str;
    // Counted in char16_t units, not bytes and not characters. to_cef_string passes the size of
    // its view, so "abc" gives 3 here and takes 6 bytes of text.
    size_t length;
    // Frees str when the string owns its buffer, and is null when the string merely refers to
    // memory owned elsewhere. A plain struct assignment copies this pointer along with str, so
    // clearing both copies would free one buffer twice.
    void (*dtor)(char16_t* str);
};

using cef_string_t = cef_string_utf16_t;
using cef_string_userfree_utf16_t = cef_string_utf16_t*;
using cef_string_userfree_t = cef_string_utf16_t*;

// Lists and maps of strings are owned by the runtime and only handled through pointers.
struct cef_string_list_opaque_t;
// Left incomplete, so sizeof or a member access on it does not compile. The single map and the
// multimap are separate types, so a request's header map cannot be passed where command-line
// switches are expected.
struct cef_string_map_opaque_t;
// Unlike the plain map, this one can hold several values under one key, which request headers need
// because a header name may repeat.
struct cef_string_multimap_opaque_t;
using cef_string_list_t = cef_string_list_opaque_t*;
using cef_string_map_t = cef_string_map_opaque_t*;
using cef_string_multimap_t = cef_string_multimap_opaque_t*;

// ARGB, not premultiplied.
using cef_color_t = uint32_t;

// HWND / HCURSOR on Windows, an X11 id (unsigned long) on Linux: pointer-sized integers on
// both targets, which is all the ABI sees.
using cef_window_handle_t = uintptr_t;
using cef_cursor_handle_t = uintptr_t;

// ---------------------------------------------------------------------------------------
// Enumerations
//
// Each is 4 bytes on both targets, as the runtime's C enums are. The underlying type is
// fixed to int so that any value the runtime sends (flag combinations, error codes and
// values not listed here) is a valid value of the type rather than undefined behaviour.

enum cef_log_severity_t : int {
    // Being 0, this is what a zeroed cef_settings_t asks for.
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    // Shares the value 1 with LOGSEVERITY_VERBOSE, so the two cannot be told apart at run time,
    // and a switch with a case for both does not compile.
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_FATAL = 5,
    // Numerically above LOGSEVERITY_FATAL, so a test such as level >= LOGSEVERITY_ERROR is true
    // for it as well. Check for this value first where the setting itself is compared.
    LOGSEVERITY_DISABLE = 99,
};

// A flag set.
enum cef_log_items_t : int {
    // Zero leaves the choice of log line prefixes to the runtime; it does not mean that no items
    // are wanted.
    LOG_ITEMS_DEFAULT = 0,
    // Takes bit 0, which is why the flags below start at bit 1. It stands alone and is not meant
    // to be combined with them.
    LOG_ITEMS_NONE = 1,
    // The flags combine by OR: process id with time stamp is 2 | 8 = 10. The OR of two enumerators
    // has type int in C++, so storing it in log_items takes a cast back to cef_log_items_t.
    LOG_ITEMS_FLAG_PROCESS_ID = 1 << 1,
    LOG_ITEMS_FLAG_THREAD_ID = 1 << 2,
    LOG_ITEMS_FLAG_TIME_STAMP = 1 << 3,
    LOG_ITEMS_FLAG_TICK_COUNT = 1 << 4,
};

// Tells on_paint and on_accelerated_paint which surface a frame belongs to, and tells invalidate
// which surface to repaint.
enum cef_paint_element_type_t : int {
    PET_VIEW = 0,
    // A popup widget such as an open select list, painted apart from the page. Its place in the
    // view comes from on_popup_size and its visibility from on_popup_show, so the host has to
    // combine it with the PET_VIEW picture itself.
    PET_POPUP = 1,
};

// Three-valued, so that a zeroed settings structure leaves a feature at the runtime's default.
enum cef_state_t : int {
    STATE_DEFAULT = 0,
    STATE_ENABLED = 1,
    // Switching a feature off takes this value, 2. Writing 0 as if the field were a boolean gives
    // STATE_DEFAULT, which may leave the feature on, and writing 1 switches it on.
    STATE_DISABLED = 2,
};

// Requested through the window information and read back with get_runtime_style. Zero leaves the
// choice to the runtime.
enum cef_runtime_style_t : int {
    CEF_RUNTIME_STYLE_DEFAULT = 0,
    CEF_RUNTIME_STYLE_CHROME = 1,
    // The style CEF uses for windowless browsers, as the Chrome style needs a window of its own.
    CEF_RUNTIME_STYLE_ALLOY = 2,
};

// Names the sender in on_process_message_received and the receiver in send_process_message.
enum cef_process_id_t : int {
    PID_BROWSER = 0,
    PID_RENDERER = 1,
};

// Network error codes: 0 or negative. The runtime reports many more than these.
enum cef_errorcode_t : int {
    // The one value here that is not an error. Failures are negative, so test for a value below
    // zero or different from this one, not for a value above zero.
    ERR_NONE = 0,
    ERR_FAILED = -2,
    // Reported when a load is cancelled, for instance by stop_load or by a new navigation that
    // replaces it. It reaches on_load_error like a real failure, so a handler that reacts to
    // errors has to tell it apart.
    ERR_ABORTED = -3,
    ERR_INVALID_ARGUMENT = -4,
    ERR_FILE_NOT_FOUND = -6,
    ERR_TIMED_OUT = -7,
    ERR_ACCESS_DENIED = -10,
    // Codes from -100 down to -199 concern the connection. The list has gaps: -108, for example,
    // is not named here and would still arrive as a valid value of the type.
    ERR_CONNECTION_CLOSED = -100,
    ERR_CONNECTION_RESET = -101,
    ERR_CONNECTION_REFUSED = -102,
    ERR_CONNECTION_ABORTED = -103,
    ERR_CONNECTION_FAILED = -104,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_INTERNET_DISCONNECTED = -106,
    // A failed TLS handshake counts as a connection error at -107, so a range check for
    // certificate errors, -200 and below, does not catch it.
    ERR_SSL_PROTOCOL_ERROR = -107,
    ERR_ADDRESS_UNREACHABLE = -109,
    // Certificate errors start at -200. They are the codes to expect in the cert_error argument of
    // on_certificate_error.
    ERR_CERT_COMMON_NAME_INVALID = -200,
    ERR_CERT_DATE_INVALID = -201,
    ERR_CERT_AUTHORITY_INVALID = -202,
    ERR_CERT_INVALID = -207,
    // The -300 range concerns the address and the HTTP exchange: bad or refused URLs, redirect
    // loops and unusable responses.
    ERR_INVALID_URL = -300,
    ERR_DISALLOWED_URL_SCHEME = -301,
    ERR_UNKNOWN_URL_SCHEME = -302,
    ERR_TOO_MANY_REDIRECTS = -310,
    ERR_INVALID_RESPONSE = -320,
    ERR_EMPTY_RESPONSE = -324,
    ERR_INSECURE_RESPONSE = -501,
};

// Types that only appear in signatures the host does not interpret. Their values are
// not recorded here; each has one placeholder enumerator because C++ wants at least one.
enum cef_transition_type_t : int { TV_CEF_TRANSITION_TYPE_0 = 0 };
// Passed to on_before_popup, on_open_urlfrom_tab and execute_chrome_command. The placeholder gives
// the number 0 a name and says nothing about its meaning. Code that has to interpret a disposition
// needs the runtime's real values added here first.
enum cef_window_open_disposition_t : int { TV_CEF_WINDOW_OPEN_DISPOSITION_0 = 0 };
enum cef_cursor_type_t : int { TV_CEF_CURSOR_TYPE_0 = 0 };
enum cef_zoom_command_t : int { TV_CEF_ZOOM_COMMAND_0 = 0 };
enum cef_file_dialog_mode_t : int { TV_CEF_FILE_DIALOG_MODE_0 = 0 };
enum cef_mouse_button_type_t : int { TV_CEF_MOUSE_BUTTON_TYPE_0 = 0 };
// Used both for a set of allowed operations and for a single chosen one. The fixed int type is
// what lets OR-ed values pass through unchanged.
enum cef_drag_operations_mask_t : int { TV_CEF_DRAG_OPERATIONS_MASK_0 = 0 };
enum cef_horizontal_alignment_t : int { TV_CEF_HORIZONTAL_ALIGNMENT_0 = 0 };
enum cef_text_input_mode_t : int { TV_CEF_TEXT_INPUT_MODE_0 = 0 };
enum cef_referrer_policy_t : int { TV_CEF_REFERRER_POLICY_0 = 0 };
enum cef_resource_type_t : int { TV_CEF_RESOURCE_TYPE_0 = 0 };
enum cef_preferences_type_t : int { TV_CEF_PREFERENCES_TYPE_0 = 0 };
// The type field of a zeroed cef_key_event_t equals this placeholder, so a key event needs a real
// runtime value before it goes to send_key_event.
enum cef_key_event_type_t : int { TV_CEF_KEY_EVENT_TYPE_0 = 0 };

// How a render process ended; the runtime may add values, which pass through as they are.
enum cef_termination_status_t : int {
    // Zero is already a failure: a non-zero exit. Every status in this enumeration describes a
    // render process that is gone, so do not treat 0 as success.
    TS_ABNORMAL_TERMINATION = 0,
    TS_PROCESS_WAS_KILLED = 1,
    TS_PROCESS_CRASHED = 2,
    // The process ended for lack of memory. Loading the same page again may well end the same way.
    TS_PROCESS_OOM = 3,
    // The render process did not start at all, so there may have been no page activity before this
    // status arrives.
    TS_LAUNCH_FAILED = 4,
    TS_INTEGRITY_FAILURE = 5,
};

// An enum argument takes one 4-byte stack slot in the __stdcall callbacks. If an underlying type
// changed to an 8-byte one, each callback with such a parameter would pop 4 bytes too many, and
// structures holding the enum would change their layout.
static_assert(sizeof(cef_log_severity_t) == 4);
static_assert(sizeof(cef_log_items_t) == 4);
static_assert(sizeof(cef_paint_element_type_t) == 4);
static_assert(sizeof(cef_state_t) == 4);
static_assert(sizeof(cef_runtime_style_t) == 4);
static_assert(sizeof(cef_process_id_t) == 4);
static_assert(sizeof(cef_errorcode_t) == 4);
static_assert(sizeof(cef_transition_type_t) == 4);
static_assert(sizeof(cef_window_open_disposition_t) == 4);
static_assert(sizeof(cef_cursor_type_t) == 4);
static_assert(sizeof(cef_zoom_command_t) == 4);
static_assert(sizeof(cef_file_dialog_mode_t) == 4);
static_assert(sizeof(cef_mouse_button_type_t) == 4);
static_assert(sizeof(cef_drag_operations_mask_t) == 4);
static_assert(sizeof(cef_horizontal_alignment_t) == 4);
static_assert(sizeof(cef_text_input_mode_t) == 4);
static_assert(sizeof(cef_referrer_policy_t) == 4);
static_assert(sizeof(cef_resource_type_t) == 4);
static_assert(sizeof(cef_preferences_type_t) == 4);
static_assert(sizeof(cef_key_event_type_t) == 4);
// Keep one assertion for each enum declared above. An enum that appears in a parameter list alone,
// as this one does, is not covered by the member offsets further down, so its size would otherwise
// go unchecked.
static_assert(sizeof(cef_termination_status_t) == 4);

// ---------------------------------------------------------------------------------------
// Object types the signatures mention but the host never looks inside

struct cef_accelerated_paint_info_t;
// From here on the types are incomplete, so pointers to them can be passed along but not followed.
// release_ref needs a visible base member and does not compile for them; a callback that has to
// release such an argument needs the type's layout, or at least its leading base, declared first.
struct cef_accessibility_handler_t;
struct cef_auth_callback_t;
struct cef_audio_handler_t;
struct cef_callback_t;
struct cef_command_handler_t;
struct cef_composition_underline_t;
struct cef_context_menu_handler_t;
// A plain structure lent by const pointer for the length of on_cursor_change. It has no base, so
// there is no reference to release.
struct cef_cursor_info_t;
struct cef_dev_tools_message_observer_t;
struct cef_dialog_handler_t;
struct cef_dictionary_value_t;
struct cef_domvisitor_t;
struct cef_download_handler_t;
struct cef_download_image_callback_t;
struct cef_drag_data_t;
struct cef_drag_handler_t;
struct cef_find_handler_t;
struct cef_focus_handler_t;
struct cef_frame_handler_t;
struct cef_jsdialog_handler_t;
struct cef_keyboard_handler_t;
struct cef_navigation_entry_t;
struct cef_navigation_entry_visitor_t;
struct cef_pdf_print_callback_t;
struct cef_pdf_print_settings_t;
struct cef_permission_handler_t;
// Plain data too, lent to on_before_popup through a const pointer and without a reference count.
struct cef_popup_features_t;
struct cef_post_data_t;
// In CEF this object is scoped, not reference counted: it belongs to the runtime and is valid
// during on_register_custom_preferences. It must not be released or kept.
struct cef_preference_registrar_t;
struct cef_print_handler_t;
struct cef_process_message_t;
struct cef_registration_t;
struct cef_render_process_handler_t;
struct cef_request_context_handler_t;
struct cef_request_context_t;
struct cef_resource_bundle_handler_t;
struct cef_resource_request_handler_t;
struct cef_run_file_dialog_callback_t;
// Scoped like the preference registrar: usable during on_register_custom_schemes and not to be
// released, although it arrives as an argument other than self.
struct cef_scheme_registrar_t;
struct cef_select_client_certificate_callback_t;
struct cef_sslinfo_t;
struct cef_string_visitor_t;
struct cef_touch_event_t;
struct cef_touch_handle_state_t;
struct cef_unresponsive_process_callback_t;
struct cef_urlrequest_client_t;
struct cef_urlrequest_t;
struct cef_v8context_t;
struct cef_x509certificate_t;

// The laid-out object types refer to each other.
struct cef_app_t;
// These names come first because the structures use each other in a circle. cef_client_t, for
// example, names cef_browser_t in a callback, while cef_browser_host_t returns a cef_client_t.
struct cef_browser_host_t;
struct cef_browser_process_handler_t;
struct cef_browser_t;
struct cef_client_t;
struct cef_command_line_t;
struct cef_display_handler_t;
struct cef_frame_t;
struct cef_life_span_handler_t;
struct cef_load_handler_t;
struct cef_render_handler_t;
struct cef_request_handler_t;
struct cef_request_t;

// ---------------------------------------------------------------------------------------
// Plain value structures

struct cef_rect_t {
    // Four ints with the same 16-byte layout on both targets. The right and bottom edges are
    // exclusive: x = 10 with width = 5 covers columns 10 to 14.
    int x;
    int y;
    int width;
    int height;
};

// Within these declarations it serves show_dev_tools, as the position of the element to inspect.
struct cef_point_t {
    int x;
    int y;
};

// Passed as const where the runtime or the host states a size, and as a plain pointer in
// get_touch_handle_size, where the handler writes the answer into it.
struct cef_size_t {
    int width;
    int height;
};

// A range of character positions for text selection and input method calls. The fields are
// unsigned, so to - from wraps to a huge number if a range ever has to below from.
struct cef_range_t {
    uint32_t from;
    uint32_t to;
};

#if defined(_WIN32)
// On Windows the module handle is enough, since the runtime reads the command line from the
// process itself.
struct cef_main_args_t {
    void* instance;  // HINSTANCE
};
#else
// The runtime needs the real argument vector on Linux, because a sub-process learns its role from
// the switches in it. argc takes 4 bytes and 4 bytes of padding follow before argv, which gives 16
// in all.
struct cef_main_args_t {
    int argc;
    char** argv;
};
#endif

// `size` must be sizeof(cef_settings_t) exactly; unused strings must be zeroed.
struct cef_settings_t {
    // Has to be set before cef_initialize, since zero-initialising the structure leaves it 0. The
    // expected values are 236 on 32-bit Windows and 440 on x86-64 Linux, and any other value is
    // refused.
    size_t size;
    // 1 turns the sandbox off for the sub-processes. On Windows the sandbox also depends on the
    // windows_sandbox_info argument of cef_execute_process and cef_initialize.
    int no_sandbox;
    // When empty, on Windows and Linux, the runtime starts the host's own executable again for its
    // sub-processes. That is why cef_execute_process has to run early in each process, before the
    // host does any work of its own.
    cef_string_t browser_subprocess_path;
    cef_string_t framework_dir_path;
    cef_string_t main_bundle_path;
    // With 0, nothing runs the browser's work by itself: the host has to call
    // cef_do_message_loop_work regularly on the thread that called cef_initialize.
    int multi_threaded_message_loop;
    // With 1 the runtime tells the host when work is due, through on_schedule_message_pump_work.
    // That needs a browser process handler returned from the app object.
    int external_message_pump;
    // Windowless browsers need this as well as the field of the same name in cef_window_info_t.
    // This one prepares the whole runtime, the other applies to a single browser.
    int windowless_rendering_enabled;
    // 1 stops switches on the host's command line from configuring the runtime. Switches added in
    // on_before_command_line_processing still take effect.
    int command_line_args_disabled;
    // Has to be equal to root_cache_path or lie below it. When empty, browsing data is kept in
    // memory and is gone after the run.
    cef_string_t cache_path;
    // The root folder belongs to one running instance at a time. A second process that initialises
    // with the same root is treated as a relaunch of the first, which is why two live hosts must
    // not share a folder.
    cef_string_t root_cache_path;
    int persist_session_cookies;
    // Replaces the whole user agent string. When it is set, user_agent_product is ignored.
    cef_string_t user_agent;
    cef_string_t user_agent_product;
    cef_string_t locale;
    // An empty path leaves the choice of log file to the runtime. Like the other paths here, it is
    // read during cef_initialize, so the string may be cleared once that call has returned.
    cef_string_t log_file;
    cef_log_severity_t log_severity;
    cef_log_items_t log_items;
    cef_string_t javascript_flags;
    cef_string_t resources_dir_path;
    cef_string_t locales_dir_path;
    // 0 leaves remote debugging off. A port set here opens the browser to any local program that
    // can connect to it.
    int remote_debugging_port;
    int uncaught_exception_stack_size;
    // The alpha byte decides the meaning. For a windowless browser an alpha of 0 asks for
    // transparent painting, so a zeroed field does not mean opaque black; opaque black is
    // 0xFF000000.
    cef_color_t background_color;
    cef_string_t accept_language_list;
    cef_string_t cookieable_schemes_list;
    int cookieable_schemes_exclude_defaults;
    cef_string_t chrome_policy_id;
    // The last member on 32-bit Windows, where 232 + 4 makes the total of 236.
    int chrome_app_icon_id;
#if !defined(_WIN32)
    // Exists outside Windows. It fills the 4 bytes at offset 436 that would otherwise be tail
    // padding, so sizeof is 440 with or without it. Its own offset check, not the size check,
    // shows that it is declared.
    int disable_signal_handlers;
#endif
};

// No `size` member on either platform.
#if defined(_WIN32)
struct cef_window_info_t {
    // The Windows form starts with window style bits, which the Linux form lacks, so the same
    // member names sit at different offsets. Fill the structure by member name and not by
    // position.
    uint32_t ex_style;  // DWORD
    cef_string_t window_name;
    uint32_t style;  // DWORD
    cef_rect_t bounds;
    // May be 0 for a windowless browser. If given, it helps the runtime to find the monitor and
    // serves as parent for dialogs and menus.
    cef_window_handle_t parent_window;
    void* menu;  // HMENU
    // 1 means that no window is created and the pictures arrive through the client's render
    // handler, so get_render_handler has to return one.
    int windowless_rendering_enabled;
    // 1 delivers frames as shared textures to on_accelerated_paint in place of on_paint. A host
    // that reads pixels from a memory buffer leaves this at 0.
    int shared_texture_enabled;
    // 1 hands the frame timing to the host: frames are then produced in answer to
    // send_external_begin_frame and no longer at the windowless frame rate.
    int external_begin_frame_enabled;
    // Filled in for a browser that has a window. A windowless browser has none to report.
    cef_window_handle_t window;
    cef_runtime_style_t runtime_style;
};
#else
// Has no style, ex_style or menu, so window_name comes first. The three int flags end at byte 60
// and the 8-byte window handle has to start at 64, which leaves 4 bytes of padding between them.
struct cef_window_info_t {
    cef_string_t window_name;
    cef_rect_t bounds;
    cef_window_handle_t parent_window;
    int windowless_rendering_enabled;
    int shared_texture_enabled;
    int external_begin_frame_enabled;
    cef_window_handle_t window;
    cef_runtime_style_t runtime_style;
};
#endif

// `size` must be sizeof(cef_browser_settings_t) exactly; unused strings must be zeroed.
struct cef_browser_settings_t {
    // Checked for exact equality, like the size in cef_settings_t: 168 on 32-bit Windows, 264 on
    // x86-64 Linux. Zero-initialise the structure first and then set this.
    size_t size;
    // The upper limit of on_paint calls per second, not a promise: an unchanged page paints less
    // often. At the host's rate of 24, frames are at least about 1000 / 24 = 41.7 ms apart.
    // set_windowless_frame_rate can change it later for a live browser.
    int windowless_frame_rate;
    cef_string_t standard_font_family;
    cef_string_t fixed_font_family;
    cef_string_t serif_font_family;
    cef_string_t sans_serif_font_family;
    cef_string_t cursive_font_family;
    cef_string_t fantasy_font_family;
    // The four sizes are in pixels, and 0 leaves the runtime's default in place.
    int default_font_size;
    int default_fixed_font_size;
    int minimum_font_size;
    int minimum_logical_font_size;
    cef_string_t default_encoding;
    // From here to webgl each field is a cef_state_t, not a boolean. Switching JavaScript off, for
    // example, means javascript = STATE_DISABLED.
    cef_state_t remote_fonts;
    cef_state_t javascript;
    cef_state_t javascript_close_windows;
    cef_state_t javascript_access_clipboard;
    cef_state_t javascript_dom_paste;
    cef_state_t image_loading;
    cef_state_t image_shrink_standalone_to_fit;
    cef_state_t text_area_resize;
    cef_state_t tab_to_links;
    cef_state_t local_storage;
    cef_state_t databases;
    cef_state_t webgl;
    // Set per browser, as opposed to the runtime-wide colour in cef_settings_t. An alpha of 0
    // makes a windowless browser paint transparently, so a page without a background of its own
    // shows whatever lies behind it.
    cef_color_t background_color;
    // This and the next field concern the Chrome user interface and have nothing to show in a
    // windowless picture.
    cef_state_t chrome_status_bubble;
    cef_state_t chrome_zoom_bubble;
};

// Filled in by the host when the runtime calls get_screen_info. A return value of 0 from that
// callback tells the runtime that the contents are not to be used.
struct cef_screen_info_t {
    // Pixels per view unit. A view of 800 by 600 with a factor of 1.5 is painted into a buffer of
    // 1200 by 900, so on_paint must take its size from its own arguments and not from the view
    // rectangle.
    float device_scale_factor;
    int depth;
    int depth_per_component;
    int is_monochrome;
    cef_rect_t rect;
    cef_rect_t available_rect;
};

// Positions are relative to the upper left corner of the view and in view units, not in pixels of
// the painted buffer. With a scale factor of 2, the buffer pixel (300, 100) is x = 150, y = 50.
struct cef_mouse_event_t {
    int x;
    int y;
    uint32_t modifiers;
};

// Mixes ints with two 2-byte characters. These share one 4-byte slot at offsets 20 and 22, so the
// last field starts at 24 and the total is 28 on both targets without padding.
struct cef_key_event_t {
    cef_key_event_type_t type;
    uint32_t modifiers;
    int windows_key_code;
    int native_key_code;
    // Marks a key pressed as a system key, as Windows does with its WM_SYSKEYDOWN messages,
    // typically in combination with Alt.
    int is_system_key;
    char16_t character;
    char16_t unmodified_character;
    int focus_on_editable_field;
};

// ---------------------------------------------------------------------------------------
// Ref-counted objects
//
// Each starts with `base`, whose `size` must be sizeof of the whole structure: the runtime
// treats any callback beyond it as absent. Objects the runtime hands over (arguments other
// than `self`, and return values) carry one reference the receiver must release; objects
// handed to the runtime must carry one reference it takes over. `self` carries none.

struct cef_base_ref_counted_t {
    // Has to be set on each object the host provides. If it were left at 0, callbacks assigned in
    // the same object would count as absent, without an error.
    size_t size;
    // The base is the first member of every reference-counted structure, so a pointer to the
    // object and a pointer to its base have the same address. An implementation can therefore cast
    // self back to the object.
    void(CEF_CALLBACK* add_ref)(cef_base_ref_counted_t* self);
    // Returns 1 when the last reference went away. release_ref ignores the result and checks this
    // slot for null before it calls.
    int(CEF_CALLBACK* release)(cef_base_ref_counted_t* self);
    // For an object with a real count, this is true when the count is exactly one and the next one
    // when it is at least one. The shared stub static_has_ref has the signature of both.
    int(CEF_CALLBACK* has_one_ref)(cef_base_ref_counted_t* self);
    int(CEF_CALLBACK* has_at_least_one_ref)(cef_base_ref_counted_t* self);
};

// The first object the runtime sees, passed to cef_execute_process and again to cef_initialize.
// The same filled object has to serve sub-processes too.
struct cef_app_t {
    cef_base_ref_counted_t base;
    // The place to add switches before the runtime reads them. It runs in every process that
    // passes the app object. process_type is empty in the browser process and names the kind in
    // the others. command_line carries a reference to release and should not be kept after the
    // call.
    void(CEF_CALLBACK* on_before_command_line_processing)(cef_app_t* self, const cef_string_t* process_type,
                                                          cef_command_line_t* command_line);
    // Has to register the same schemes in every process, since the processes do not tell each
    // other about them.
    void(CEF_CALLBACK* on_register_custom_schemes)(cef_app_t* self, cef_scheme_registrar_t* registrar);
    cef_resource_bundle_handler_t*(CEF_CALLBACK* get_resource_bundle_handler)(cef_app_t* self);
    // A null slot or a null result means that the app has no such handler, and none of the
    // callbacks in cef_browser_process_handler_t are then delivered.
    cef_browser_process_handler_t*(CEF_CALLBACK* get_browser_process_handler)(cef_app_t* self);
    cef_render_process_handler_t*(CEF_CALLBACK* get_render_process_handler)(cef_app_t* self);
};

// Not one of the seven static objects that the host declares. Its layout is here because cef_app_t
// can return a pointer to one.
struct cef_browser_process_handler_t {
    cef_base_ref_counted_t base;
    void(CEF_CALLBACK* on_register_custom_preferences)(cef_browser_process_handler_t* self,
                                                       cef_preferences_type_t type,
                                                       cef_preference_registrar_t* registrar);
    // Runs once the runtime's context is ready, which is the earliest point for work that needs
    // the global request context.
    void(CEF_CALLBACK* on_context_initialized)(cef_browser_process_handler_t* self);
    // Lets the host adjust the command line of a sub-process just before it starts, after
    // on_before_command_line_processing has set up the browser process itself.
    void(CEF_CALLBACK* on_before_child_process_launch)(cef_browser_process_handler_t* self,
                                                       cef_command_line_t* command_line);
    // Reached when another process starts with the same root cache folder. Returning 1 says the
    // relaunch was dealt with; with 0 the runtime applies its default behaviour.
    int(CEF_CALLBACK* on_already_running_app_relaunch)(cef_browser_process_handler_t* self,
                                                       cef_command_line_t* command_line,
                                                       const cef_string_t* current_directory);
    // delay_ms is 8 bytes on both targets. On 32-bit Windows the callback therefore pops 4 + 8 =
    // 12 bytes, and declaring the delay as a plain int would leave the stack 4 bytes off. A delay
    // of 0 or less asks for the work to be done soon.
    void(CEF_CALLBACK* on_schedule_message_pump_work)(cef_browser_process_handler_t* self, int64_t delay_ms);
    cef_client_t*(CEF_CALLBACK* get_default_client)(cef_browser_process_handler_t* self);
    cef_request_context_handler_t*(CEF_CALLBACK* get_default_request_context_handler)(
        cef_browser_process_handler_t* self);
};

// The getters are in the runtime's order, which is not alphabetical.
struct cef_client_t {
    // Connects a browser with its handlers. The runtime asks through the getters when it needs a
    // handler, and a null slot or null result means that there is none for that area. A returned
    // handler has to carry a reference for the runtime, a duty the stubs of the static objects
    // meet without counting.
    cef_base_ref_counted_t base;
    cef_audio_handler_t*(CEF_CALLBACK* get_audio_handler)(cef_client_t* self);
    cef_command_handler_t*(CEF_CALLBACK* get_command_handler)(cef_client_t* self);
    cef_context_menu_handler_t*(CEF_CALLBACK* get_context_menu_handler)(cef_client_t* self);
    cef_dialog_handler_t*(CEF_CALLBACK* get_dialog_handler)(cef_client_t* self);
    // One of the five getters for which the host has an object; the others are life span, load,
    // render and request.
    cef_display_handler_t*(CEF_CALLBACK* get_display_handler)(cef_client_t* self);
    cef_download_handler_t*(CEF_CALLBACK* get_download_handler)(cef_client_t* self);
    cef_drag_handler_t*(CEF_CALLBACK* get_drag_handler)(cef_client_t* self);
    cef_find_handler_t*(CEF_CALLBACK* get_find_handler)(cef_client_t* self);
    cef_focus_handler_t*(CEF_CALLBACK* get_focus_handler)(cef_client_t* self);
    cef_frame_handler_t*(CEF_CALLBACK* get_frame_handler)(cef_client_t* self);
    // Sits between the frame and JavaScript dialog getters. Sorting these members by name would
    // make the runtime fetch one handler through another's slot.
    cef_permission_handler_t*(CEF_CALLBACK* get_permission_handler)(cef_client_t* self);
    cef_jsdialog_handler_t*(CEF_CALLBACK* get_jsdialog_handler)(cef_client_t* self);
    cef_keyboard_handler_t*(CEF_CALLBACK* get_keyboard_handler)(cef_client_t* self);
    cef_life_span_handler_t*(CEF_CALLBACK* get_life_span_handler)(cef_client_t* self);
    cef_load_handler_t*(CEF_CALLBACK* get_load_handler)(cef_client_t* self);
    cef_print_handler_t*(CEF_CALLBACK* get_print_handler)(cef_client_t* self);
    // Has to work by the time cef_browser_host_create_browser is called, since that call uses it
    // before it returns. The handler must be filled in before the creation request.
    cef_render_handler_t*(CEF_CALLBACK* get_render_handler)(cef_client_t* self);
    cef_request_handler_t*(CEF_CALLBACK* get_request_handler)(cef_client_t* self);
    // Returns 1 if the message was handled. The browser, frame and message each carry a reference
    // to release, whatever the result.
    int(CEF_CALLBACK* on_process_message_received)(cef_client_t* self, cef_browser_t* browser,
                                                   cef_frame_t* frame, cef_process_id_t source_process,
                                                   cef_process_message_t* message);
};

// Reports changes around the page, such as titles, console output and cursors. As in the other
// handlers, the browser and frame arguments carry a reference to release even when the callback
// ignores them.
struct cef_display_handler_t {
    cef_base_ref_counted_t base;
    void(CEF_CALLBACK* on_address_change)(cef_display_handler_t* self, cef_browser_t* browser,
                                          cef_frame_t* frame, const cef_string_t* url);
    void(CEF_CALLBACK* on_title_change)(cef_display_handler_t* self, cef_browser_t* browser,
                                        const cef_string_t* title);
    void(CEF_CALLBACK* on_favicon_urlchange)(cef_display_handler_t* self, cef_browser_t* browser,
                                             cef_string_list_t icon_urls);
    void(CEF_CALLBACK* on_fullscreen_mode_change)(cef_display_handler_t* self, cef_browser_t* browser,
                                                  int fullscreen);
    // text is not const: the handler may change the tooltip in place. Returning 1 means that the
    // host shows the tooltip itself.
    int(CEF_CALLBACK* on_tooltip)(cef_display_handler_t* self, cef_browser_t* browser, cef_string_t* text);
    void(CEF_CALLBACK* on_status_message)(cef_display_handler_t* self, cef_browser_t* browser,
                                          const cef_string_t* value);
    // Returning 1 keeps the message out of the runtime's own console output, while 0 lets it
    // through. The strings are lent for the length of the call, so copy what has to outlive it.
    int(CEF_CALLBACK* on_console_message)(cef_display_handler_t* self, cef_browser_t* browser,
                                          cef_log_severity_t level, const cef_string_t* message,
                                          const cef_string_t* source, int line);
    int(CEF_CALLBACK* on_auto_resize)(cef_display_handler_t* self, cef_browser_t* browser,
                                      const cef_size_t* new_size);
    // progress runs from 0.0 to 1.0 and takes 8 bytes, so the callback pops 4 + 4 + 8 = 16 bytes
    // on 32-bit Windows. Declared as float it would pop 12.
    void(CEF_CALLBACK* on_loading_progress_change)(cef_display_handler_t* self, cef_browser_t* browser,
                                                   double progress);
    // Returning 1 means that the host has set the cursor. custom_cursor_info is meaningful for a
    // custom cursor type.
    int(CEF_CALLBACK* on_cursor_change)(cef_display_handler_t* self, cef_browser_t* browser,
                                        cef_cursor_handle_t cursor, cef_cursor_type_t type,
                                        const cef_cursor_info_t* custom_cursor_info);
    void(CEF_CALLBACK* on_media_access_change)(cef_display_handler_t* self, cef_browser_t* browser,
                                               int has_video_access, int has_audio_access);
};

// on_before_popup takes 14 parameters; the popup and dev-tools members come before
// on_after_created.
struct cef_life_span_handler_t {
    // Follows a browser from creation to its end. The host learns of a finished creation in
    // on_after_created and of the end in on_before_close.
    cef_base_ref_counted_t base;
    // Returning 1 cancels the popup, while 0 or a null slot lets it open as a further browser. All
    // 14 arguments are 4 bytes wide on 32-bit Windows, so the callback pops 56 bytes. windowInfo,
    // client, settings, extra_info and no_javascript_access may be changed through their pointers
    // to shape the new browser.
    int(CEF_CALLBACK* on_before_popup)(cef_life_span_handler_t* self, cef_browser_t* browser,
                                       cef_frame_t* frame, int popup_id, const cef_string_t* target_url,
                                       const cef_string_t* target_frame_name,
                                       cef_window_open_disposition_t target_disposition, int user_gesture,
                                       const cef_popup_features_t* popupFeatures,
                                       cef_window_info_t* windowInfo, cef_client_t** client,
                                       cef_browser_settings_t* settings, cef_dictionary_value_t** extra_info,
                                       int* no_javascript_access);
    void(CEF_CALLBACK* on_before_popup_aborted)(cef_life_span_handler_t* self, cef_browser_t* browser,
                                                int popup_id);
    void(CEF_CALLBACK* on_before_dev_tools_popup)(cef_life_span_handler_t* self, cef_browser_t* browser,
                                                  cef_window_info_t* windowInfo, cef_client_t** client,
                                                  cef_browser_settings_t* settings,
                                                  cef_dictionary_value_t** extra_info,
                                                  int* use_default_window);
    // The browser argument carries one reference. Storing the pointer for later use takes that
    // reference over; ignoring the browser means releasing it here.
    void(CEF_CALLBACK* on_after_created)(cef_life_span_handler_t* self, cef_browser_t* browser);
    // Returning 0 lets the close go on in the default way, while 1 means that the host takes care
    // of it. It is called before on_before_close, so the browser is still usable at this point.
    int(CEF_CALLBACK* do_close)(cef_life_span_handler_t* self, cef_browser_t* browser);
    // The last callback for a browser. References still held to it, to its host object or to its
    // frames have to be released by the end of this call, and cef_shutdown must wait until this
    // has run.
    void(CEF_CALLBACK* on_before_close)(cef_life_span_handler_t* self, cef_browser_t* browser);
};

// Load events come for frames, not for the page as a whole, apart from on_loading_state_change,
// which has no frame argument and speaks for the browser.
struct cef_load_handler_t {
    cef_base_ref_counted_t base;
    // Called when loading starts and again when it ends, with isLoading telling which. The end is
    // reported after a failed or cancelled load too, so isLoading = 0 is no proof of success.
    void(CEF_CALLBACK* on_loading_state_change)(cef_load_handler_t* self, cef_browser_t* browser,
                                                int isLoading, int canGoBack, int canGoForward);
    // Fires for subframes too, so code meant for the main page has to ask the frame with is_main
    // before it releases it.
    void(CEF_CALLBACK* on_load_start)(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_transition_type_t transition_type);
    // The status code tells how the server answered: a 404 page that loads completely ends up here
    // with 404, not in on_load_error.
    void(CEF_CALLBACK* on_load_end)(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                    int httpStatusCode);
    // Covers failures of the load itself, such as a name that does not resolve. Compare errorCode
    // with ERR_ABORTED before treating the event as a fault, because cancelled navigations arrive
    // here too.
    void(CEF_CALLBACK* on_load_error)(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_errorcode_t errorCode, const cef_string_t* errorText,
                                      const cef_string_t* failedUrl);
};

// Navigation, certificate and render-process events. The host fills only
// on_render_process_terminated; a null slot means the runtime's default.
struct cef_request_handler_t {
    // With one slot filled by the host, the rest of the navigation and certificate decisions stay
    // with the runtime.
    cef_base_ref_counted_t base;
    // Returning 1 cancels the navigation and 0 allows it. is_redirect tells a server redirect from
    // a fresh navigation.
    int(CEF_CALLBACK* on_before_browse)(cef_request_handler_t* self, cef_browser_t* browser,
                                        cef_frame_t* frame, cef_request_t* request, int user_gesture,
                                        int is_redirect);
    int(CEF_CALLBACK* on_open_urlfrom_tab)(cef_request_handler_t* self, cef_browser_t* browser,
                                           cef_frame_t* frame, const cef_string_t* target_url,
                                           cef_window_open_disposition_t target_disposition,
                                           int user_gesture);
    // Asked for each resource request. A null result keeps the default loading, and writing 1
    // through disable_default_handling makes a request fail unless something handles it.
    cef_resource_request_handler_t*(CEF_CALLBACK* get_resource_request_handler)(
        cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, cef_request_t* request,
        int is_navigation, int is_download, const cef_string_t* request_initiator,
        int* disable_default_handling);
    // Returning 1 promises an answer through callback, at once or later, and the request waits for
    // it. Returning 0 gives up on the credentials.
    int(CEF_CALLBACK* get_auth_credentials)(cef_request_handler_t* self, cef_browser_t* browser,
                                            const cef_string_t* origin_url, int isProxy,
                                            const cef_string_t* host, int port, const cef_string_t* realm,
                                            const cef_string_t* scheme, cef_auth_callback_t* callback);
    // Returning 0 without an answer cancels the request, and so does a null slot. Returning 1
    // means that callback decides whether to go on, so leaving this slot null keeps certificate
    // errors fatal for the load.
    int(CEF_CALLBACK* on_certificate_error)(cef_request_handler_t* self, cef_browser_t* browser,
                                            cef_errorcode_t cert_error, const cef_string_t* request_url,
                                            cef_sslinfo_t* ssl_info, cef_callback_t* callback);
    // certificates points to an array of certificatesCount pointers. The count is a size_t, 4
    // bytes on 32-bit Windows and 8 on x86-64 Linux, and must not be narrowed to an int in the
    // signature.
    int(CEF_CALLBACK* on_select_client_certificate)(cef_request_handler_t* self, cef_browser_t* browser,
                                                    int isProxy, const cef_string_t* host, int port,
                                                    size_t certificatesCount,
                                                    cef_x509certificate_t* const* certificates,
                                                    cef_select_client_certificate_callback_t* callback);
    void(CEF_CALLBACK* on_render_view_ready)(cef_request_handler_t* self, cef_browser_t* browser);
    // Returning 1 lets the host decide through callback whether to wait or to end the process,
    // while 0 takes the default.
    int(CEF_CALLBACK* on_render_process_unresponsive)(cef_request_handler_t* self, cef_browser_t* browser,
                                                      cef_unresponsive_process_callback_t* callback);
    void(CEF_CALLBACK* on_render_process_responsive)(cef_request_handler_t* self, cef_browser_t* browser);
    // After this call the page no longer runs or paints until it is loaded again, although the
    // browser object still exists. error_string is lent for the call, and browser carries a
    // reference to release. Five 4-byte arguments make 20 bytes to pop on 32-bit Windows.
    void(CEF_CALLBACK* on_render_process_terminated)(cef_request_handler_t* self, cef_browser_t* browser,
                                                     cef_termination_status_t status, int error_code,
                                                     const cef_string_t* error_string);
    void(CEF_CALLBACK* on_document_available_in_main_frame)(cef_request_handler_t* self,
                                                            cef_browser_t* browser);
};

// Starts with get_accessibility_handler, so get_view_rect is the third callback.
struct cef_render_handler_t {
    // Supplies the geometry of the invisible view and receives its pictures. The runtime asks for
    // the rectangle through get_view_rect and then delivers pixels to on_paint.
    cef_base_ref_counted_t base;
    // Leaving this member out would move the rest of the structure up by one slot, and the runtime
    // would call get_screen_point where it means get_view_rect.
    cef_accessibility_handler_t*(CEF_CALLBACK* get_accessibility_handler)(cef_render_handler_t* self);
    int(CEF_CALLBACK* get_root_screen_rect)(cef_render_handler_t* self, cef_browser_t* browser,
                                            cef_rect_t* rect);
    // Has no return value with which to refuse, so the handler has to fill rect with a width and
    // height above zero each time. The runtime asks again after was_resized, which is how a new
    // size takes effect.
    void(CEF_CALLBACK* get_view_rect)(cef_render_handler_t* self, cef_browser_t* browser, cef_rect_t* rect);
    // Translates a view position into screen coordinates. Returning 0 says that none could be
    // given.
    int(CEF_CALLBACK* get_screen_point)(cef_render_handler_t* self, cef_browser_t* browser, int viewX,
                                        int viewY, int* screenX, int* screenY);
    // Returning 1 means that screen_info was filled in. With 0, or a null slot, the runtime works
    // from the view rectangle.
    int(CEF_CALLBACK* get_screen_info)(cef_render_handler_t* self, cef_browser_t* browser,
                                       cef_screen_info_t* screen_info);
    // Announces that a popup widget opens with show = 1 or closes with 0. On closing, the area it
    // covered has to be drawn again from the view picture.
    void(CEF_CALLBACK* on_popup_show)(cef_render_handler_t* self, cef_browser_t* browser, int show);
    void(CEF_CALLBACK* on_popup_size)(cef_render_handler_t* self, cef_browser_t* browser,
                                      const cef_rect_t* rect);
    // buffer holds width * height * 4 bytes, 32-bit BGRA with the first row at the top: 640 by 360
    // makes 921,600 bytes. The memory belongs to the runtime and is valid until the callback
    // returns, so copy it first. The buffer is the full picture, and dirtyRects names the parts
    // that changed. Check type before using the size, since popup widgets arrive here as well.
    void(CEF_CALLBACK* on_paint)(cef_render_handler_t* self, cef_browser_t* browser,
                                 cef_paint_element_type_t type, size_t dirtyRectsCount,
                                 const cef_rect_t* dirtyRects, const void* buffer, int width, int height);
    // Takes the place of on_paint when shared_texture_enabled is set. The texture belongs to the
    // runtime and must not be used after the call.
    void(CEF_CALLBACK* on_accelerated_paint)(cef_render_handler_t* self, cef_browser_t* browser,
                                             cef_paint_element_type_t type, size_t dirtyRectsCount,
                                             const cef_rect_t* dirtyRects,
                                             const cef_accelerated_paint_info_t* info);
    void(CEF_CALLBACK* get_touch_handle_size)(cef_render_handler_t* self, cef_browser_t* browser,
                                              cef_horizontal_alignment_t orientation, cef_size_t* size);
    void(CEF_CALLBACK* on_touch_handle_state_changed)(cef_render_handler_t* self, cef_browser_t* browser,
                                                      const cef_touch_handle_state_t* state);
    // Returning 0 refuses the drag. Returning 1 obliges the host to report the end through
    // drag_source_ended_at and drag_source_system_drag_ended.
    int(CEF_CALLBACK* start_dragging)(cef_render_handler_t* self, cef_browser_t* browser,
                                      cef_drag_data_t* drag_data, cef_drag_operations_mask_t allowed_ops,
                                      int x, int y);
    void(CEF_CALLBACK* update_drag_cursor)(cef_render_handler_t* self, cef_browser_t* browser,
                                           cef_drag_operations_mask_t operation);
    // Two pointers and two doubles: 4 + 4 + 8 + 8 = 24 bytes popped on 32-bit Windows.
    void(CEF_CALLBACK* on_scroll_offset_changed)(cef_render_handler_t* self, cef_browser_t* browser, double x,
                                                 double y);
    // character_bounds points to character_boundsCount rectangles, one for each character, in view
    // coordinates. They let an input method window be placed next to the text.
    void(CEF_CALLBACK* on_ime_composition_range_changed)(cef_render_handler_t* self, cef_browser_t* browser,
                                                         const cef_range_t* selected_range,
                                                         size_t character_boundsCount,
                                                         const cef_rect_t* character_bounds);
    void(CEF_CALLBACK* on_text_selection_changed)(cef_render_handler_t* self, cef_browser_t* browser,
                                                  const cef_string_t* selected_text,
                                                  const cef_range_t* selected_range);
    void(CEF_CALLBACK* on_virtual_keyboard_requested)(cef_render_handler_t* self, cef_browser_t* browser,
                                                      cef_text_input_mode_t input_mode);
};

// Frame identifiers are strings; the browser identifier is an int.
struct cef_browser_t {
    // Implemented by the runtime and called by the host. The browser's own actions, such as
    // closing or resizing, are on the object that get_host returns.
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* is_valid)(cef_browser_t* self);
    // Gives back a new reference on each call, so pair it with release_ref once the host object
    // has been used. Calling it in a loop without releasing keeps the browser alive.
    cef_browser_host_t*(CEF_CALLBACK* get_host)(cef_browser_t* self);
    int(CEF_CALLBACK* can_go_back)(cef_browser_t* self);
    void(CEF_CALLBACK* go_back)(cef_browser_t* self);
    int(CEF_CALLBACK* can_go_forward)(cef_browser_t* self);
    void(CEF_CALLBACK* go_forward)(cef_browser_t* self);
    int(CEF_CALLBACK* is_loading)(cef_browser_t* self);
    void(CEF_CALLBACK* reload)(cef_browser_t* self);
    void(CEF_CALLBACK* reload_ignore_cache)(cef_browser_t* self);
    void(CEF_CALLBACK* stop_load)(cef_browser_t* self);
    // Unique among the browsers of the process, and handy for recognising a browser without
    // holding a reference to it.
    int(CEF_CALLBACK* get_identifier)(cef_browser_t* self);
    // that is an argument other than self, so the call takes over one reference to it. Add a
    // reference before passing a browser that is still needed afterwards, otherwise the stored
    // pointer loses the reference it relies on.
    int(CEF_CALLBACK* is_same)(cef_browser_t* self, cef_browser_t* that);
    int(CEF_CALLBACK* is_popup)(cef_browser_t* self);
    int(CEF_CALLBACK* has_document)(cef_browser_t* self);
    // Check the result for null before use, then release it like any other returned object.
    cef_frame_t*(CEF_CALLBACK* get_main_frame)(cef_browser_t* self);
    cef_frame_t*(CEF_CALLBACK* get_focused_frame)(cef_browser_t* self);
    // Takes the string identifier that a frame's get_identifier returns, while the next member
    // looks a frame up by name. A null result means that no such frame was found.
    cef_frame_t*(CEF_CALLBACK* get_frame_by_identifier)(cef_browser_t* self, const cef_string_t* identifier);
    cef_frame_t*(CEF_CALLBACK* get_frame_by_name)(cef_browser_t* self, const cef_string_t* name);
    size_t(CEF_CALLBACK* get_frame_count)(cef_browser_t* self);
    // The caller provides the list and the runtime fills it in.
    void(CEF_CALLBACK* get_frame_identifiers)(cef_browser_t* self, cef_string_list_t identifiers);
    void(CEF_CALLBACK* get_frame_names)(cef_browser_t* self, cef_string_list_t names);
};

// Carries out commands on a live browser: closing, zoom, input, painting and sound. In windowless
// use the host feeds input in here and gets pictures back through cef_render_handler_t.
struct cef_browser_host_t {
    cef_base_ref_counted_t base;
    cef_browser_t*(CEF_CALLBACK* get_browser)(cef_browser_host_t* self);
    // With force_close = 1 the page cannot hold up the close by a beforeunload prompt; with 0 it
    // can. The close is not finished when this returns: do_close and on_before_close follow, and
    // the message loop has to keep running until then.
    void(CEF_CALLBACK* close_browser)(cef_browser_host_t* self, int force_close);
    // Returns 1 when the close may go ahead, which helps a host that closes its own window. With 0
    // the close has been started and has to be waited for.
    int(CEF_CALLBACK* try_close_browser)(cef_browser_host_t* self);
    int(CEF_CALLBACK* is_ready_to_be_closed)(cef_browser_host_t* self);
    void(CEF_CALLBACK* set_focus)(cef_browser_host_t* self, int focus);
    cef_window_handle_t(CEF_CALLBACK* get_window_handle)(cef_browser_host_t* self);
    cef_window_handle_t(CEF_CALLBACK* get_opener_window_handle)(cef_browser_host_t* self);
    int(CEF_CALLBACK* get_opener_identifier)(cef_browser_host_t* self);
    int(CEF_CALLBACK* has_view)(cef_browser_host_t* self);
    // Returns the client given at creation, as a reference to release. For the host's static
    // client the release changes nothing, but the rule stays the same for the caller.
    cef_client_t*(CEF_CALLBACK* get_client)(cef_browser_host_t* self);
    cef_request_context_t*(CEF_CALLBACK* get_request_context)(cef_browser_host_t* self);
    int(CEF_CALLBACK* can_zoom)(cef_browser_host_t* self, cef_zoom_command_t command);
    void(CEF_CALLBACK* zoom)(cef_browser_host_t* self, cef_zoom_command_t command);
    // A double returned on 32-bit Windows comes back in a floating-point register, not in the
    // integer one. A wrong return type here reads garbage and leaves the floating-point stack
    // unbalanced.
    double(CEF_CALLBACK* get_default_zoom_level)(cef_browser_host_t* self);
    double(CEF_CALLBACK* get_zoom_level)(cef_browser_host_t* self);
    // Zoom levels are steps and not percentages. 0.0 is the normal size, and negative levels make
    // the page smaller.
    void(CEF_CALLBACK* set_zoom_level)(cef_browser_host_t* self, double zoomLevel);
    void(CEF_CALLBACK* run_file_dialog)(cef_browser_host_t* self, cef_file_dialog_mode_t mode,
                                        const cef_string_t* title, const cef_string_t* default_file_path,
                                        cef_string_list_t accept_filters,
                                        cef_run_file_dialog_callback_t* callback);
    void(CEF_CALLBACK* start_download)(cef_browser_host_t* self, const cef_string_t* url);
    // Answers later through callback. max_image_size = 0 sets no limit, and bypass_cache = 1
    // fetches the image again even if it is cached.
    void(CEF_CALLBACK* download_image)(cef_browser_host_t* self, const cef_string_t* image_url,
                                       int is_favicon, uint32_t max_image_size, int bypass_cache,
                                       cef_download_image_callback_t* callback);
    void(CEF_CALLBACK* print)(cef_browser_host_t* self);
    void(CEF_CALLBACK* print_to_pdf)(cef_browser_host_t* self, const cef_string_t* path,
                                     const cef_pdf_print_settings_t* settings,
                                     cef_pdf_print_callback_t* callback);
    // findNext = 0 starts a new search and 1 moves on to the next match of the current one.
    // forward chooses the direction.
    void(CEF_CALLBACK* find)(cef_browser_host_t* self, const cef_string_t* searchText, int forward,
                             int matchCase, int findNext);
    void(CEF_CALLBACK* stop_finding)(cef_browser_host_t* self, int clearSelection);
    // client is an object argument, so it has to carry a reference for the runtime, while
    // windowInfo, settings and inspect_element_at are plain structures that the caller keeps.
    void(CEF_CALLBACK* show_dev_tools)(cef_browser_host_t* self, const cef_window_info_t* windowInfo,
                                       cef_client_t* client, const cef_browser_settings_t* settings,
                                       const cef_point_t* inspect_element_at);
    void(CEF_CALLBACK* close_dev_tools)(cef_browser_host_t* self);
    int(CEF_CALLBACK* has_dev_tools)(cef_browser_host_t* self);
    // message is UTF-8 JSON text, not a cef_string_t, and message_size counts its bytes. The
    // return value tells whether the message was submitted, not whether the command worked.
    int(CEF_CALLBACK* send_dev_tools_message)(cef_browser_host_t* self, const void* message,
                                              size_t message_size);
    int(CEF_CALLBACK* execute_dev_tools_method)(cef_browser_host_t* self, int message_id,
                                                const cef_string_t* method, cef_dictionary_value_t* params);
    // The observer stays registered as long as the returned registration lives, so releasing that
    // object at once ends the observation.
    cef_registration_t*(CEF_CALLBACK* add_dev_tools_message_observer)(
        cef_browser_host_t* self, cef_dev_tools_message_observer_t* observer);
    void(CEF_CALLBACK* get_navigation_entries)(cef_browser_host_t* self,
                                               cef_navigation_entry_visitor_t* visitor, int current_only);
    void(CEF_CALLBACK* replace_misspelling)(cef_browser_host_t* self, const cef_string_t* word);
    void(CEF_CALLBACK* add_word_to_dictionary)(cef_browser_host_t* self, const cef_string_t* word);
    int(CEF_CALLBACK* is_window_rendering_disabled)(cef_browser_host_t* self);
    // Tells the runtime that the view rectangle has changed. It passes no size, so get_view_rect
    // has to give the new one before this is called.
    void(CEF_CALLBACK* was_resized)(cef_browser_host_t* self);
    // hidden = 1 stops painting for the browser and 0 starts it again, so on_paint stays silent in
    // between although nothing has failed.
    void(CEF_CALLBACK* was_hidden)(cef_browser_host_t* self, int hidden);
    // Makes the runtime ask get_screen_info again, for instance after the view moves to a monitor
    // with another scale factor.
    void(CEF_CALLBACK* notify_screen_info_changed)(cef_browser_host_t* self);
    // Asks for a repaint of the given surface. The picture arrives later through on_paint and not
    // as a result of this call.
    void(CEF_CALLBACK* invalidate)(cef_browser_host_t* self, cef_paint_element_type_t type);
    // Has an effect when the browser was created with external_begin_frame_enabled, and then asks
    // for one frame.
    void(CEF_CALLBACK* send_external_begin_frame)(cef_browser_host_t* self);
    void(CEF_CALLBACK* send_key_event)(cef_browser_host_t* self, const cef_key_event_t* event);
    // A click takes two calls, the press with mouseUp = 0 and the release with mouseUp = 1.
    // clickCount is 1 for a single click and 2 for the second of a double click.
    void(CEF_CALLBACK* send_mouse_click_event)(cef_browser_host_t* self, const cef_mouse_event_t* event,
                                               cef_mouse_button_type_t type, int mouseUp, int clickCount);
    // Send mouseLeave = 1 when the pointer leaves the view, so that the page drops its hover
    // state.
    void(CEF_CALLBACK* send_mouse_move_event)(cef_browser_host_t* self, const cef_mouse_event_t* event,
                                              int mouseLeave);
    void(CEF_CALLBACK* send_mouse_wheel_event)(cef_browser_host_t* self, const cef_mouse_event_t* event,
                                               int deltaX, int deltaY);
    void(CEF_CALLBACK* send_touch_event)(cef_browser_host_t* self, const cef_touch_event_t* event);
    void(CEF_CALLBACK* send_capture_lost_event)(cef_browser_host_t* self);
    void(CEF_CALLBACK* notify_move_or_resize_started)(cef_browser_host_t* self);
    int(CEF_CALLBACK* get_windowless_frame_rate)(cef_browser_host_t* self);
    // Changes the limit given in cef_browser_settings_t for a running browser.
    void(CEF_CALLBACK* set_windowless_frame_rate)(cef_browser_host_t* self, int frame_rate);
    // Updates text that an input method is still composing. The text becomes final with
    // ime_commit_text or ime_finish_composing_text and is dropped by ime_cancel_composition.
    void(CEF_CALLBACK* ime_set_composition)(cef_browser_host_t* self, const cef_string_t* text,
                                            size_t underlinesCount,
                                            const cef_composition_underline_t* underlines,
                                            const cef_range_t* replacement_range,
                                            const cef_range_t* selection_range);
    void(CEF_CALLBACK* ime_commit_text)(cef_browser_host_t* self, const cef_string_t* text,
                                        const cef_range_t* replacement_range, int relative_cursor_pos);
    void(CEF_CALLBACK* ime_finish_composing_text)(cef_browser_host_t* self, int keep_selection);
    void(CEF_CALLBACK* ime_cancel_composition)(cef_browser_host_t* self);
    // A drag into the page goes enter, over, then either leave or drop. drag_data is handed over
    // with a reference here and is not repeated in the later calls.
    void(CEF_CALLBACK* drag_target_drag_enter)(cef_browser_host_t* self, cef_drag_data_t* drag_data,
                                               const cef_mouse_event_t* event,
                                               cef_drag_operations_mask_t allowed_ops);
    void(CEF_CALLBACK* drag_target_drag_over)(cef_browser_host_t* self, const cef_mouse_event_t* event,
                                              cef_drag_operations_mask_t allowed_ops);
    void(CEF_CALLBACK* drag_target_drag_leave)(cef_browser_host_t* self);
    void(CEF_CALLBACK* drag_target_drop)(cef_browser_host_t* self, const cef_mouse_event_t* event);
    void(CEF_CALLBACK* drag_source_ended_at)(cef_browser_host_t* self, int x, int y,
                                             cef_drag_operations_mask_t op);
    void(CEF_CALLBACK* drag_source_system_drag_ended)(cef_browser_host_t* self);
    cef_navigation_entry_t*(CEF_CALLBACK* get_visible_navigation_entry)(cef_browser_host_t* self);
    void(CEF_CALLBACK* set_accessibility_state)(cef_browser_host_t* self, cef_state_t accessibility_state);
    void(CEF_CALLBACK* set_auto_resize_enabled)(cef_browser_host_t* self, int enabled,
                                                const cef_size_t* min_size, const cef_size_t* max_size);
    // 1 silences the browser's sound and 0 restores it, without pausing what is playing.
    void(CEF_CALLBACK* set_audio_muted)(cef_browser_host_t* self, int mute);
    int(CEF_CALLBACK* is_audio_muted)(cef_browser_host_t* self);
    int(CEF_CALLBACK* is_fullscreen)(cef_browser_host_t* self);
    // will_cause_resize tells the runtime whether leaving fullscreen will change the view size, so
    // it knows whether to expect a resize.
    void(CEF_CALLBACK* exit_fullscreen)(cef_browser_host_t* self, int will_cause_resize);
    int(CEF_CALLBACK* can_execute_chrome_command)(cef_browser_host_t* self, int command_id);
    void(CEF_CALLBACK* execute_chrome_command)(cef_browser_host_t* self, int command_id,
                                               cef_window_open_disposition_t disposition);
    int(CEF_CALLBACK* is_render_process_unresponsive)(cef_browser_host_t* self);
    // Returns the style really in use, which need not be the one requested in the window
    // information.
    cef_runtime_style_t(CEF_CALLBACK* get_runtime_style)(cef_browser_host_t* self);
};

// Stands for one frame of a page, which may be gone after a navigation. is_valid tells whether the
// object can still be used.
struct cef_frame_t {
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* is_valid)(cef_frame_t* self);
    void(CEF_CALLBACK* undo)(cef_frame_t* self);
    void(CEF_CALLBACK* redo)(cef_frame_t* self);
    void(CEF_CALLBACK* cut)(cef_frame_t* self);
    void(CEF_CALLBACK* copy)(cef_frame_t* self);
    void(CEF_CALLBACK* paste)(cef_frame_t* self);
    void(CEF_CALLBACK* paste_and_match_style)(cef_frame_t* self);
    // Named del because delete is a keyword in C++. Names do not matter to the runtime, which sees
    // positions.
    void(CEF_CALLBACK* del)(cef_frame_t* self);
    void(CEF_CALLBACK* select_all)(cef_frame_t* self);
    void(CEF_CALLBACK* view_source)(cef_frame_t* self);
    // The text is delivered later to the visitor, so nothing is returned here. The visitor is
    // handed over with a reference.
    void(CEF_CALLBACK* get_source)(cef_frame_t* self, cef_string_visitor_t* visitor);
    void(CEF_CALLBACK* get_text)(cef_frame_t* self, cef_string_visitor_t* visitor);
    // The request passes its reference to the frame, so do not release it again after the call.
    void(CEF_CALLBACK* load_request)(cef_frame_t* self, cef_request_t* request);
    void(CEF_CALLBACK* load_url)(cef_frame_t* self, const cef_string_t* url);
    // Runs the script later and returns no result or error. script_url and start_line serve error
    // messages, naming the source and the number of its first line.
    void(CEF_CALLBACK* execute_java_script)(cef_frame_t* self, const cef_string_t* code,
                                            const cef_string_t* script_url, int start_line);
    int(CEF_CALLBACK* is_main)(cef_frame_t* self);
    int(CEF_CALLBACK* is_focused)(cef_frame_t* self);
    // A userfree string is allocated together with its structure, so it is freed with
    // cef_string_userfree_utf16_free. clear_cef_string would free the text and leave the structure
    // behind. Expect null for an empty value.
    cef_string_userfree_t(CEF_CALLBACK* get_name)(cef_frame_t* self);
    cef_string_userfree_t(CEF_CALLBACK* get_identifier)(cef_frame_t* self);
    // Returns null for the main frame, which has no parent.
    cef_frame_t*(CEF_CALLBACK* get_parent)(cef_frame_t* self);
    cef_string_userfree_t(CEF_CALLBACK* get_url)(cef_frame_t* self);
    cef_browser_t*(CEF_CALLBACK* get_browser)(cef_frame_t* self);
    // Useful in the render process, where scripts run.
    cef_v8context_t*(CEF_CALLBACK* get_v8context)(cef_frame_t* self);
    void(CEF_CALLBACK* visit_dom)(cef_frame_t* self, cef_domvisitor_t* visitor);
    cef_urlrequest_t*(CEF_CALLBACK* create_urlrequest)(cef_frame_t* self, cef_request_t* request,
                                                       cef_urlrequest_client_t* client);
    // message changes hands with this call and must not be used by the sender afterwards.
    // target_process names the side that is to receive it.
    void(CEF_CALLBACK* send_process_message)(cef_frame_t* self, cef_process_id_t target_process,
                                             cef_process_message_t* message);
};

// The object that on_before_command_line_processing receives, through which the host adds its
// switches.
struct cef_command_line_t {
    cef_base_ref_counted_t base;
    int(CEF_CALLBACK* is_valid)(cef_command_line_t* self);
    // Check this where the origin of the object is unknown, since changes to a read-only command
    // line do not take effect. copy returns one that can be changed.
    int(CEF_CALLBACK* is_read_only)(cef_command_line_t* self);
    cef_command_line_t*(CEF_CALLBACK* copy)(cef_command_line_t* self);
    // For platforms that pass an argument vector. On Windows the counterpart is init_from_string,
    // which takes the whole line as one string.
    void(CEF_CALLBACK* init_from_argv)(cef_command_line_t* self, int argc, const char* const* argv);
    void(CEF_CALLBACK* init_from_string)(cef_command_line_t* self, const cef_string_t* command_line);
    void(CEF_CALLBACK* reset)(cef_command_line_t* self);
    void(CEF_CALLBACK* get_argv)(cef_command_line_t* self, cef_string_list_t argv);
    cef_string_userfree_t(CEF_CALLBACK* get_command_line_string)(cef_command_line_t* self);
    cef_string_userfree_t(CEF_CALLBACK* get_program)(cef_command_line_t* self);
    void(CEF_CALLBACK* set_program)(cef_command_line_t* self, const cef_string_t* program);
    int(CEF_CALLBACK* has_switches)(cef_command_line_t* self);
    int(CEF_CALLBACK* has_switch)(cef_command_line_t* self, const cef_string_t* name);
    // Returns nothing useful for a switch without a value, so has_switch is the way to ask whether
    // a switch is present. The result is a userfree string.
    cef_string_userfree_t(CEF_CALLBACK* get_switch_value)(cef_command_line_t* self, const cef_string_t* name);
    void(CEF_CALLBACK* get_switches)(cef_command_line_t* self, cef_string_map_t switches);
    // The name is given without leading dashes. The string is an ordinary argument, so the host
    // clears its own copy after the call.
    void(CEF_CALLBACK* append_switch)(cef_command_line_t* self, const cef_string_t* name);
    // Joins name and value as --name=value. For a switch that takes a list, put all items into one
    // value instead of appending the switch again.
    void(CEF_CALLBACK* append_switch_with_value)(cef_command_line_t* self, const cef_string_t* name,
                                                 const cef_string_t* value);
    int(CEF_CALLBACK* has_arguments)(cef_command_line_t* self);
    void(CEF_CALLBACK* get_arguments)(cef_command_line_t* self, cef_string_list_t arguments);
    // Adds a plain argument, which has no dashes and comes after the switches.
    void(CEF_CALLBACK* append_argument)(cef_command_line_t* self, const cef_string_t* argument);
    // Puts a command in front of the program, as is done to start a process under a debugger.
    void(CEF_CALLBACK* prepend_wrapper)(cef_command_line_t* self, const cef_string_t* wrapper);
};

// Describes one network request. The host's entry points include the function that creates one,
// but CefApi notes that it is not called.
struct cef_request_t {
    cef_base_ref_counted_t base;
    // A request received in a callback may be locked against changes, and the set calls then have
    // no effect.
    int(CEF_CALLBACK* is_read_only)(cef_request_t* self);
    cef_string_userfree_t(CEF_CALLBACK* get_url)(cef_request_t* self);
    void(CEF_CALLBACK* set_url)(cef_request_t* self, const cef_string_t* url);
    cef_string_userfree_t(CEF_CALLBACK* get_method)(cef_request_t* self);
    void(CEF_CALLBACK* set_method)(cef_request_t* self, const cef_string_t* method);
    void(CEF_CALLBACK* set_referrer)(cef_request_t* self, const cef_string_t* referrer_url,
                                     cef_referrer_policy_t policy);
    cef_string_userfree_t(CEF_CALLBACK* get_referrer_url)(cef_request_t* self);
    cef_referrer_policy_t(CEF_CALLBACK* get_referrer_policy)(cef_request_t* self);
    // Null when the request has no body. Otherwise the result carries a reference to release.
    cef_post_data_t*(CEF_CALLBACK* get_post_data)(cef_request_t* self);
    void(CEF_CALLBACK* set_post_data)(cef_request_t* self, cef_post_data_t* postData);
    // headerMap is a multimap provided by the caller and filled here, since one header name can
    // have several values.
    void(CEF_CALLBACK* get_header_map)(cef_request_t* self, cef_string_multimap_t headerMap);
    void(CEF_CALLBACK* set_header_map)(cef_request_t* self, cef_string_multimap_t headerMap);
    cef_string_userfree_t(CEF_CALLBACK* get_header_by_name)(cef_request_t* self, const cef_string_t* name);
    // overwrite = 1 replaces existing values of the header, while 0 leaves an existing header as
    // it is.
    void(CEF_CALLBACK* set_header_by_name)(cef_request_t* self, const cef_string_t* name,
                                           const cef_string_t* value, int overwrite);
    // Sets address, method, body and headers in one call. postData is an object argument and
    // passes on a reference.
    void(CEF_CALLBACK* set)(cef_request_t* self, const cef_string_t* url, const cef_string_t* method,
                            cef_post_data_t* postData, cef_string_multimap_t headerMap);
    int(CEF_CALLBACK* get_flags)(cef_request_t* self);
    void(CEF_CALLBACK* set_flags)(cef_request_t* self, int flags);
    cef_string_userfree_t(CEF_CALLBACK* get_first_party_for_cookies)(cef_request_t* self);
    void(CEF_CALLBACK* set_first_party_for_cookies)(cef_request_t* self, const cef_string_t* url);
    cef_resource_type_t(CEF_CALLBACK* get_resource_type)(cef_request_t* self);
    cef_transition_type_t(CEF_CALLBACK* get_transition_type)(cef_request_t* self);
    // Returns 64 bits on both targets, so a caller must not store it in an int or a 32-bit long.
    uint64_t(CEF_CALLBACK* get_identifier)(cef_request_t* self);
};

// ---------------------------------------------------------------------------------------
// Exported functions, looked up by their plain C names (GetProcAddress / dlsym). All are
// __cdecl on 32-bit Windows.

using cef_execute_process_fn = int(CEF_EXPORT_CALL*)(const cef_main_args_t* args, cef_app_t* application,
                                                     void* windows_sandbox_info);
using cef_initialize_fn = int(CEF_EXPORT_CALL*)(const cef_main_args_t* args, const cef_settings_t* settings,
                                                cef_app_t* application, void* windows_sandbox_info);
// Returns 1 if creation was started; the browser itself arrives in on_after_created.
// Calls client->get_render_handler before it returns.
using cef_browser_host_create_browser_fn = int(CEF_EXPORT_CALL*)(const cef_window_info_t* windowInfo,
                                                                 cef_client_t* client,
                                                                 const cef_string_t* url,
                                                                 const cef_browser_settings_t* settings,
                                                                 cef_dictionary_value_t* extra_info,
                                                                 cef_request_context_t* request_context);
using cef_shutdown_fn = void(CEF_EXPORT_CALL*)();
using cef_do_message_loop_work_fn = void(CEF_EXPORT_CALL*)();
using cef_get_exit_code_fn = int(CEF_EXPORT_CALL*)();
// One parameter at this version; later versions take two.
using cef_api_hash_fn = const char*(CEF_EXPORT_CALL*)(int entry);
// Clears `output` first, so it must not be uninitialised.
using cef_string_utf16_set_fn = int(CEF_EXPORT_CALL*)(const char16_t* src, size_t src_len,
                                                      cef_string_utf16_t* output, int copy);
using cef_string_utf16_clear_fn = void(CEF_EXPORT_CALL*)(cef_string_utf16_t* str);
using cef_string_userfree_utf16_free_fn = void(CEF_EXPORT_CALL*)(cef_string_userfree_utf16_t str);
// The returned request carries one reference owned by the caller.
using cef_request_create_fn = cef_request_t*(CEF_EXPORT_CALL*)();

// A stand-in runtime defines the same functions; it may define CEF_EXPORT_ATTR (dllexport
// or default visibility) before including this file.
#ifdef TV_DECLARE_CEF_EXPORTS
#ifndef CEF_EXPORT_ATTR
#define CEF_EXPORT_ATTR
#endif
extern "C" {
// Declared inside extern "C", so the exported name has no C++ decoration and the plain name used
// by resolve_cef_api finds it.
CEF_EXPORT_ATTR int CEF_EXPORT_CALL cef_execute_process(const cef_main_args_t* args, cef_app_t* application,
                                                        void* windows_sandbox_info);
CEF_EXPORT_ATTR int CEF_EXPORT_CALL cef_initialize(const cef_main_args_t* args,
                                                   const cef_settings_t* settings, cef_app_t* application,
                                                   void* windows_sandbox_info);
// The prototypes repeat the parameter lists of the pointer types above. Change both together, or
// the static_cast checks below stop the build.
CEF_EXPORT_ATTR int CEF_EXPORT_CALL cef_browser_host_create_browser(const cef_window_info_t* windowInfo,
                                                                    cef_client_t* client,
                                                                    const cef_string_t* url,
                                                                    const cef_browser_settings_t* settings,
                                                                    cef_dictionary_value_t* extra_info,
                                                                    cef_request_context_t* request_context);
CEF_EXPORT_ATTR void CEF_EXPORT_CALL cef_shutdown();
CEF_EXPORT_ATTR void CEF_EXPORT_CALL cef_do_message_loop_work();
CEF_EXPORT_ATTR int CEF_EXPORT_CALL cef_get_exit_code();
CEF_EXPORT_ATTR const char* CEF_EXPORT_CALL cef_api_hash(int entry);
// Called by to_cef_string with copy = 1, so an implementation has to allocate its own buffer and
// set a dtor that frees it. With copy = 0 it would merely refer to src, which then has to outlive
// the string.
CEF_EXPORT_ATTR int CEF_EXPORT_CALL cef_string_utf16_set(const char16_t* src, size_t src_len,
                                                         cef_string_utf16_t* output, int copy);
// Has to accept a string without a dtor and leave the structure zeroed, so that a second clear
// does nothing.
CEF_EXPORT_ATTR void CEF_EXPORT_CALL cef_string_utf16_clear(cef_string_utf16_t* str);
CEF_EXPORT_ATTR void CEF_EXPORT_CALL cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str);
CEF_EXPORT_ATTR cef_request_t* CEF_EXPORT_CALL cef_request_create();
}

// The prototypes and the pointer types must never drift apart: static_cast between
// function pointer types that differ in any way does not compile.
static_assert(sizeof(static_cast<cef_execute_process_fn>(&cef_execute_process)) > 0);
// The comparison with 0 is true by itself; the check lies in whether the cast compiles. The
// operand of sizeof is not evaluated, so no call is made.
static_assert(sizeof(static_cast<cef_initialize_fn>(&cef_initialize)) > 0);
static_assert(sizeof(static_cast<cef_browser_host_create_browser_fn>(&cef_browser_host_create_browser)) > 0);
static_assert(sizeof(static_cast<cef_shutdown_fn>(&cef_shutdown)) > 0);
static_assert(sizeof(static_cast<cef_do_message_loop_work_fn>(&cef_do_message_loop_work)) > 0);
static_assert(sizeof(static_cast<cef_get_exit_code_fn>(&cef_get_exit_code)) > 0);
static_assert(sizeof(static_cast<cef_api_hash_fn>(&cef_api_hash)) > 0);
static_assert(sizeof(static_cast<cef_string_utf16_set_fn>(&cef_string_utf16_set)) > 0);
static_assert(sizeof(static_cast<cef_string_utf16_clear_fn>(&cef_string_utf16_clear)) > 0);
static_assert(sizeof(static_cast<cef_string_userfree_utf16_free_fn>(&cef_string_userfree_utf16_free)) > 0);
// A function added to the exports needs a pointer type, a prototype and a line here. Without this
// line a difference between the first two would go unnoticed.
static_assert(sizeof(static_cast<cef_request_create_fn>(&cef_request_create)) > 0);
#endif  // TV_DECLARE_CEF_EXPORTS

// ---------------------------------------------------------------------------------------
// Layout checks: sizes, alignments and member offsets as measured against the runtime's
// own declarations, for 32-bit Windows (i686) and x86-64 Linux.

#if defined(_WIN32) && !defined(_WIN64)
#define TV_CEF_PICK(i686, x64) (i686)
#elif defined(__x86_64__) && defined(__linux__)
// Takes the second of each pair of numbers, where the Windows branch takes the first. Both targets
// share one table in this way, and a target without measured numbers stops at the #error.
#define TV_CEF_PICK(i686, x64) (x64)
#else
#error "cef_capi.h: layouts are only known for 32-bit Windows and x86-64 Linux"
#endif

// Expands to two assertions and leaves out the last semicolon, which the line using it supplies.
// Alignment is checked too, because a structure of the right size could still be misplaced inside
// another one.
#define TV_CEF_SIZE(type, i686_size, i686_align, x64_size, x64_align)                     \
    static_assert(sizeof(type) == TV_CEF_PICK(i686_size, x64_size), "sizeof(" #type ")"); \
    static_assert(alignof(type) == TV_CEF_PICK(i686_align, x64_align), "alignof(" #type ")")
// Catches members that are absent, added or in the wrong order. It cannot see a wrong parameter
// list, because function pointers have the same size whatever their arguments. Those lists have to
// be compared by hand.
#define TV_CEF_OFFSET(type, member, i686, x64) \
    static_assert(offsetof(type, member) == TV_CEF_PICK(i686, x64), "offsetof(" #type ", " #member ")")

// For structures and members that exist on one target only; used inside that target's #if.
#define TV_CEF_SIZE_ONLY(type, size, align)                     \
    static_assert(sizeof(type) == (size), "sizeof(" #type ")"); \
    static_assert(alignof(type) == (align), "alignof(" #type ")")
// Takes a single number, since the member has no counterpart on the other target for TV_CEF_PICK
// to choose from.
#define TV_CEF_OFFSET_ONLY(type, member, off) \
    static_assert(offsetof(type, member) == (off), "offsetof(" #type ", " #member ")")

// Five pointer-sized members: 5 * 4 = 20 and 5 * 8 = 40. The callbacks of an object therefore
// begin at 20 or 40, and callback number n, counted from 0, is at 20 + 4n or 40 + 8n.
TV_CEF_SIZE(cef_base_ref_counted_t, 20, 4, 40, 8);
TV_CEF_OFFSET(cef_base_ref_counted_t, size, 0, 0);
TV_CEF_OFFSET(cef_base_ref_counted_t, add_ref, 4, 8);
TV_CEF_OFFSET(cef_base_ref_counted_t, release, 8, 16);
TV_CEF_OFFSET(cef_base_ref_counted_t, has_one_ref, 12, 24);
TV_CEF_OFFSET(cef_base_ref_counted_t, has_at_least_one_ref, 16, 32);

// Three pointer-sized members, 12 or 24 bytes. These are the steps by which the offsets grow
// across the string members of the settings structures.
TV_CEF_SIZE(cef_string_utf16_t, 12, 4, 24, 8);
TV_CEF_OFFSET(cef_string_utf16_t, str, 0, 0);
TV_CEF_OFFSET(cef_string_utf16_t, length, 4, 8);
TV_CEF_OFFSET(cef_string_utf16_t, dtor, 8, 16);

// Made of ints alone, so both targets have the same numbers, as do the point, size and range
// structures.
TV_CEF_SIZE(cef_rect_t, 16, 4, 16, 4);
TV_CEF_OFFSET(cef_rect_t, x, 0, 0);
TV_CEF_OFFSET(cef_rect_t, y, 4, 4);
TV_CEF_OFFSET(cef_rect_t, width, 8, 8);
TV_CEF_OFFSET(cef_rect_t, height, 12, 12);

TV_CEF_SIZE(cef_point_t, 8, 4, 8, 4);
TV_CEF_OFFSET(cef_point_t, x, 0, 0);
TV_CEF_OFFSET(cef_point_t, y, 4, 4);

TV_CEF_SIZE(cef_size_t, 8, 4, 8, 4);
TV_CEF_OFFSET(cef_size_t, width, 0, 0);
TV_CEF_OFFSET(cef_size_t, height, 4, 4);

TV_CEF_SIZE(cef_range_t, 8, 4, 8, 4);
TV_CEF_OFFSET(cef_range_t, from, 0, 0);
TV_CEF_OFFSET(cef_range_t, to, 4, 4);

#if defined(_WIN32)
// One pointer of 4 bytes. A _ONLY macro is used because this form of the structure exists on
// Windows alone.
TV_CEF_SIZE_ONLY(cef_main_args_t, 4, 4);
TV_CEF_OFFSET_ONLY(cef_main_args_t, instance, 0);
#else
TV_CEF_SIZE_ONLY(cef_main_args_t, 16, 8);
TV_CEF_OFFSET_ONLY(cef_main_args_t, argc, 0);
// At 8 and not at 4, because an 8-byte pointer has to start at a multiple of 8.
TV_CEF_OFFSET_ONLY(cef_main_args_t, argv, 8);
#endif

// The Linux size is more than a doubling of pointer sizes, because padding after single ints adds
// to it.
TV_CEF_SIZE(cef_settings_t, 236, 4, 440, 8);
TV_CEF_OFFSET(cef_settings_t, size, 0, 0);
TV_CEF_OFFSET(cef_settings_t, no_sandbox, 4, 8);
// On Linux no_sandbox ends at 12 and 4 bytes of padding bring the string to 16. On 32-bit Windows
// the string follows at once, at 4 + 4 = 8.
TV_CEF_OFFSET(cef_settings_t, browser_subprocess_path, 8, 16);
TV_CEF_OFFSET(cef_settings_t, framework_dir_path, 20, 40);
TV_CEF_OFFSET(cef_settings_t, main_bundle_path, 32, 64);
TV_CEF_OFFSET(cef_settings_t, multi_threaded_message_loop, 44, 88);
TV_CEF_OFFSET(cef_settings_t, external_message_pump, 48, 92);
TV_CEF_OFFSET(cef_settings_t, windowless_rendering_enabled, 52, 96);
TV_CEF_OFFSET(cef_settings_t, command_line_args_disabled, 56, 100);
// Four ints in a row need no padding: 88 + 4 * 4 = 104, already a multiple of 8.
TV_CEF_OFFSET(cef_settings_t, cache_path, 60, 104);
TV_CEF_OFFSET(cef_settings_t, root_cache_path, 72, 128);
TV_CEF_OFFSET(cef_settings_t, persist_session_cookies, 84, 152);
// A single int lies between two strings here: persist_session_cookies ends at 156 on Linux, so
// this string starts at 160.
TV_CEF_OFFSET(cef_settings_t, user_agent, 88, 160);
TV_CEF_OFFSET(cef_settings_t, user_agent_product, 100, 184);
TV_CEF_OFFSET(cef_settings_t, locale, 112, 208);
TV_CEF_OFFSET(cef_settings_t, log_file, 124, 232);
TV_CEF_OFFSET(cef_settings_t, log_severity, 136, 256);
TV_CEF_OFFSET(cef_settings_t, log_items, 140, 260);
TV_CEF_OFFSET(cef_settings_t, javascript_flags, 144, 264);
TV_CEF_OFFSET(cef_settings_t, resources_dir_path, 156, 288);
TV_CEF_OFFSET(cef_settings_t, locales_dir_path, 168, 312);
TV_CEF_OFFSET(cef_settings_t, remote_debugging_port, 180, 336);
TV_CEF_OFFSET(cef_settings_t, uncaught_exception_stack_size, 184, 340);
TV_CEF_OFFSET(cef_settings_t, background_color, 188, 344);
// background_color ends at 348 on Linux, and padding moves this string on to 352. On 32-bit
// Windows it follows directly at 188 + 4 = 192.
TV_CEF_OFFSET(cef_settings_t, accept_language_list, 192, 352);
TV_CEF_OFFSET(cef_settings_t, cookieable_schemes_list, 204, 376);
TV_CEF_OFFSET(cef_settings_t, cookieable_schemes_exclude_defaults, 216, 400);
TV_CEF_OFFSET(cef_settings_t, chrome_policy_id, 220, 408);
TV_CEF_OFFSET(cef_settings_t, chrome_app_icon_id, 232, 432);
#if !defined(_WIN32)
// 432 + 4 = 436, directly after chrome_app_icon_id. Without the member the structure would still
// be 440 bytes long, so this line is what proves it is there.
TV_CEF_OFFSET_ONLY(cef_settings_t, disable_signal_handlers, 436);
#endif

#if defined(_WIN32)
// Sixteen 4-byte units: eight single fields besides the name, with three units, and bounds, with
// four, would make 15, so the count has to include runtime_style as the ninth field.
TV_CEF_SIZE_ONLY(cef_window_info_t, 64, 4);
TV_CEF_OFFSET_ONLY(cef_window_info_t, ex_style, 0);
TV_CEF_OFFSET_ONLY(cef_window_info_t, window_name, 4);
TV_CEF_OFFSET_ONLY(cef_window_info_t, style, 16);
TV_CEF_OFFSET_ONLY(cef_window_info_t, bounds, 20);
TV_CEF_OFFSET_ONLY(cef_window_info_t, parent_window, 36);
TV_CEF_OFFSET_ONLY(cef_window_info_t, menu, 40);
TV_CEF_OFFSET_ONLY(cef_window_info_t, windowless_rendering_enabled, 44);
TV_CEF_OFFSET_ONLY(cef_window_info_t, shared_texture_enabled, 48);
TV_CEF_OFFSET_ONLY(cef_window_info_t, external_begin_frame_enabled, 52);
TV_CEF_OFFSET_ONLY(cef_window_info_t, window, 56);
TV_CEF_OFFSET_ONLY(cef_window_info_t, runtime_style, 60);
#else
// The last member ends at 72 + 4 = 76, and the 8-byte alignment rounds the size up to 80.
TV_CEF_SIZE_ONLY(cef_window_info_t, 80, 8);
TV_CEF_OFFSET_ONLY(cef_window_info_t, window_name, 0);
TV_CEF_OFFSET_ONLY(cef_window_info_t, bounds, 24);
TV_CEF_OFFSET_ONLY(cef_window_info_t, parent_window, 40);
TV_CEF_OFFSET_ONLY(cef_window_info_t, windowless_rendering_enabled, 48);
TV_CEF_OFFSET_ONLY(cef_window_info_t, shared_texture_enabled, 52);
TV_CEF_OFFSET_ONLY(cef_window_info_t, external_begin_frame_enabled, 56);
// The three flags end at 56 + 4 = 60. The handle needs a multiple of 8, which is 64.
TV_CEF_OFFSET_ONLY(cef_window_info_t, window, 64);
TV_CEF_OFFSET_ONLY(cef_window_info_t, runtime_style, 72);
#endif

// On Linux the last member ends at 256 + 4 = 260 and the size is rounded up to 264. A further
// 4-byte member at the end would therefore not change the size there.
TV_CEF_SIZE(cef_browser_settings_t, 168, 4, 264, 8);
TV_CEF_OFFSET(cef_browser_settings_t, size, 0, 0);
TV_CEF_OFFSET(cef_browser_settings_t, windowless_frame_rate, 4, 8);
// The size takes 8 bytes and the frame rate 4 on Linux, so this string starts at 16 after 4 bytes
// of padding.
TV_CEF_OFFSET(cef_browser_settings_t, standard_font_family, 8, 16);
TV_CEF_OFFSET(cef_browser_settings_t, fixed_font_family, 20, 40);
TV_CEF_OFFSET(cef_browser_settings_t, serif_font_family, 32, 64);
TV_CEF_OFFSET(cef_browser_settings_t, sans_serif_font_family, 44, 88);
TV_CEF_OFFSET(cef_browser_settings_t, cursive_font_family, 56, 112);
TV_CEF_OFFSET(cef_browser_settings_t, fantasy_font_family, 68, 136);
TV_CEF_OFFSET(cef_browser_settings_t, default_font_size, 80, 160);
TV_CEF_OFFSET(cef_browser_settings_t, default_fixed_font_size, 84, 164);
TV_CEF_OFFSET(cef_browser_settings_t, minimum_font_size, 88, 168);
TV_CEF_OFFSET(cef_browser_settings_t, minimum_logical_font_size, 92, 172);
TV_CEF_OFFSET(cef_browser_settings_t, default_encoding, 96, 176);
// The states follow each other without gaps, 4 bytes apart: twelve of them run from 200 to 244 on
// Linux.
TV_CEF_OFFSET(cef_browser_settings_t, remote_fonts, 108, 200);
TV_CEF_OFFSET(cef_browser_settings_t, javascript, 112, 204);
TV_CEF_OFFSET(cef_browser_settings_t, javascript_close_windows, 116, 208);
TV_CEF_OFFSET(cef_browser_settings_t, javascript_access_clipboard, 120, 212);
TV_CEF_OFFSET(cef_browser_settings_t, javascript_dom_paste, 124, 216);
TV_CEF_OFFSET(cef_browser_settings_t, image_loading, 128, 220);
TV_CEF_OFFSET(cef_browser_settings_t, image_shrink_standalone_to_fit, 132, 224);
TV_CEF_OFFSET(cef_browser_settings_t, text_area_resize, 136, 228);
TV_CEF_OFFSET(cef_browser_settings_t, tab_to_links, 140, 232);
TV_CEF_OFFSET(cef_browser_settings_t, local_storage, 144, 236);
TV_CEF_OFFSET(cef_browser_settings_t, databases, 148, 240);
TV_CEF_OFFSET(cef_browser_settings_t, webgl, 152, 244);
TV_CEF_OFFSET(cef_browser_settings_t, background_color, 156, 248);
TV_CEF_OFFSET(cef_browser_settings_t, chrome_status_bubble, 160, 252);
TV_CEF_OFFSET(cef_browser_settings_t, chrome_zoom_bubble, 164, 256);

// Four 4-byte fields and two rectangles: 16 + 16 + 16 = 48 on both targets.
TV_CEF_SIZE(cef_screen_info_t, 48, 4, 48, 4);
TV_CEF_OFFSET(cef_screen_info_t, device_scale_factor, 0, 0);
TV_CEF_OFFSET(cef_screen_info_t, depth, 4, 4);
TV_CEF_OFFSET(cef_screen_info_t, depth_per_component, 8, 8);
TV_CEF_OFFSET(cef_screen_info_t, is_monochrome, 12, 12);
TV_CEF_OFFSET(cef_screen_info_t, rect, 16, 16);
TV_CEF_OFFSET(cef_screen_info_t, available_rect, 32, 32);

TV_CEF_SIZE(cef_mouse_event_t, 12, 4, 12, 4);
TV_CEF_OFFSET(cef_mouse_event_t, x, 0, 0);
TV_CEF_OFFSET(cef_mouse_event_t, y, 4, 4);
TV_CEF_OFFSET(cef_mouse_event_t, modifiers, 8, 8);

TV_CEF_SIZE(cef_key_event_t, 28, 4, 28, 4);
TV_CEF_OFFSET(cef_key_event_t, type, 0, 0);
TV_CEF_OFFSET(cef_key_event_t, modifiers, 4, 4);
TV_CEF_OFFSET(cef_key_event_t, windows_key_code, 8, 8);
TV_CEF_OFFSET(cef_key_event_t, native_key_code, 12, 12);
TV_CEF_OFFSET(cef_key_event_t, is_system_key, 16, 16);
TV_CEF_OFFSET(cef_key_event_t, character, 20, 20);
// Two bytes after character, since char16_t takes 2 bytes. A 4-byte wchar_t, as on Linux, would
// move it to 24.
TV_CEF_OFFSET(cef_key_event_t, unmodified_character, 22, 22);
TV_CEF_OFFSET(cef_key_event_t, focus_on_editable_field, 24, 24);

// The base and five callbacks: 20 + 5 * 4 = 40 and 40 + 5 * 8 = 80. This sizeof is the value that
// belongs in base.size.
TV_CEF_SIZE(cef_app_t, 40, 4, 80, 8);
TV_CEF_OFFSET(cef_app_t, base, 0, 0);
TV_CEF_OFFSET(cef_app_t, on_before_command_line_processing, 20, 40);
TV_CEF_OFFSET(cef_app_t, on_register_custom_schemes, 24, 48);
TV_CEF_OFFSET(cef_app_t, get_resource_bundle_handler, 28, 56);
TV_CEF_OFFSET(cef_app_t, get_browser_process_handler, 32, 64);
TV_CEF_OFFSET(cef_app_t, get_render_process_handler, 36, 72);

// Seven callbacks after the base: 20 + 28 = 48 and 40 + 56 = 96. The int64_t argument of one
// callback plays no part in the size.
TV_CEF_SIZE(cef_browser_process_handler_t, 48, 4, 96, 8);
TV_CEF_OFFSET(cef_browser_process_handler_t, base, 0, 0);
TV_CEF_OFFSET(cef_browser_process_handler_t, on_register_custom_preferences, 20, 40);
TV_CEF_OFFSET(cef_browser_process_handler_t, on_context_initialized, 24, 48);
TV_CEF_OFFSET(cef_browser_process_handler_t, on_before_child_process_launch, 28, 56);
TV_CEF_OFFSET(cef_browser_process_handler_t, on_already_running_app_relaunch, 32, 64);
TV_CEF_OFFSET(cef_browser_process_handler_t, on_schedule_message_pump_work, 36, 72);
TV_CEF_OFFSET(cef_browser_process_handler_t, get_default_client, 40, 80);
TV_CEF_OFFSET(cef_browser_process_handler_t, get_default_request_context_handler, 44, 88);

// Eighteen getters and the message callback make 19 slots: 20 + 76 = 96 and 40 + 152 = 192.
TV_CEF_SIZE(cef_client_t, 96, 4, 192, 8);
TV_CEF_OFFSET(cef_client_t, base, 0, 0);
TV_CEF_OFFSET(cef_client_t, get_audio_handler, 20, 40);
TV_CEF_OFFSET(cef_client_t, get_command_handler, 24, 48);
TV_CEF_OFFSET(cef_client_t, get_context_menu_handler, 28, 56);
TV_CEF_OFFSET(cef_client_t, get_dialog_handler, 32, 64);
TV_CEF_OFFSET(cef_client_t, get_display_handler, 36, 72);
TV_CEF_OFFSET(cef_client_t, get_download_handler, 40, 80);
TV_CEF_OFFSET(cef_client_t, get_drag_handler, 44, 88);
TV_CEF_OFFSET(cef_client_t, get_find_handler, 48, 96);
TV_CEF_OFFSET(cef_client_t, get_focus_handler, 52, 104);
TV_CEF_OFFSET(cef_client_t, get_frame_handler, 56, 112);
TV_CEF_OFFSET(cef_client_t, get_permission_handler, 60, 120);
TV_CEF_OFFSET(cef_client_t, get_jsdialog_handler, 64, 128);
TV_CEF_OFFSET(cef_client_t, get_keyboard_handler, 68, 136);
TV_CEF_OFFSET(cef_client_t, get_life_span_handler, 72, 144);
TV_CEF_OFFSET(cef_client_t, get_load_handler, 76, 152);
TV_CEF_OFFSET(cef_client_t, get_print_handler, 80, 160);
// Slot 16 after the base: 20 + 16 * 4 = 84 and 40 + 16 * 8 = 168. If it were one slot off, the
// runtime would ask for the wrong handler while the browser is being created.
TV_CEF_OFFSET(cef_client_t, get_render_handler, 84, 168);
TV_CEF_OFFSET(cef_client_t, get_request_handler, 88, 176);
TV_CEF_OFFSET(cef_client_t, on_process_message_received, 92, 184);

// Eleven callbacks: 20 + 44 = 64 and 40 + 88 = 128.
TV_CEF_SIZE(cef_display_handler_t, 64, 4, 128, 8);
TV_CEF_OFFSET(cef_display_handler_t, base, 0, 0);
TV_CEF_OFFSET(cef_display_handler_t, on_address_change, 20, 40);
TV_CEF_OFFSET(cef_display_handler_t, on_title_change, 24, 48);
TV_CEF_OFFSET(cef_display_handler_t, on_favicon_urlchange, 28, 56);
TV_CEF_OFFSET(cef_display_handler_t, on_fullscreen_mode_change, 32, 64);
TV_CEF_OFFSET(cef_display_handler_t, on_tooltip, 36, 72);
TV_CEF_OFFSET(cef_display_handler_t, on_status_message, 40, 80);
TV_CEF_OFFSET(cef_display_handler_t, on_console_message, 44, 88);
TV_CEF_OFFSET(cef_display_handler_t, on_auto_resize, 48, 96);
TV_CEF_OFFSET(cef_display_handler_t, on_loading_progress_change, 52, 104);
TV_CEF_OFFSET(cef_display_handler_t, on_cursor_change, 56, 112);
TV_CEF_OFFSET(cef_display_handler_t, on_media_access_change, 60, 120);

TV_CEF_SIZE(cef_life_span_handler_t, 44, 4, 88, 8);
TV_CEF_OFFSET(cef_life_span_handler_t, base, 0, 0);
TV_CEF_OFFSET(cef_life_span_handler_t, on_before_popup, 20, 40);
TV_CEF_OFFSET(cef_life_span_handler_t, on_before_popup_aborted, 24, 48);
TV_CEF_OFFSET(cef_life_span_handler_t, on_before_dev_tools_popup, 28, 56);
// Slot 3, after the two popup callbacks and the one for developer tools: 20 + 3 * 4 = 32 and 40 +
// 3 * 8 = 64.
TV_CEF_OFFSET(cef_life_span_handler_t, on_after_created, 32, 64);
TV_CEF_OFFSET(cef_life_span_handler_t, do_close, 36, 72);
TV_CEF_OFFSET(cef_life_span_handler_t, on_before_close, 40, 80);

TV_CEF_SIZE(cef_load_handler_t, 36, 4, 72, 8);
TV_CEF_OFFSET(cef_load_handler_t, base, 0, 0);
TV_CEF_OFFSET(cef_load_handler_t, on_loading_state_change, 20, 40);
TV_CEF_OFFSET(cef_load_handler_t, on_load_start, 24, 48);
TV_CEF_OFFSET(cef_load_handler_t, on_load_end, 28, 56);
TV_CEF_OFFSET(cef_load_handler_t, on_load_error, 32, 64);

TV_CEF_SIZE(cef_request_handler_t, 64, 4, 128, 8);
TV_CEF_OFFSET(cef_request_handler_t, base, 0, 0);
TV_CEF_OFFSET(cef_request_handler_t, on_before_browse, 20, 40);
TV_CEF_OFFSET(cef_request_handler_t, on_open_urlfrom_tab, 24, 48);
TV_CEF_OFFSET(cef_request_handler_t, get_resource_request_handler, 28, 56);
TV_CEF_OFFSET(cef_request_handler_t, get_auth_credentials, 32, 64);
TV_CEF_OFFSET(cef_request_handler_t, on_certificate_error, 36, 72);
TV_CEF_OFFSET(cef_request_handler_t, on_select_client_certificate, 40, 80);
TV_CEF_OFFSET(cef_request_handler_t, on_render_view_ready, 44, 88);
TV_CEF_OFFSET(cef_request_handler_t, on_render_process_unresponsive, 48, 96);
TV_CEF_OFFSET(cef_request_handler_t, on_render_process_responsive, 52, 104);
// Slot 9: 20 + 9 * 4 = 56 and 40 + 9 * 8 = 112. The null slots before it still have to be declared
// to keep this one in place.
TV_CEF_OFFSET(cef_request_handler_t, on_render_process_terminated, 56, 112);
TV_CEF_OFFSET(cef_request_handler_t, on_document_available_in_main_frame, 60, 120);

TV_CEF_SIZE(cef_render_handler_t, 88, 4, 176, 8);
TV_CEF_OFFSET(cef_render_handler_t, base, 0, 0);
TV_CEF_OFFSET(cef_render_handler_t, get_accessibility_handler, 20, 40);
TV_CEF_OFFSET(cef_render_handler_t, get_root_screen_rect, 24, 48);
// Slot 2: 20 + 2 * 4 = 28 and 40 + 2 * 8 = 56, which confirms the two callbacks declared before
// it.
TV_CEF_OFFSET(cef_render_handler_t, get_view_rect, 28, 56);
TV_CEF_OFFSET(cef_render_handler_t, get_screen_point, 32, 64);
TV_CEF_OFFSET(cef_render_handler_t, get_screen_info, 36, 72);
TV_CEF_OFFSET(cef_render_handler_t, on_popup_show, 40, 80);
TV_CEF_OFFSET(cef_render_handler_t, on_popup_size, 44, 88);
// Slot 7: 20 + 7 * 4 = 48 and 40 + 7 * 8 = 96.
TV_CEF_OFFSET(cef_render_handler_t, on_paint, 48, 96);
TV_CEF_OFFSET(cef_render_handler_t, on_accelerated_paint, 52, 104);
TV_CEF_OFFSET(cef_render_handler_t, get_touch_handle_size, 56, 112);
TV_CEF_OFFSET(cef_render_handler_t, on_touch_handle_state_changed, 60, 120);
TV_CEF_OFFSET(cef_render_handler_t, start_dragging, 64, 128);
TV_CEF_OFFSET(cef_render_handler_t, update_drag_cursor, 68, 136);
TV_CEF_OFFSET(cef_render_handler_t, on_scroll_offset_changed, 72, 144);
TV_CEF_OFFSET(cef_render_handler_t, on_ime_composition_range_changed, 76, 152);
TV_CEF_OFFSET(cef_render_handler_t, on_text_selection_changed, 80, 160);
TV_CEF_OFFSET(cef_render_handler_t, on_virtual_keyboard_requested, 84, 168);

// The runtime fills this object in and the host calls through it, so a wrong offset here makes the
// host call the wrong function instead of the other way round.
TV_CEF_SIZE(cef_browser_t, 104, 4, 208, 8);
TV_CEF_OFFSET(cef_browser_t, base, 0, 0);
TV_CEF_OFFSET(cef_browser_t, is_valid, 20, 40);
TV_CEF_OFFSET(cef_browser_t, get_host, 24, 48);
TV_CEF_OFFSET(cef_browser_t, can_go_back, 28, 56);
TV_CEF_OFFSET(cef_browser_t, go_back, 32, 64);
TV_CEF_OFFSET(cef_browser_t, can_go_forward, 36, 72);
TV_CEF_OFFSET(cef_browser_t, go_forward, 40, 80);
TV_CEF_OFFSET(cef_browser_t, is_loading, 44, 88);
TV_CEF_OFFSET(cef_browser_t, reload, 48, 96);
TV_CEF_OFFSET(cef_browser_t, reload_ignore_cache, 52, 104);
TV_CEF_OFFSET(cef_browser_t, stop_load, 56, 112);
TV_CEF_OFFSET(cef_browser_t, get_identifier, 60, 120);
TV_CEF_OFFSET(cef_browser_t, is_same, 64, 128);
TV_CEF_OFFSET(cef_browser_t, is_popup, 68, 136);
TV_CEF_OFFSET(cef_browser_t, has_document, 72, 144);
TV_CEF_OFFSET(cef_browser_t, get_main_frame, 76, 152);
TV_CEF_OFFSET(cef_browser_t, get_focused_frame, 80, 160);
TV_CEF_OFFSET(cef_browser_t, get_frame_by_identifier, 84, 168);
TV_CEF_OFFSET(cef_browser_t, get_frame_by_name, 88, 176);
TV_CEF_OFFSET(cef_browser_t, get_frame_count, 92, 184);
TV_CEF_OFFSET(cef_browser_t, get_frame_identifiers, 96, 192);
TV_CEF_OFFSET(cef_browser_t, get_frame_names, 100, 200);

// The largest table, with 68 callbacks: 20 + 68 * 4 = 292 and 40 + 68 * 8 = 584. One member lost
// early on would shift all the later calls, and each offset line names the first place where that
// happens.
TV_CEF_SIZE(cef_browser_host_t, 292, 4, 584, 8);
TV_CEF_OFFSET(cef_browser_host_t, base, 0, 0);
TV_CEF_OFFSET(cef_browser_host_t, get_browser, 20, 40);
TV_CEF_OFFSET(cef_browser_host_t, close_browser, 24, 48);
TV_CEF_OFFSET(cef_browser_host_t, try_close_browser, 28, 56);
TV_CEF_OFFSET(cef_browser_host_t, is_ready_to_be_closed, 32, 64);
TV_CEF_OFFSET(cef_browser_host_t, set_focus, 36, 72);
TV_CEF_OFFSET(cef_browser_host_t, get_window_handle, 40, 80);
TV_CEF_OFFSET(cef_browser_host_t, get_opener_window_handle, 44, 88);
TV_CEF_OFFSET(cef_browser_host_t, get_opener_identifier, 48, 96);
TV_CEF_OFFSET(cef_browser_host_t, has_view, 52, 104);
TV_CEF_OFFSET(cef_browser_host_t, get_client, 56, 112);
TV_CEF_OFFSET(cef_browser_host_t, get_request_context, 60, 120);
TV_CEF_OFFSET(cef_browser_host_t, can_zoom, 64, 128);
TV_CEF_OFFSET(cef_browser_host_t, zoom, 68, 136);
TV_CEF_OFFSET(cef_browser_host_t, get_default_zoom_level, 72, 144);
TV_CEF_OFFSET(cef_browser_host_t, get_zoom_level, 76, 152);
TV_CEF_OFFSET(cef_browser_host_t, set_zoom_level, 80, 160);
TV_CEF_OFFSET(cef_browser_host_t, run_file_dialog, 84, 168);
TV_CEF_OFFSET(cef_browser_host_t, start_download, 88, 176);
TV_CEF_OFFSET(cef_browser_host_t, download_image, 92, 184);
TV_CEF_OFFSET(cef_browser_host_t, print, 96, 192);
TV_CEF_OFFSET(cef_browser_host_t, print_to_pdf, 100, 200);
TV_CEF_OFFSET(cef_browser_host_t, find, 104, 208);
TV_CEF_OFFSET(cef_browser_host_t, stop_finding, 108, 216);
TV_CEF_OFFSET(cef_browser_host_t, show_dev_tools, 112, 224);
TV_CEF_OFFSET(cef_browser_host_t, close_dev_tools, 116, 232);
TV_CEF_OFFSET(cef_browser_host_t, has_dev_tools, 120, 240);
TV_CEF_OFFSET(cef_browser_host_t, send_dev_tools_message, 124, 248);
TV_CEF_OFFSET(cef_browser_host_t, execute_dev_tools_method, 128, 256);
TV_CEF_OFFSET(cef_browser_host_t, add_dev_tools_message_observer, 132, 264);
TV_CEF_OFFSET(cef_browser_host_t, get_navigation_entries, 136, 272);
TV_CEF_OFFSET(cef_browser_host_t, replace_misspelling, 140, 280);
TV_CEF_OFFSET(cef_browser_host_t, add_word_to_dictionary, 144, 288);
TV_CEF_OFFSET(cef_browser_host_t, is_window_rendering_disabled, 148, 296);
// Slot 33: 20 + 33 * 4 = 152 and 40 + 33 * 8 = 304.
TV_CEF_OFFSET(cef_browser_host_t, was_resized, 152, 304);
TV_CEF_OFFSET(cef_browser_host_t, was_hidden, 156, 312);
TV_CEF_OFFSET(cef_browser_host_t, notify_screen_info_changed, 160, 320);
TV_CEF_OFFSET(cef_browser_host_t, invalidate, 164, 328);
TV_CEF_OFFSET(cef_browser_host_t, send_external_begin_frame, 168, 336);
TV_CEF_OFFSET(cef_browser_host_t, send_key_event, 172, 344);
TV_CEF_OFFSET(cef_browser_host_t, send_mouse_click_event, 176, 352);
TV_CEF_OFFSET(cef_browser_host_t, send_mouse_move_event, 180, 360);
TV_CEF_OFFSET(cef_browser_host_t, send_mouse_wheel_event, 184, 368);
TV_CEF_OFFSET(cef_browser_host_t, send_touch_event, 188, 376);
TV_CEF_OFFSET(cef_browser_host_t, send_capture_lost_event, 192, 384);
TV_CEF_OFFSET(cef_browser_host_t, notify_move_or_resize_started, 196, 392);
TV_CEF_OFFSET(cef_browser_host_t, get_windowless_frame_rate, 200, 400);
TV_CEF_OFFSET(cef_browser_host_t, set_windowless_frame_rate, 204, 408);
TV_CEF_OFFSET(cef_browser_host_t, ime_set_composition, 208, 416);
TV_CEF_OFFSET(cef_browser_host_t, ime_commit_text, 212, 424);
TV_CEF_OFFSET(cef_browser_host_t, ime_finish_composing_text, 216, 432);
TV_CEF_OFFSET(cef_browser_host_t, ime_cancel_composition, 220, 440);
TV_CEF_OFFSET(cef_browser_host_t, drag_target_drag_enter, 224, 448);
TV_CEF_OFFSET(cef_browser_host_t, drag_target_drag_over, 228, 456);
TV_CEF_OFFSET(cef_browser_host_t, drag_target_drag_leave, 232, 464);
TV_CEF_OFFSET(cef_browser_host_t, drag_target_drop, 236, 472);
TV_CEF_OFFSET(cef_browser_host_t, drag_source_ended_at, 240, 480);
TV_CEF_OFFSET(cef_browser_host_t, drag_source_system_drag_ended, 244, 488);
TV_CEF_OFFSET(cef_browser_host_t, get_visible_navigation_entry, 248, 496);
TV_CEF_OFFSET(cef_browser_host_t, set_accessibility_state, 252, 504);
TV_CEF_OFFSET(cef_browser_host_t, set_auto_resize_enabled, 256, 512);
TV_CEF_OFFSET(cef_browser_host_t, set_audio_muted, 260, 520);
TV_CEF_OFFSET(cef_browser_host_t, is_audio_muted, 264, 528);
TV_CEF_OFFSET(cef_browser_host_t, is_fullscreen, 268, 536);
TV_CEF_OFFSET(cef_browser_host_t, exit_fullscreen, 272, 544);
TV_CEF_OFFSET(cef_browser_host_t, can_execute_chrome_command, 276, 552);
TV_CEF_OFFSET(cef_browser_host_t, execute_chrome_command, 280, 560);
TV_CEF_OFFSET(cef_browser_host_t, is_render_process_unresponsive, 284, 568);
TV_CEF_OFFSET(cef_browser_host_t, get_runtime_style, 288, 576);

// Twenty-six callbacks: 20 + 104 = 124 and 40 + 208 = 248.
TV_CEF_SIZE(cef_frame_t, 124, 4, 248, 8);
TV_CEF_OFFSET(cef_frame_t, base, 0, 0);
TV_CEF_OFFSET(cef_frame_t, is_valid, 20, 40);
TV_CEF_OFFSET(cef_frame_t, undo, 24, 48);
TV_CEF_OFFSET(cef_frame_t, redo, 28, 56);
TV_CEF_OFFSET(cef_frame_t, cut, 32, 64);
TV_CEF_OFFSET(cef_frame_t, copy, 36, 72);
TV_CEF_OFFSET(cef_frame_t, paste, 40, 80);
TV_CEF_OFFSET(cef_frame_t, paste_and_match_style, 44, 88);
TV_CEF_OFFSET(cef_frame_t, del, 48, 96);
TV_CEF_OFFSET(cef_frame_t, select_all, 52, 104);
TV_CEF_OFFSET(cef_frame_t, view_source, 56, 112);
TV_CEF_OFFSET(cef_frame_t, get_source, 60, 120);
TV_CEF_OFFSET(cef_frame_t, get_text, 64, 128);
TV_CEF_OFFSET(cef_frame_t, load_request, 68, 136);
TV_CEF_OFFSET(cef_frame_t, load_url, 72, 144);
TV_CEF_OFFSET(cef_frame_t, execute_java_script, 76, 152);
TV_CEF_OFFSET(cef_frame_t, is_main, 80, 160);
TV_CEF_OFFSET(cef_frame_t, is_focused, 84, 168);
TV_CEF_OFFSET(cef_frame_t, get_name, 88, 176);
TV_CEF_OFFSET(cef_frame_t, get_identifier, 92, 184);
TV_CEF_OFFSET(cef_frame_t, get_parent, 96, 192);
TV_CEF_OFFSET(cef_frame_t, get_url, 100, 200);
TV_CEF_OFFSET(cef_frame_t, get_browser, 104, 208);
TV_CEF_OFFSET(cef_frame_t, get_v8context, 108, 216);
TV_CEF_OFFSET(cef_frame_t, visit_dom, 112, 224);
TV_CEF_OFFSET(cef_frame_t, create_urlrequest, 116, 232);
TV_CEF_OFFSET(cef_frame_t, send_process_message, 120, 240);

// Twenty callbacks: 20 + 80 = 100 and 40 + 160 = 200.
TV_CEF_SIZE(cef_command_line_t, 100, 4, 200, 8);
TV_CEF_OFFSET(cef_command_line_t, base, 0, 0);
TV_CEF_OFFSET(cef_command_line_t, is_valid, 20, 40);
TV_CEF_OFFSET(cef_command_line_t, is_read_only, 24, 48);
TV_CEF_OFFSET(cef_command_line_t, copy, 28, 56);
TV_CEF_OFFSET(cef_command_line_t, init_from_argv, 32, 64);
TV_CEF_OFFSET(cef_command_line_t, init_from_string, 36, 72);
TV_CEF_OFFSET(cef_command_line_t, reset, 40, 80);
TV_CEF_OFFSET(cef_command_line_t, get_argv, 44, 88);
TV_CEF_OFFSET(cef_command_line_t, get_command_line_string, 48, 96);
TV_CEF_OFFSET(cef_command_line_t, get_program, 52, 104);
TV_CEF_OFFSET(cef_command_line_t, set_program, 56, 112);
TV_CEF_OFFSET(cef_command_line_t, has_switches, 60, 120);
TV_CEF_OFFSET(cef_command_line_t, has_switch, 64, 128);
TV_CEF_OFFSET(cef_command_line_t, get_switch_value, 68, 136);
TV_CEF_OFFSET(cef_command_line_t, get_switches, 72, 144);
TV_CEF_OFFSET(cef_command_line_t, append_switch, 76, 152);
TV_CEF_OFFSET(cef_command_line_t, append_switch_with_value, 80, 160);
TV_CEF_OFFSET(cef_command_line_t, has_arguments, 84, 168);
TV_CEF_OFFSET(cef_command_line_t, get_arguments, 88, 176);
TV_CEF_OFFSET(cef_command_line_t, append_argument, 92, 184);
TV_CEF_OFFSET(cef_command_line_t, prepend_wrapper, 96, 192);

// Twenty-two callbacks: 20 + 88 = 108 and 40 + 176 = 216.
TV_CEF_SIZE(cef_request_t, 108, 4, 216, 8);
TV_CEF_OFFSET(cef_request_t, base, 0, 0);
TV_CEF_OFFSET(cef_request_t, is_read_only, 20, 40);
TV_CEF_OFFSET(cef_request_t, get_url, 24, 48);
TV_CEF_OFFSET(cef_request_t, set_url, 28, 56);
TV_CEF_OFFSET(cef_request_t, get_method, 32, 64);
TV_CEF_OFFSET(cef_request_t, set_method, 36, 72);
TV_CEF_OFFSET(cef_request_t, set_referrer, 40, 80);
TV_CEF_OFFSET(cef_request_t, get_referrer_url, 44, 88);
TV_CEF_OFFSET(cef_request_t, get_referrer_policy, 48, 96);
TV_CEF_OFFSET(cef_request_t, get_post_data, 52, 104);
TV_CEF_OFFSET(cef_request_t, set_post_data, 56, 112);
TV_CEF_OFFSET(cef_request_t, get_header_map, 60, 120);
TV_CEF_OFFSET(cef_request_t, set_header_map, 64, 128);
TV_CEF_OFFSET(cef_request_t, get_header_by_name, 68, 136);
TV_CEF_OFFSET(cef_request_t, set_header_by_name, 72, 144);
TV_CEF_OFFSET(cef_request_t, set, 76, 152);
TV_CEF_OFFSET(cef_request_t, get_flags, 80, 160);
TV_CEF_OFFSET(cef_request_t, set_flags, 84, 168);
TV_CEF_OFFSET(cef_request_t, get_first_party_for_cookies, 88, 176);
TV_CEF_OFFSET(cef_request_t, set_first_party_for_cookies, 92, 184);
TV_CEF_OFFSET(cef_request_t, get_resource_type, 96, 192);
TV_CEF_OFFSET(cef_request_t, get_transition_type, 100, 200);
// The last slot ends exactly at the structure's size, 104 + 4 = 108 and 208 + 8 = 216, so there is
// no tail padding in which an undeclared callback could go unnoticed.
TV_CEF_OFFSET(cef_request_t, get_identifier, 104, 208);

#undef TV_CEF_PICK
#undef TV_CEF_SIZE
#undef TV_CEF_OFFSET
#undef TV_CEF_SIZE_ONLY
#undef TV_CEF_OFFSET_ONLY
