// The name rule for blocks and mutexes, the same on both targets; names unique to the process;
// and taking back the names that a crashed client left, never those of a live session or host.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client_internal.h"
#include "platform/utf.h"

namespace {

// Decodes one code point of UTF-8 at `text[i]`, advancing `i`; false for anything that is not
// the shortest form of a scalar value.
bool next_code_point(const char* text, size_t length, size_t& i, char32_t& c) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        c = lead & 0x1Fu;
        more = 1;
        least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        c = lead & 0x0Fu;
        more = 2;
        least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        c = lead & 0x07u;
        more = 3;
        least = 0x10000;
    } else {
        return false;
    }
    if (length - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        c = (c << 6) | (next & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    i += more + 1;
    return true;
}

struct CodeRange {
    char32_t first;
    char32_t last;
};

// What a name may not hold after its namespace: characters that would let it look like another
// name (controls, invisible and default-ignorable characters, noncharacters) or like a path (the
// separators and the characters drawn like them). Sorted, for the search below.
constexpr CodeRange TV_REFUSED_CODE_POINTS[] = {
    {0x0000, 0x001F},    // C0 controls
    {0x002F, 0x002F},    // '/'
    {0x005C, 0x005C},    // '\'
    {0x007F, 0x009F},    // DEL and the C1 controls
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0337, 0x0338},    // combining solidus overlays
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x061C, 0x061C},    // Arabic letter mark
    {0x115F, 0x1160},    // Hangul fillers
    {0x1735, 0x1735},    // Philippine single punctuation, drawn as a slash
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180B, 0x180F},    // Mongolian variation selectors and vowel separator
    {0x200B, 0x200F},    // zero-width characters, direction marks
    {0x2028, 0x202E},    // line and paragraph separators, embeddings and overrides
    {0x2044, 0x2044},    // fraction slash
    {0x2060, 0x206F},    // word joiner, invisible operators, isolates, deprecated formats
    {0x20E5, 0x20E5},    // combining reverse solidus overlay
    {0x20EB, 0x20EB},    // combining long double solidus overlay
    {0x2215, 0x2216},    // division slash, set minus
    {0x244A, 0x244A},    // OCR double backslash
    {0x2571, 0x2572},    // box-drawing diagonals
    {0x27CB, 0x27CB},    // rising diagonal
    {0x27CD, 0x27CD},    // falling diagonal
    {0x29F5, 0x29F5},    // reverse solidus operator
    {0x29F8, 0x29F9},    // big solidus, big reverse solidus
    {0x2AFB, 0x2AFB},    // triple solidus
    {0x2AFD, 0x2AFD},    // double solidus
    {0x3164, 0x3164},    // Hangul filler
    {0xFDD0, 0xFDEF},    // noncharacters
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFE68, 0xFE68},    // small reverse solidus
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFF0F, 0xFF0F},    // fullwidth solidus
    {0xFF3C, 0xFF3C},    // fullwidth reverse solidus
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFFF},    // unassigned ignorables, annotations, replacement, noncharacters
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0x1F67C, 0x1F67D},  // very heavy solidus and reverse solidus
    {0xE0000, 0xE0FFF},  // tags, variation selectors supplement, reserved ignorables
};

constexpr bool ranges_sorted() {
    for (size_t i = 1; i < sizeof TV_REFUSED_CODE_POINTS / sizeof TV_REFUSED_CODE_POINTS[0]; ++i) {
        if (TV_REFUSED_CODE_POINTS[i - 1].last >= TV_REFUSED_CODE_POINTS[i].first) return false;
    }
    return true;
}
static_assert(ranges_sorted(), "the search needs sorted ranges that do not overlap");

bool refused(char32_t c) {
    // U+xFFFE and U+xFFFF are noncharacters in every plane.
    if ((c & 0xFFFEu) == 0xFFFEu) return true;
    size_t low = 0;
    size_t high = sizeof TV_REFUSED_CODE_POINTS / sizeof TV_REFUSED_CODE_POINTS[0];
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (c < TV_REFUSED_CODE_POINTS[mid].first) {
            high = mid;
        } else if (c > TV_REFUSED_CODE_POINTS[mid].last) {
            low = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

// The length of the namespace that `name` starts with, 0 for none.
size_t namespace_length(const char* name) {
    for (const char* prefix : {TV_WINDOWS_LOCAL_PREFIX, TV_WINDOWS_GLOBAL_PREFIX}) {
        const size_t n = std::strlen(prefix);
        if (std::strncmp(name, prefix, n) == 0) return n;
    }
    return 0;
}

bool name_keeps_rule(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || length > TV_NAME_MAX_BYTES) return false;
    const size_t rest = namespace_length(name);
    const char* own = name + rest;
    if (own[0] == '\0' || std::strcmp(own, ".") == 0 || std::strcmp(own, "..") == 0) return false;
    for (size_t i = 0; i < rest;) {
        char32_t c = 0;
        if (!next_code_point(name, length, i, c)) return false;
    }
    for (size_t i = rest; i < length;) {
        char32_t c = 0;
        if (!next_code_point(name, length, i, c)) return false;
        if (refused(c)) return false;
    }
    return true;
}

// The name as Windows resolves it in the session's namespace: "Local\x" and "x" are one.
const char* without_local(const char* name) {
    const size_t n = std::strlen(TV_WINDOWS_LOCAL_PREFIX);
    return std::strncmp(name, TV_WINDOWS_LOCAL_PREFIX, n) == 0 ? name + n : name;
}

bool pair_keeps_rule(const char* mapping_name, const char* mutex_name) {
    if (std::strcmp(without_local(mapping_name), without_local(mutex_name)) == 0) return false;
    // On Linux the block "/tvmutex.x" would be the mutex object of the names' mutex "x".
    const char* linux_mutex = TV_LINUX_MUTEX_PREFIX + 1;
    const size_t n = std::strlen(linux_mutex);
    return !(std::strncmp(mapping_name, linux_mutex, n) == 0 &&
             std::strcmp(mapping_name + n, mutex_name) == 0);
}

constexpr const char* TV_DEFAULT_NAME_TAG = "mirq-tv";
constexpr const char* TV_MADE_BLOCK_SUFFIX = ".block";
constexpr const char* TV_MADE_MUTEX_SUFFIX = ".lock";

// A block without an owner in its header and nobody holding it is left over only once it has
// not changed for this long: its maker may be a client of an older release that holds no lock,
// in the moment between making the block and writing the header.
constexpr uint64_t TV_HEADERLESS_GRACE_MS = 5000;

enum class Owner { ended, running, unknown };

// The process that the claimed block's header names as its owner.
Owner block_owner(NameClaim* block) {
    uint32_t pid = 0;
    if (!platform_name_claim_read(block, offsetof(SharedFrameBlock, owner_pid), &pid, sizeof pid) || pid == 0)
        return Owner::unknown;
    // Every session of this process holds its block: an unheld one of this id is an earlier
    // process's that had the same id.
    if (pid == platform_process_id()) return Owner::ended;
    return platform_process_exists(pid) ? Owner::running : Owner::ended;
}

// Claims of a pair, given up however the take-back ends.
struct PairClaim {
    NameClaim* block = nullptr;
    NameClaim* mutex = nullptr;
    ~PairClaim() {
        platform_name_claim_release(mutex);
        platform_name_claim_release(block);
    }
};

TvError claim_failed(ClaimResult result, TvError os_failure) {
    if (result == ClaimResult::failed) return client_fail(os_failure, true);
    return client_fail(TV_ERROR_NAME_IN_USE, false);
}

// Whether the pair's names keep objects that nobody holds and whose owner has ended: the
// names of a crashed client, removed here. TV_OK when the names are free now, TV_ERROR_NAME_IN_USE
// when a live session, a host or another user keeps either of them (nothing is removed then).
TvError take_back(const std::u16string& mapping_name, const std::u16string& mutex_name, bool* removed) {
    if (removed != nullptr) *removed = false;
    PairClaim claims;
    // Always the block first, so that two copies taking back the same names never each hold half.
    const ClaimResult block = platform_name_claim(mapping_name, false, claims.block);
    if (block != ClaimResult::absent && block != ClaimResult::claimed)
        return claim_failed(block, TV_ERROR_BLOCK);
    const ClaimResult mutex = platform_name_claim(mutex_name, true, claims.mutex);
    if (mutex != ClaimResult::absent && mutex != ClaimResult::claimed)
        return claim_failed(mutex, TV_ERROR_MUTEX);
    const Owner owner = claims.block != nullptr ? block_owner(claims.block) : Owner::unknown;
    if (owner == Owner::running) return client_fail(TV_ERROR_NAME_IN_USE, false);
    if (claims.block != nullptr && owner == Owner::unknown &&
        platform_name_claim_age_ms(claims.block) < TV_HEADERLESS_GRACE_MS)
        return client_fail(TV_ERROR_NAME_IN_USE, false);
    // A mutex tells no owner: its block's does, or, without one, its age as for a headerless block.
    if (claims.mutex != nullptr && owner != Owner::ended &&
        platform_name_claim_age_ms(claims.mutex) < TV_HEADERLESS_GRACE_MS)
        return client_fail(TV_ERROR_NAME_IN_USE, false);
    for (NameClaim* claim : {claims.block, claims.mutex}) {
        if (claim == nullptr) continue;
        if (!platform_name_claim_remove(claim)) return client_fail(TV_ERROR_NAME_IN_USE, false);
        if (removed != nullptr) *removed = true;
    }
    return client_ok();
}

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The "<tag>.<pid>.<n>" that tv_make_names puts before its suffixes, when `name` is one of its.
bool made_stem(const std::string& name, const std::string& tag, std::string& stem) {
    for (const char* suffix : {TV_MADE_BLOCK_SUFFIX, TV_MADE_MUTEX_SUFFIX}) {
        if (!ends_with(name, suffix)) continue;
        const std::string candidate = name.substr(0, name.size() - std::strlen(suffix));
        if (candidate.size() <= tag.size() + 1 || candidate.compare(0, tag.size(), tag) != 0 ||
            candidate[tag.size()] != '.')
            continue;
        const std::string numbers = candidate.substr(tag.size() + 1);
        const size_t dot = numbers.find('.');
        if (dot == std::string::npos || !all_digits(numbers.substr(0, dot)) ||
            !all_digits(numbers.substr(dot + 1)))
            continue;
        stem = candidate;
        return true;
    }
    return false;
}

std::atomic<uint32_t> made_names{0};

}  // namespace

TvError client_take_back_names(const std::u16string& mapping_name, const std::u16string& mutex_name) {
    return take_back(mapping_name, mutex_name, nullptr);
}

extern "C" {

TvError TV_CALL tv_check_name(const char* name) {
    if (name == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    return name_keeps_rule(name) ? client_ok() : client_fail(TV_ERROR_NAME, false);
}

TvError TV_CALL tv_check_names(const char* mapping_name, const char* mutex_name) {
    if (mapping_name == nullptr || mutex_name == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    if (!name_keeps_rule(mapping_name) || !name_keeps_rule(mutex_name) ||
        !pair_keeps_rule(mapping_name, mutex_name))
        return client_fail(TV_ERROR_NAME, false);
    return client_ok();
}

TvError TV_CALL tv_remove_names(const char* mapping_name, const char* mutex_name) {
    const TvError names = tv_check_names(mapping_name, mutex_name);
    if (names != TV_OK) return names;
    return client_guarded(
        [&] { return take_back(utf8_to_utf16(mapping_name), utf8_to_utf16(mutex_name), nullptr); });
}

TvError TV_CALL tv_make_names(const char* tag, char* mapping_name, char* mutex_name, size_t name_bytes) {
    if (mapping_name == nullptr || mutex_name == nullptr) return client_fail(TV_ERROR_ARGUMENT, false);
    if (name_bytes > 0) {
        mapping_name[0] = '\0';
        mutex_name[0] = '\0';
    }
    const char* stem_tag = tag != nullptr ? tag : TV_DEFAULT_NAME_TAG;
    if (stem_tag[0] == '\0') return client_fail(TV_ERROR_NAME, false);
    const unsigned long count = made_names.fetch_add(1) + 1ul;
    const unsigned long pid = platform_process_id();
    char block[TV_NAME_BYTES + 1];
    char lock[TV_NAME_BYTES + 1];
    const int block_length =
        std::snprintf(block, sizeof block, "%s.%lu.%lu%s", stem_tag, pid, count, TV_MADE_BLOCK_SUFFIX);
    const int lock_length =
        std::snprintf(lock, sizeof lock, "%s.%lu.%lu%s", stem_tag, pid, count, TV_MADE_MUTEX_SUFFIX);
    if (block_length < 0 || lock_length < 0 || static_cast<size_t>(block_length) >= TV_NAME_BYTES ||
        static_cast<size_t>(lock_length) >= TV_NAME_BYTES)
        return client_fail(TV_ERROR_NAME, false);
    const TvError rule = tv_check_names(block, lock);
    if (rule != TV_OK) return rule;
    if (static_cast<size_t>(block_length) >= name_bytes || static_cast<size_t>(lock_length) >= name_bytes)
        return client_fail(TV_ERROR_ARGUMENT, false);
    std::memcpy(mapping_name, block, static_cast<size_t>(block_length) + 1);
    std::memcpy(mutex_name, lock, static_cast<size_t>(lock_length) + 1);
    return client_ok();
}

TvError TV_CALL tv_remove_stale_names(const char* tag, int* removed) {
    if (removed != nullptr) *removed = 0;
    const char* stem_tag = tag != nullptr ? tag : TV_DEFAULT_NAME_TAG;
    if (stem_tag[0] == '\0') return client_fail(TV_ERROR_NAME, false);
    return client_guarded([&] {
        std::vector<std::u16string> objects;
        if (!platform_list_named_objects(objects)) return client_fail(TV_ERROR_BLOCK, true);
        const std::string mutex_prefix = TV_LINUX_MUTEX_PREFIX + 1;
        std::vector<std::string> stems;
        for (const std::u16string& object : objects) {
            std::string name = utf16_to_utf8(object);
            if (name.compare(0, mutex_prefix.size(), mutex_prefix) == 0) name.erase(0, mutex_prefix.size());
            std::string stem;
            if (made_stem(name, stem_tag, stem) && std::find(stems.begin(), stems.end(), stem) == stems.end())
                stems.push_back(stem);
        }
        TvError first_failure = TV_OK;
        int first_os_error = 0;
        int count = 0;
        for (const std::string& stem : stems) {
            const std::string block = stem + TV_MADE_BLOCK_SUFFIX;
            const std::string lock = stem + TV_MADE_MUTEX_SUFFIX;
            if (tv_check_names(block.c_str(), lock.c_str()) != TV_OK) continue;
            bool gone = false;
            const TvError error = take_back(utf8_to_utf16(block), utf8_to_utf16(lock), &gone);
            if (gone) ++count;
            // In use is what a live copy of the game is: no failure of this call.
            if (error != TV_OK && error != TV_ERROR_NAME_IN_USE && first_failure == TV_OK) {
                first_failure = error;
                first_os_error = client_last_os_error();
            }
        }
        if (removed != nullptr) *removed = count;
        if (first_failure != TV_OK) {
            client_set_last_os_error(first_os_error);
            return first_failure;
        }
        return client_ok();
    });
}

}  // extern "C"
