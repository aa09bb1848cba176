// The browser runtime's structure layouts as the stand-in reads and builds them: sizes and
// offsets typed in from the ABI fact sheet, for 32-bit Windows and x86-64 Linux. Deliberately
// independent of the host's own declarations, so that a wrong host declaration makes a test
// fail instead of agreeing with itself.
#pragma once

#include <cstddef>

#if defined(_WIN32)
// The i686 column of every TV_ABI pair counts pointers as 4 bytes. A 64-bit Windows build would
// pick that same column while real slots are 8 bytes wide, so it is stopped here at compile time.
static_assert(sizeof(void*) == 4, "the Windows stand-in runtime is built for 32-bit Windows only");
// Both columns stay visible at each use and the preprocessor keeps one: TV_ABI(20, 40) becomes 20
// here and 40 in the Linux branch.
#define TV_ABI(i686, x64) (i686)
// Struct callbacks are __stdcall on 32-bit Windows; exported functions stay __cdecl.
#define TV_CB __attribute__((stdcall))
// C linkage keeps the exported names unmangled, so they can be looked up by their plain C names.
#define TV_EXPORT extern "C" __declspec(dllexport)
#else
// Same guard for the second column, whose offsets count pointers and size_t as 8 bytes.
static_assert(sizeof(void*) == 8, "the Linux stand-in runtime is built for x86-64 only");
#define TV_ABI(i686, x64) (x64)
#define TV_CB
// Default visibility keeps the symbol exported even when the library is compiled with hidden
// visibility.
#define TV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace abi {

// Width of one function slot. In the callback structures below, a slot's offset is base::SIZE plus
// its zero-based index times this width.
constexpr size_t PTR = TV_ABI(4, 8);

namespace base {  // cef_base_ref_counted_t
// One size_t and four function pointers: 5 * 4 = 20 or 5 * 8 = 40. A derived structure's own first
// slot starts at this offset.
constexpr size_t SIZE = TV_ABI(20, 40);
// Holds the byte count of the whole derived structure, not of this header. new_object writes it
// and note_host_object reads it from the host's objects.
constexpr size_t size = 0;
constexpr size_t add_ref = TV_ABI(4, 8);
// release_host_object calls through this slot on host objects; on runtime objects it holds
// rc_release.
constexpr size_t release = TV_ABI(8, 16);
constexpr size_t has_one_ref = TV_ABI(12, 24);
constexpr size_t has_at_least_one_ref = TV_ABI(16, 32);
}  // namespace base

namespace string {  // cef_string_utf16_t
// Three pointer-wide members: 3 * 4 = 12 or 3 * 8 = 24. The settings tables below advance by this
// amount after each string member.
constexpr size_t SIZE = TV_ABI(12, 24);
constexpr size_t str = 0;
// Counts UTF-16 code units, not bytes and not characters: a character outside the basic plane
// counts as 2.
constexpr size_t length = TV_ABI(4, 8);
constexpr size_t dtor = TV_ABI(8, 16);
}  // namespace string

namespace rect {  // cef_rect_t
// Four 32-bit integers on both platforms, so no offset here needs a TV_ABI pair.
constexpr size_t SIZE = 16;
constexpr size_t x = 0;
constexpr size_t y = 4;
constexpr size_t width = 8;
constexpr size_t height = 12;
}  // namespace rect

namespace main_args {  // cef_main_args_t
#if defined(_WIN32)
// The Windows form is a single 4-byte instance handle.
constexpr size_t SIZE = 4;
constexpr size_t instance = 0;
#else
// A 4-byte argc, 4 bytes of padding so that argv is aligned to 8, then the 8-byte argv pointer: 16
// in total.
constexpr size_t SIZE = 16;
constexpr size_t argc = 0;
constexpr size_t argv = 8;
#endif
}  // namespace main_args

// How a member of a plain settings structure is read for the journal.
enum class MemberKind { size_t_, int_, uint_, string_, handle_, rect_ };

// One row of a layout table. A row carries no width; that follows from the kind, for example 4
// bytes for int_ and abi::string::SIZE for string_.
struct Member {
    const char* name;
    // Byte offset from the start of the structure, already resolved for the platform being built.
    size_t offset;
    MemberKind kind;
};

namespace settings {  // cef_settings_t
// The end of the last member: chrome_app_icon_id at 232 + 4 = 236 on Windows, and
// disable_signal_handlers at 436 + 4 = 440 on Linux, where that extra member exists.
constexpr size_t SIZE = TV_ABI(236, 440);
constexpr size_t size = 0;
// Rows follow memory order, so each offset can be checked against the row before it. On Windows
// they are packed: 8 + 12 = 20. On Linux an 8-aligned string after an odd number of ints leaves a
// gap: no_sandbox ends at 12, yet the next string starts at 16. Inserting a row shifts all offsets
// after it.
constexpr Member MEMBERS[] = {
    {"size", 0, MemberKind::size_t_},
    {"no_sandbox", TV_ABI(4, 8), MemberKind::int_},
    {"browser_subprocess_path", TV_ABI(8, 16), MemberKind::string_},
    {"framework_dir_path", TV_ABI(20, 40), MemberKind::string_},
    {"main_bundle_path", TV_ABI(32, 64), MemberKind::string_},
    {"multi_threaded_message_loop", TV_ABI(44, 88), MemberKind::int_},
    {"external_message_pump", TV_ABI(48, 92), MemberKind::int_},
    {"windowless_rendering_enabled", TV_ABI(52, 96), MemberKind::int_},
    {"command_line_args_disabled", TV_ABI(56, 100), MemberKind::int_},
    {"cache_path", TV_ABI(60, 104), MemberKind::string_},
    {"root_cache_path", TV_ABI(72, 128), MemberKind::string_},
    {"persist_session_cookies", TV_ABI(84, 152), MemberKind::int_},
    {"user_agent", TV_ABI(88, 160), MemberKind::string_},
    {"user_agent_product", TV_ABI(100, 184), MemberKind::string_},
    {"locale", TV_ABI(112, 208), MemberKind::string_},
    {"log_file", TV_ABI(124, 232), MemberKind::string_},
    {"log_severity", TV_ABI(136, 256), MemberKind::int_},
    {"log_items", TV_ABI(140, 260), MemberKind::int_},
    {"javascript_flags", TV_ABI(144, 264), MemberKind::string_},
    {"resources_dir_path", TV_ABI(156, 288), MemberKind::string_},
    {"locales_dir_path", TV_ABI(168, 312), MemberKind::string_},
    {"remote_debugging_port", TV_ABI(180, 336), MemberKind::int_},
    {"uncaught_exception_stack_size", TV_ABI(184, 340), MemberKind::int_},
    {"background_color", TV_ABI(188, 344), MemberKind::uint_},
    {"accept_language_list", TV_ABI(192, 352), MemberKind::string_},
    {"cookieable_schemes_list", TV_ABI(204, 376), MemberKind::string_},
    {"cookieable_schemes_exclude_defaults", TV_ABI(216, 400), MemberKind::int_},
    {"chrome_policy_id", TV_ABI(220, 408), MemberKind::string_},
    {"chrome_app_icon_id", TV_ABI(232, 432), MemberKind::int_},
#if !defined(_WIN32)
    {"disable_signal_handlers", 436, MemberKind::int_},
#endif
};
}  // namespace settings

namespace window_info {  // cef_window_info_t (no size member)
#if defined(_WIN32)
// runtime_style at 60 plus 4 bytes.
constexpr size_t SIZE = 64;
// Follows ex_style (4), window_name (12) and style (4). This and the next two constants repeat
// offsets from MEMBERS, so a layout change has to touch both places.
constexpr size_t bounds = 20;
// bounds ends here: 20 + 16 = 36. The handle takes 4 bytes, and menu, which the Linux form lacks,
// follows at 40.
constexpr size_t parent_window = 36;
constexpr size_t windowless_rendering_enabled = 44;
// Every member is 4-aligned, so the rows are packed with no padding between them.
constexpr Member MEMBERS[] = {
    {"ex_style", 0, MemberKind::uint_},
    {"window_name", 4, MemberKind::string_},
    {"style", 16, MemberKind::uint_},
    {"bounds", 20, MemberKind::rect_},
    {"parent_window", 36, MemberKind::handle_},
    {"menu", 40, MemberKind::handle_},
    {"windowless_rendering_enabled", 44, MemberKind::int_},
    {"shared_texture_enabled", 48, MemberKind::int_},
    {"external_begin_frame_enabled", 52, MemberKind::int_},
    {"window", 56, MemberKind::handle_},
    {"runtime_style", 60, MemberKind::int_},
};
#else
// runtime_style ends at 72 + 4 = 76, and the size is rounded up to 80 because the structure is
// aligned to 8.
constexpr size_t SIZE = 80;
// There are no style members on this platform, so the rectangle directly follows the 24-byte
// window name.
constexpr size_t bounds = 24;
constexpr size_t parent_window = 40;
// parent_window is 8 bytes wide here, which moves this from 40 to 48.
constexpr size_t windowless_rendering_enabled = 48;
// The one inner gap lies before window: external_begin_frame_enabled ends at 60, and the 8-byte
// handle is aligned up to 64.
constexpr Member MEMBERS[] = {
    {"window_name", 0, MemberKind::string_},
    {"bounds", 24, MemberKind::rect_},
    {"parent_window", 40, MemberKind::handle_},
    {"windowless_rendering_enabled", 48, MemberKind::int_},
    {"shared_texture_enabled", 52, MemberKind::int_},
    {"external_begin_frame_enabled", 56, MemberKind::int_},
    {"window", 64, MemberKind::handle_},
    {"runtime_style", 72, MemberKind::int_},
};
#endif
}  // namespace window_info

namespace browser_settings {  // cef_browser_settings_t
// chrome_zoom_bubble ends at 168 on Windows. On Linux it ends at 260, rounded up to 264 for 8-byte
// alignment.
constexpr size_t SIZE = TV_ABI(168, 264);
constexpr size_t size = 0;
// Also listed in MEMBERS; the two offsets have to stay equal.
constexpr size_t windowless_frame_rate = TV_ABI(4, 8);
// The only inner padding is on Linux, after windowless_frame_rate: it ends at 12 and the first
// string starts at 16. The four font size ints fill 160 to 176, so default_encoding needs none.
constexpr Member MEMBERS[] = {
    {"size", 0, MemberKind::size_t_},
    {"windowless_frame_rate", TV_ABI(4, 8), MemberKind::int_},
    {"standard_font_family", TV_ABI(8, 16), MemberKind::string_},
    {"fixed_font_family", TV_ABI(20, 40), MemberKind::string_},
    {"serif_font_family", TV_ABI(32, 64), MemberKind::string_},
    {"sans_serif_font_family", TV_ABI(44, 88), MemberKind::string_},
    {"cursive_font_family", TV_ABI(56, 112), MemberKind::string_},
    {"fantasy_font_family", TV_ABI(68, 136), MemberKind::string_},
    {"default_font_size", TV_ABI(80, 160), MemberKind::int_},
    {"default_fixed_font_size", TV_ABI(84, 164), MemberKind::int_},
    {"minimum_font_size", TV_ABI(88, 168), MemberKind::int_},
    {"minimum_logical_font_size", TV_ABI(92, 172), MemberKind::int_},
    {"default_encoding", TV_ABI(96, 176), MemberKind::string_},
    {"remote_fonts", TV_ABI(108, 200), MemberKind::int_},
    {"javascript", TV_ABI(112, 204), MemberKind::int_},
    {"javascript_close_windows", TV_ABI(116, 208), MemberKind::int_},
    {"javascript_access_clipboard", TV_ABI(120, 212), MemberKind::int_},
    {"javascript_dom_paste", TV_ABI(124, 216), MemberKind::int_},
    {"image_loading", TV_ABI(128, 220), MemberKind::int_},
    {"image_shrink_standalone_to_fit", TV_ABI(132, 224), MemberKind::int_},
    {"text_area_resize", TV_ABI(136, 228), MemberKind::int_},
    {"tab_to_links", TV_ABI(140, 232), MemberKind::int_},
    {"local_storage", TV_ABI(144, 236), MemberKind::int_},
    {"databases", TV_ABI(148, 240), MemberKind::int_},
    {"webgl", TV_ABI(152, 244), MemberKind::int_},
    {"background_color", TV_ABI(156, 248), MemberKind::uint_},
    {"chrome_status_bubble", TV_ABI(160, 252), MemberKind::int_},
    {"chrome_zoom_bubble", TV_ABI(164, 256), MemberKind::int_},
};
}  // namespace browser_settings

// ---- Objects of the host's that the runtime calls into -------------------------------------

namespace app {  // cef_app_t
// Five slots after the header: 20 + 5 * 4 = 40, or 40 + 5 * 8 = 80.
constexpr size_t SIZE = TV_ABI(40, 80);
// The first own slot, hence equal to base::SIZE.
constexpr size_t on_before_command_line_processing = TV_ABI(20, 40);
}  // namespace app

namespace client {  // cef_client_t
// Nineteen handler getters after the header. Only the named ones have offsets here, but the size
// covers them all.
constexpr size_t SIZE = TV_ABI(96, 192);
// Slot index 4: 20 + 4 * 4 = 36, or 40 + 4 * 8 = 72. The same index must come out of both columns,
// which is a quick check for a mistyped pair.
constexpr size_t get_display_handler = TV_ABI(36, 72);
constexpr size_t get_life_span_handler = TV_ABI(72, 144);
constexpr size_t get_load_handler = TV_ABI(76, 152);
// Index 16. One slot lies unnamed between this and the load handler getter, so the jump is two
// pointers.
constexpr size_t get_render_handler = TV_ABI(84, 168);
constexpr size_t get_request_handler = TV_ABI(88, 176);
}  // namespace client

namespace display_handler {  // cef_display_handler_t
constexpr size_t SIZE = TV_ABI(64, 128);
// Slot index 6 of 11 in both columns.
constexpr size_t on_console_message = TV_ABI(44, 88);
}  // namespace display_handler

namespace life_span_handler {  // cef_life_span_handler_t
constexpr size_t SIZE = TV_ABI(44, 88);
constexpr size_t on_before_popup = TV_ABI(20, 40);
constexpr size_t on_before_popup_aborted = TV_ABI(24, 48);
// The slot at 28 or 56 is skipped, so this is index 3 and not 2.
constexpr size_t on_after_created = TV_ABI(32, 64);
constexpr size_t do_close = TV_ABI(36, 72);
// The last slot: 40 + 4 = 44 and 80 + 8 = 88, which is SIZE.
constexpr size_t on_before_close = TV_ABI(40, 80);
}  // namespace life_span_handler

namespace load_handler {  // cef_load_handler_t
// All four slots are named below, running without a gap from base::SIZE to this size.
constexpr size_t SIZE = TV_ABI(36, 72);
constexpr size_t on_loading_state_change = TV_ABI(20, 40);
constexpr size_t on_load_start = TV_ABI(24, 48);
constexpr size_t on_load_end = TV_ABI(28, 56);
constexpr size_t on_load_error = TV_ABI(32, 64);
}  // namespace load_handler

namespace render_handler {  // cef_render_handler_t
constexpr size_t SIZE = TV_ABI(88, 176);
// Index 1; the slot at 20 or 40 comes first and has no name here.
constexpr size_t get_root_screen_rect = TV_ABI(24, 48);
constexpr size_t get_view_rect = TV_ABI(28, 56);
constexpr size_t get_screen_info = TV_ABI(36, 72);
constexpr size_t on_popup_show = TV_ABI(40, 80);
constexpr size_t on_popup_size = TV_ABI(44, 88);
// Index 7 in both columns: 20 + 28 = 48 and 40 + 56 = 96.
constexpr size_t on_paint = TV_ABI(48, 96);
}  // namespace render_handler

namespace request_handler {  // cef_request_handler_t
constexpr size_t SIZE = TV_ABI(64, 128);
// Index 9 of 11: 20 + 36 = 56 and 40 + 72 = 112.
constexpr size_t on_render_process_terminated = TV_ABI(56, 112);
}  // namespace request_handler

// ---- Objects the runtime builds and hands to the host -----------------------------------------

namespace browser {  // cef_browser_t
// Twenty-one slots after the header. new_browser fills the ones named below; the others stay null
// because new_object zeroes the block.
constexpr size_t SIZE = TV_ABI(104, 208);
constexpr size_t is_valid = TV_ABI(20, 40);
constexpr size_t get_host = TV_ABI(24, 48);
constexpr size_t can_go_back = TV_ABI(28, 56);
constexpr size_t go_back = TV_ABI(32, 64);
constexpr size_t can_go_forward = TV_ABI(36, 72);
constexpr size_t go_forward = TV_ABI(40, 80);
constexpr size_t is_loading = TV_ABI(44, 88);
constexpr size_t reload = TV_ABI(48, 96);
constexpr size_t reload_ignore_cache = TV_ABI(52, 104);
constexpr size_t stop_load = TV_ABI(56, 112);
constexpr size_t get_identifier = TV_ABI(60, 120);
constexpr size_t is_same = TV_ABI(64, 128);
constexpr size_t is_popup = TV_ABI(68, 136);
constexpr size_t has_document = TV_ABI(72, 144);
constexpr size_t get_main_frame = TV_ABI(76, 152);
constexpr size_t get_focused_frame = TV_ABI(80, 160);
// Two slots, at 84 and 88 on Windows, lie between the focused frame getter and this one.
constexpr size_t get_frame_count = TV_ABI(92, 184);
}  // namespace browser

namespace browser_host {  // cef_browser_host_t
// 68 slots after the header: 20 + 272 = 292, or 40 + 544 = 584. As the largest runtime-built
// structure it also sets MAX_OBJECT.
constexpr size_t SIZE = TV_ABI(292, 584);
constexpr size_t get_browser = TV_ABI(20, 40);
constexpr size_t close_browser = TV_ABI(24, 48);
constexpr size_t try_close_browser = TV_ABI(28, 56);
constexpr size_t set_focus = TV_ABI(36, 72);
constexpr size_t get_window_handle = TV_ABI(40, 80);
constexpr size_t has_view = TV_ABI(52, 104);
// Slot index 32; the long run of slots since has_view is left null.
constexpr size_t is_window_rendering_disabled = TV_ABI(148, 296);
constexpr size_t was_resized = TV_ABI(152, 304);
constexpr size_t was_hidden = TV_ABI(156, 312);
constexpr size_t notify_screen_info_changed = TV_ABI(160, 320);
constexpr size_t invalidate = TV_ABI(164, 328);
constexpr size_t get_windowless_frame_rate = TV_ABI(200, 400);
constexpr size_t set_windowless_frame_rate = TV_ABI(204, 408);
constexpr size_t set_audio_muted = TV_ABI(260, 520);
constexpr size_t is_audio_muted = TV_ABI(264, 528);
// The last slot, ending exactly at SIZE.
constexpr size_t get_runtime_style = TV_ABI(288, 576);
}  // namespace browser_host

namespace frame {  // cef_frame_t
constexpr size_t SIZE = TV_ABI(124, 248);
constexpr size_t is_valid = TV_ABI(20, 40);
constexpr size_t load_url = TV_ABI(72, 144);
constexpr size_t execute_java_script = TV_ABI(76, 152);
constexpr size_t is_main = TV_ABI(80, 160);
// make_frame fills this slot with the same function as is_main.
constexpr size_t is_focused = TV_ABI(84, 168);
constexpr size_t get_name = TV_ABI(88, 176);
constexpr size_t get_identifier = TV_ABI(92, 184);
constexpr size_t get_parent = TV_ABI(96, 192);
constexpr size_t get_url = TV_ABI(100, 200);
constexpr size_t get_browser = TV_ABI(104, 208);
}  // namespace frame

namespace command_line {  // cef_command_line_t
// Twenty slots after the header, of which make_command_line fills eleven.
constexpr size_t SIZE = TV_ABI(100, 200);
constexpr size_t is_valid = TV_ABI(20, 40);
constexpr size_t is_read_only = TV_ABI(24, 48);
constexpr size_t get_command_line_string = TV_ABI(48, 96);
constexpr size_t get_program = TV_ABI(52, 104);
constexpr size_t has_switches = TV_ABI(60, 120);
constexpr size_t has_switch = TV_ABI(64, 128);
constexpr size_t get_switch_value = TV_ABI(68, 136);
constexpr size_t append_switch = TV_ABI(76, 152);
constexpr size_t append_switch_with_value = TV_ABI(80, 160);
constexpr size_t has_arguments = TV_ABI(84, 168);
constexpr size_t append_argument = TV_ABI(92, 184);
}  // namespace command_line

namespace request {  // cef_request_t
// Twenty-two slots; make_request fills seven.
constexpr size_t SIZE = TV_ABI(108, 216);
constexpr size_t is_read_only = TV_ABI(20, 40);
constexpr size_t get_url = TV_ABI(24, 48);
constexpr size_t set_url = TV_ABI(28, 56);
constexpr size_t get_method = TV_ABI(32, 64);
constexpr size_t set_method = TV_ABI(36, 72);
constexpr size_t get_flags = TV_ABI(80, 160);
constexpr size_t set_flags = TV_ABI(84, 168);
}  // namespace request

// The largest block the runtime builds (the browser host).
constexpr size_t MAX_OBJECT = browser_host::SIZE;

// CEF's paint element types: the page view here, and a popup widget such as an open select list
// below.
constexpr int PET_VIEW = 0;
constexpr int PET_POPUP = 1;

}  // namespace abi
