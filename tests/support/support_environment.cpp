/*
 * Edits an environment held as a list of UTF-16 "NAME=value" entries and, separately, the
 * variables of the running process. The list functions find an entry through name_of and
 * same_name, so one rule about case decides for set, unset and get alike.
 * fresh_machine_environment uses them to adapt the list a child will start with, leaving this
 * process as it was. ScopedVariables does change this process: it saves the old value before each
 * change and its destructor puts the saved values back.
 */
#include "support_environment.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>

#include "platform/platform.h"
#include "platform/utf.h"

namespace {

bool same_name(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
#else
    return a == b;
#endif
}

// The name of a "NAME=value" entry. Windows keeps per-drive folders in entries such as
// "=C:=C:\\dir", whose name starts with the '='.
std::string name_of(const std::u16string& entry) {
    const std::string text = utf16_to_utf8(entry);
    // Searching from index 1 keeps a leading '=' in the name: "=C:=C:\dir" gives "=C:". With no
    // further '=' the whole entry is the name.
    return text.substr(0, text.find('=', 1));
}

void set_variable(const std::string& name, const char* value) {
#if defined(_WIN32)
    // An empty value removes the variable on Windows, so setting "" and unsetting end the same
    // there.
    _putenv_s(name.c_str(), value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name.c_str(), value, 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

}  // namespace

void environment_set(Environment& environment, const std::string& name, const std::string& value) {
    const std::u16string entry = utf8_to_utf16(name + "=" + value);
    for (std::u16string& existing : environment) {
        if (!same_name(name_of(existing), name)) continue;
        existing = entry;
        return;
    }
    environment.push_back(entry);
}

void environment_unset(Environment& environment, const std::string& name) {
    environment.erase(
        std::remove_if(environment.begin(), environment.end(),
                       [&](const std::u16string& entry) { return same_name(name_of(entry), name); }),
        environment.end());
}

std::optional<std::string> environment_get(const Environment& environment, const std::string& name) {
    for (const std::u16string& entry : environment) {
        const std::string text = utf16_to_utf8(entry);
        const std::string entry_name = name_of(entry);
        // The + 1 skips the '='. An entry without one is no longer than its name, and min then
        // gives an empty value where substr would throw.
        if (same_name(entry_name, name)) return text.substr(std::min(text.size(), entry_name.size() + 1));
    }
    return std::nullopt;
}

Environment fresh_machine_environment(const std::filesystem::path& home, const std::filesystem::path& temp) {
    Environment environment = platform_environment();
#if defined(_WIN32)
    // HOME means nothing to Windows programs, and under Wine it would reach the Unix side.
    (void)home;
    environment_set(environment, "TMP", temp.string());
    environment_set(environment, "TEMP", temp.string());
#else
    // The host's one-off cache folder (when no private parent fits) goes into TMPDIR.
    environment_set(environment, "TMPDIR", temp.string());
    environment_set(environment, "HOME", home.string());
    environment_unset(environment, "XDG_RUNTIME_DIR");
    environment_unset(environment, "XDG_CACHE_HOME");
#endif
    return environment;
}

ScopedVariables::~ScopedVariables() {
    // Newest first: a variable set twice was saved twice, and the value from before the first
    // change must be written last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        set_variable(it->first, it->second ? it->second->c_str() : nullptr);
}

void ScopedVariables::save(const std::string& name) {
    const char* before = getenv(name.c_str());
    // Copied, because the change that follows may invalidate getenv's pointer. nullopt marks a
    // variable that did not exist, so that it is removed again.
    saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
}

void ScopedVariables::set(const std::string& name, const std::string& value) {
    save(name);
    set_variable(name, value.c_str());
}

void ScopedVariables::unset(const std::string& name) {
    save(name);
    set_variable(name, nullptr);
}
