// What every CEF object of the runtime needs: strings in and out, reference counts, the
// check CEF makes before it calls into a client structure, and a loud stop for the members
// this runtime does not implement.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "cef_exports.h"

// ---- Strings ---------------------------------------------------------------------------

std::string to_utf8(const cef_string_t* text);
std::u16string utf8_to_u16(const std::string& text);

// A cef_string_t that refers to text owned by the caller (no destructor), for arguments.
struct CefText {
    std::u16string storage;
    cef_string_t value{};
    explicit CefText(const std::string& text) : storage(utf8_to_u16(text)) {
        value.str = storage.data();
        value.length = storage.size();
    }
    explicit CefText(std::u16string units) : storage(std::move(units)) {
        value.str = storage.data();
        value.length = storage.size();
    }
    CefText(const CefText&) = delete;
    CefText& operator=(const CefText&) = delete;
    const cef_string_t* get() const { return &value; }
};

// A string the caller frees with cef_string_userfree_utf16_free.
cef_string_userfree_t make_userfree(const std::string& text);

// ---- Calling into the client --------------------------------------------------------------

// CEF treats a member as absent when it lies beyond `base.size` or is null.
template <class T, class M>
bool client_has(const T* object, M T::*member) {
    if (object == nullptr) return false;
    const size_t offset =
        reinterpret_cast<const char*>(&(object->*member)) - reinterpret_cast<const char*>(object);
    return offset + sizeof(M) <= object->base.size && object->*member != nullptr;
}

template <class T>
void client_add_ref(T* object) {
    if (object != nullptr && object->base.add_ref != nullptr) object->base.add_ref(&object->base);
}

template <class T>
void client_release(T* object) {
    if (object != nullptr && object->base.release != nullptr) object->base.release(&object->base);
}

// ---- The runtime's own objects ---------------------------------------------------------------

// Counted like CEF's objects, but never freed: the runtime keeps each for the whole process
// (there is one browser), so a client that drops one reference too many cannot crash it.
template <class T>
struct Counted {
    T object{};
    std::atomic<int> refs{1};
};

template <class T>
Counted<T>* counted_of(cef_base_ref_counted_t* base) {
    static_assert(offsetof(Counted<T>, object) == 0);
    return reinterpret_cast<Counted<T>*>(base);
}

template <class T>
void CEF_CALLBACK counted_add_ref(cef_base_ref_counted_t* self) {
    counted_of<T>(self)->refs.fetch_add(1);
}

template <class T>
int CEF_CALLBACK counted_release(cef_base_ref_counted_t* self) {
    return counted_of<T>(self)->refs.fetch_sub(1) == 1 ? 1 : 0;
}

template <class T>
int CEF_CALLBACK counted_has_one_ref(cef_base_ref_counted_t* self) {
    return counted_of<T>(self)->refs.load() == 1 ? 1 : 0;
}

template <class T>
int CEF_CALLBACK counted_has_at_least_one_ref(cef_base_ref_counted_t* self) {
    return counted_of<T>(self)->refs.load() >= 1 ? 1 : 0;
}

template <class T>
void counted_init_base(Counted<T>& counted) {
    counted.object.base.size = sizeof(T);
    counted.object.base.add_ref = &counted_add_ref<T>;
    counted.object.base.release = &counted_release<T>;
    counted.object.base.has_one_ref = &counted_has_one_ref<T>;
    counted.object.base.has_at_least_one_ref = &counted_has_at_least_one_ref<T>;
}

// Hands an object out with the reference the receiver owns.
template <class T>
T* hand_out(Counted<T>& counted) {
    counted.refs.fetch_add(1);
    return &counted.object;
}

// ---- Members this runtime does not implement ---------------------------------------------------

[[noreturn]] void unsupported_member(const char* type_name, size_t member_number);

template <int Kind, size_t Member>
void unsupported_slot() {
    static const char* const names[] = {"cef_browser_t", "cef_browser_host_t", "cef_frame_t",
                                        "cef_command_line_t", "cef_request_t"};
    unsupported_member(names[Kind], Member + 1);
}

template <int Kind, size_t... Members>
void fill_unsupported_slots(void* object, size_t size, std::index_sequence<Members...>) {
    using Slot = void (*)();
    static const Slot traps[] = {&unsupported_slot<Kind, Members>...};
    char* bytes = static_cast<char*>(object);
    const size_t first = sizeof(cef_base_ref_counted_t);
    const size_t count = (size - first) / sizeof(Slot);
    for (size_t i = 0; i < count && i < sizeof...(Members); ++i) {
        void* present = nullptr;
        std::memcpy(&present, bytes + first + i * sizeof(Slot), sizeof present);
        if (present == nullptr) std::memcpy(bytes + first + i * sizeof(Slot), &traps[i], sizeof(Slot));
    }
}

enum { TV_KIND_BROWSER, TV_KIND_BROWSER_HOST, TV_KIND_FRAME, TV_KIND_COMMAND_LINE, TV_KIND_REQUEST };

// Every member left null after the object was filled stops the process with a message that
// names the structure and the member's number in the ABI tables: a host that relies on a
// member the runtime lacks fails loudly instead of jumping to address 0.
template <int Kind, class T>
void trap_unfilled_members(T& object) {
    fill_unsupported_slots<Kind>(&object, sizeof(T), std::make_index_sequence<72>());
}
