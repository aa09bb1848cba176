// The name rule for blocks and mutexes, the same on both targets; names that nobody can guess;
// and taking back the names that a crashed client left, never those of a live session or host.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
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

// The random part of a made name: 16 bytes from the OS, as 32 lower-case hexadecimal digits.
// Nobody can guess it, so nobody can make the names first; and no two copies of a game meet
// on it, whatever process ids they have in whatever namespace.
constexpr size_t TV_RANDOM_BYTES = 16;
constexpr size_t TV_RANDOM_DIGITS = 2 * TV_RANDOM_BYTES;

// Fresh names for one create, when the names it was given turn out to be someone else's.
constexpr int TV_FRESH_NAME_ATTEMPTS = 8;

// What this process made with tv_make_names: the stems, so that a create knows the names it was
// given are this process's own to replace, and the tags, whose left-over names the close of the
// last session takes back. Bounded: a process that makes names for ever forgets the oldest.
constexpr size_t TV_REMEMBERED_STEMS = 4096;
constexpr size_t TV_REMEMBERED_TAGS = 64;

struct MadeNames {
    std::mutex lock;
    std::vector<std::string> stems;
    std::vector<std::string> tags;
};

MadeNames& made_names() {
    static MadeNames* made = new MadeNames;  // never destroyed: a close may come at exit
    return *made;
}

void remember(std::vector<std::string>& list, const std::string& entry, size_t limit) {
    if (std::find(list.begin(), list.end(), entry) != list.end()) return;
    if (list.size() >= limit) list.erase(list.begin());
    list.push_back(entry);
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

bool random_part(const std::string& text) {
    if (text.size() != TV_RANDOM_DIGITS) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

enum class MadeForm { none, counted, random };

// The stem that tv_make_names puts before its suffixes when `name` (a block's or a mutex's name,
// without the Linux prefix) is one of its: "<tag>.<random>" now, "<tag>.<pid>.<n>" in 3.0.
MadeForm made_stem(const std::string& name, const std::string& tag, std::string& stem) {
    for (const char* suffix : {TV_MADE_BLOCK_SUFFIX, TV_MADE_MUTEX_SUFFIX}) {
        if (!ends_with(name, suffix)) continue;
        const std::string candidate = name.substr(0, name.size() - std::strlen(suffix));
        if (candidate.size() <= tag.size() + 1 || candidate.compare(0, tag.size(), tag) != 0 ||
            candidate[tag.size()] != '.')
            continue;
        const std::string rest = candidate.substr(tag.size() + 1);
        stem = candidate;
        if (random_part(rest)) return MadeForm::random;
        const size_t dot = rest.find('.');
        if (dot != std::string::npos && all_digits(rest.substr(0, dot)) && all_digits(rest.substr(dot + 1)))
            return MadeForm::counted;
    }
    return MadeForm::none;
}

// The stem of a pair of the random form, and its tag; false for any other pair.
bool random_pair(const std::string& block, const std::string& lock, std::string& stem, std::string& tag) {
    if (!ends_with(block, TV_MADE_BLOCK_SUFFIX) || !ends_with(lock, TV_MADE_MUTEX_SUFFIX)) return false;
    stem = block.substr(0, block.size() - std::strlen(TV_MADE_BLOCK_SUFFIX));
    if (lock.compare(0, lock.size() - std::strlen(TV_MADE_MUTEX_SUFFIX), stem) != 0 ||
        lock.size() - std::strlen(TV_MADE_MUTEX_SUFFIX) != stem.size())
        return false;
    const size_t dot = stem.rfind('.');
    if (dot == std::string::npos || dot == 0 || !random_part(stem.substr(dot + 1))) return false;
    tag = stem.substr(0, dot);
    return true;
}

TvError take_back(const std::u16string& mapping_name, const std::u16string& mutex_name, bool* removed) {
    TakeBackFacts facts;
    std::string stem, tag;
    facts.made_names = random_pair(utf16_to_utf8(mapping_name), utf16_to_utf8(mutex_name), stem, tag);
    switch (platform_take_back_names(mapping_name, mutex_name, facts, removed)) {
        case TakeBackResult::free:
            return client_ok();
        case TakeBackResult::in_use:
            return client_fail(TV_ERROR_NAME_IN_USE, false);
        case TakeBackResult::block_failed:
            return client_fail(TV_ERROR_BLOCK, true);
        case TakeBackResult::mutex_failed:
            break;
    }
    return client_fail(TV_ERROR_MUTEX, true);
}

// A new pair of the random form with `tag` (already checked to be usable), remembered as made.
TvError make_pair(const std::string& tag, std::string& block, std::string& lock) {
    unsigned char random[TV_RANDOM_BYTES];
    if (!platform_random_bytes(random, sizeof random)) return client_fail(TV_ERROR_BLOCK, true);
    char digits[TV_RANDOM_DIGITS + 1];
    for (size_t i = 0; i < TV_RANDOM_BYTES; ++i) std::snprintf(digits + 2 * i, 3, "%02x", random[i]);
    const std::string stem = tag + "." + digits;
    block = stem + TV_MADE_BLOCK_SUFFIX;
    lock = stem + TV_MADE_MUTEX_SUFFIX;
    if (block.size() > TV_NAME_MAX_BYTES) return client_fail(TV_ERROR_NAME, false);
    const TvError rule = tv_check_names(block.c_str(), lock.c_str());
    if (rule != TV_OK) return rule;
    MadeNames& made = made_names();
    std::lock_guard<std::mutex> guard(made.lock);
    remember(made.stems, stem, TV_REMEMBERED_STEMS);
    remember(made.tags, tag, TV_REMEMBERED_TAGS);
    return client_ok();
}

// tv_remove_stale_names for one tag; `removed` counts the pairs taken back.
TvError remove_stale(const std::string& tag, int& removed) {
    removed = 0;
    std::vector<std::u16string> objects;
    if (!platform_list_named_objects(objects)) return client_fail(TV_ERROR_BLOCK, true);
    const std::string mutex_prefix = TV_LINUX_MUTEX_PREFIX + 1;
    std::vector<std::string> stems;
    for (const std::u16string& object : objects) {
        std::string name = utf16_to_utf8(object);
        if (name.compare(0, mutex_prefix.size(), mutex_prefix) == 0) name.erase(0, mutex_prefix.size());
        std::string stem;
        if (made_stem(name, tag, stem) != MadeForm::none) stems.push_back(stem);
    }
    // Each pair once; sorted rather than searched, since another user may have made any number.
    std::sort(stems.begin(), stems.end());
    stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
    TvError first_failure = TV_OK;
    int first_os_error = 0;
    for (const std::string& stem : stems) {
        const std::string block = stem + TV_MADE_BLOCK_SUFFIX;
        const std::string lock = stem + TV_MADE_MUTEX_SUFFIX;
        if (tv_check_names(block.c_str(), lock.c_str()) != TV_OK) continue;
        bool gone = false;
        const TvError error = take_back(utf8_to_utf16(block), utf8_to_utf16(lock), &gone);
        if (gone) ++removed;
        // In use is what a live copy of the game is: no failure of this call.
        if (error != TV_OK && error != TV_ERROR_NAME_IN_USE && first_failure == TV_OK) {
            first_failure = error;
            first_os_error = client_last_os_error();
        }
    }
    if (first_failure != TV_OK) {
        client_set_last_os_error(first_os_error);
        return first_failure;
    }
    return client_ok();
}

}  // namespace

TvError client_take_back_names(const std::u16string& mapping_name, const std::u16string& mutex_name) {
    return take_back(mapping_name, mutex_name, nullptr);
}

bool client_fresh_names(const std::u16string& mapping_name, const std::u16string& mutex_name,
                        std::u16string& fresh_mapping, std::u16string& fresh_mutex) {
    std::string stem, tag;
    if (!random_pair(utf16_to_utf8(mapping_name), utf16_to_utf8(mutex_name), stem, tag)) return false;
    {
        MadeNames& made = made_names();
        std::lock_guard<std::mutex> guard(made.lock);
        if (std::find(made.stems.begin(), made.stems.end(), stem) == made.stems.end()) return false;
    }
    std::string block, lock;
    if (make_pair(tag, block, lock) != TV_OK) return false;
    fresh_mapping = utf8_to_utf16(block);
    fresh_mutex = utf8_to_utf16(lock);
    return true;
}

int client_fresh_name_attempts() {
    return TV_FRESH_NAME_ATTEMPTS;
}

void client_take_back_made_names() {
    std::vector<std::string> tags;
    {
        MadeNames& made = made_names();
        std::lock_guard<std::mutex> guard(made.lock);
        tags = made.tags;
    }
    for (const std::string& tag : tags) {
        int removed = 0;
        remove_stale(tag, removed);
    }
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
    return client_guarded([&] {
        std::string block, lock;
        const TvError made = make_pair(stem_tag, block, lock);
        if (made != TV_OK) return made;
        if (block.size() >= name_bytes || lock.size() >= name_bytes)
            return client_fail(TV_ERROR_ARGUMENT, false);
        std::memcpy(mapping_name, block.c_str(), block.size() + 1);
        std::memcpy(mutex_name, lock.c_str(), lock.size() + 1);
        return client_ok();
    });
}

TvError TV_CALL tv_remove_stale_names(const char* tag, int* removed) {
    if (removed != nullptr) *removed = 0;
    const char* stem_tag = tag != nullptr ? tag : TV_DEFAULT_NAME_TAG;
    if (stem_tag[0] == '\0') return client_fail(TV_ERROR_NAME, false);
    return client_guarded([&] {
        int count = 0;
        const TvError error = remove_stale(stem_tag, count);
        if (removed != nullptr) *removed = count;
        return error;
    });
}

}  // extern "C"
