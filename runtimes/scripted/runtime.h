// Internal declarations of the scripted stand-in runtime: the journal, the scenario, the
// objects it builds for the host and its model of browsers. Single-threaded like the
// runtime it stands in for in single-threaded message-loop mode: everything happens on the
// thread that calls the exported functions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "abi_layout.h"

// ---- Text ------------------------------------------------------------------------------------

std::string utf16_to_utf8_lossy(const char16_t* text, size_t length);
std::string utf16_to_utf8_lossy(const std::u16string& text);
std::u16string utf8_to_utf16_simple(const std::string& text);

// ---- Journal -----------------------------------------------------------------------------------

// One line: milliseconds, process id, event, then the fields, tab-separated; every field is
// escaped (\\ \t \n \r and \xHH for other control bytes) so that a line is always one line.
void journal(const char* event, const std::vector<std::string>& fields = {});
std::string jnum(long long value);
std::string jhex(uintptr_t value);

uint64_t now_ms();
uint64_t now_us();  // the same steady clock as now_ms, in microseconds

// ---- Raw memory of the host's structures ------------------------------------------------------

inline uintptr_t read_ptr(const void* base, size_t offset) {
    uintptr_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}
inline size_t read_size(const void* base, size_t offset) {
    size_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}
inline int32_t read_i32(const void* base, size_t offset) {
    int32_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}
inline void write_ptr(void* base, size_t offset, uintptr_t value) {
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}
inline void write_i32(void* base, size_t offset, int32_t value) {
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

// Text of the cef_string_t at `base + offset` (read through str and length).
std::u16string read_cef_string(const void* base, size_t offset);

// A function slot of one of the host's objects, as the runtime treats it: null when the
// object is null, when the slot lies outside the object's base.size, or when it is empty.
template <class Fn>
Fn host_slot(const void* object, size_t offset) {
    if (object == nullptr) return nullptr;
    size_t size = read_size(object, abi::base::size);
    if (offset + abi::PTR > size) return nullptr;
    return reinterpret_cast<Fn>(read_ptr(object, offset));
}

// Journals the base.size of a host object the first time that object is seen.
void note_host_object(const char* kind, const void* object);

// Releases a reference the runtime received with a host object (a handler from a getter).
void release_host_object(void* object);

// A cef_string_t the runtime passes to a callback: owned by the runtime, valid for the call.
struct ArgString {
    alignas(8) unsigned char mem[abi::string::SIZE] = {};
    std::u16string text;
    explicit ArgString(std::u16string value);
    ArgString(const ArgString&) = delete;
    ArgString& operator=(const ArgString&) = delete;
    void* get() { return mem; }
};

// A cef_string_userfree_t the runtime returns; freed by cef_string_userfree_utf16_free.
void* make_userfree_string(const std::u16string& text);

extern long g_strings_held;   // made by cef_string_utf16_set with copy and not yet freed
extern long g_userfree_held;  // handed out by the runtime and not yet freed

// ---- Scenario ------------------------------------------------------------------------------------

enum class ActionType { console, load_end, load_error, paint, popup, close, renderer_crash, write_stream };

struct Action {
    ActionType type = ActionType::console;
    int level = 0;           // console
    bool main_frame = true;  // load_end, load_error
    int code = 0;            // load_end status, load_error code, renderer_crash status, stream (1, 2)
    int error_code = 0;      // renderer_crash
    int width = 0, height = 0;
    int paint_type = abi::PET_VIEW;
    bool null_buffer = false;
    std::u16string text;  // console message, error text, pop-up URL
    std::string source;   // scenario line, for the journal
};

struct TimedAction {
    bool per_page = false;  // "page": after every main-frame load end; "at": after arrival
    uint64_t ms = 0;
    Action action;
};

struct Scenario {
    int subprocess_exit = 0;
    bool initialize_ok = true;
    bool create_browser_ok = true;
    bool browser_arrives = true;
    int arrival_steps = 1;
    int load_status = 200;
    int load_delay_steps = 2;
    int load_delay_ms = 0;
    bool auto_load_end = true;
    bool paints = true;
    int paint_rate = 0;       // paints per second; 0: the browser's windowless_frame_rate
    bool journal_us = false;  // journal times in microseconds rather than milliseconds
    int close_steps = 1;
    uint32_t execute_process_pause_ms = 0;  // before cef_execute_process decides
    uint32_t initialize_pause_ms = 0;       // before cef_initialize decides
    std::vector<TimedAction> actions;
    std::vector<std::string> errors;
};

Scenario parse_scenario(const std::string& text);

// ---- Objects the runtime hands out ------------------------------------------------------------

enum class Kind { browser, browser_host, frame, command_line, request };

struct Browser;

struct ObjectInfo {
    Kind kind = Kind::browser;
    std::string name;  // "browser#1", "frame#2", ...
    long refs = 1;     // the runtime's own reference plus those the host holds
    Browser* browser = nullptr;
    // frame
    bool is_main = false;
    std::u16string url;
    // command line
    std::string process;  // "browser" or the sub-process type
    std::vector<std::pair<std::u16string, std::u16string>> switches;
    // request
    std::u16string method;
    int flags = 0;
};

// The block the host sees comes first, so the object's address is the block's address.
struct RtObject {
    alignas(16) unsigned char mem[abi::MAX_OBJECT];
    ObjectInfo* info;
};

RtObject* object_of(void* self);
RtObject* new_object(Kind kind, size_t size);
// Adds the reference that travels with an object handed to the host; returns the block.
void* give(RtObject* object);
std::vector<RtObject*>& all_objects();

RtObject* make_command_line(const std::string& process);
RtObject* make_request();

enum class BrowserState { pending, alive, closed };

struct PendingLoad {
    bool active = false;
    std::u16string url;
    uint64_t due_step = 0;
    uint64_t due_ms = 0;
};

struct PendingAction {
    uint64_t due_ms;
    Action action;
};

struct Browser {
    int id = 0;
    bool is_popup = false;
    BrowserState state = BrowserState::pending;
    void* client = nullptr;  // the host's cef_client_t
    RtObject* object = nullptr;
    RtObject* host = nullptr;
    RtObject* main_frame = nullptr;
    std::vector<RtObject*> sub_frames;
    unsigned char window_info[abi::window_info::SIZE] = {};
    unsigned char settings[abi::browser_settings::SIZE] = {};
    std::u16string initial_url;
    int frame_rate = 30;
    int view_width = 0, view_height = 0;
    bool hidden = false;
    bool audio_muted = false;
    bool resize_pending = false;
    bool invalidate_pending = false;
    uint64_t arrival_step = 0;
    uint64_t arrival_ms = 0;
    bool close_pending = false;
    uint64_t close_step = 0;
    uint64_t next_paint_us = 0;
    PendingLoad load;
    bool renderer_alive = true;  // false from a renderer crash until the next load_url
    std::vector<PendingAction> actions;
};

Browser* new_browser(void* client, bool is_popup);
RtObject* make_sub_frame(Browser& browser);
std::vector<Browser*>& all_browsers();

// What the runtime does towards the host (runtime.cpp).
void schedule_close(Browser& browser);
void request_load(Browser& browser, const std::u16string& url);
void request_view_rect(Browser& browser);

extern uint64_t g_step;
const Scenario& scenario();
