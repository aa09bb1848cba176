// The environments tests give the processes they start, and the variables in-process tests
// set for themselves: each test makes what it needs, so that no test sees the machine's own
// HOME, XDG folders or temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A whole environment, one "NAME=value" entry each, as platform_spawn takes it.
using Environment = std::vector<std::u16string>;

// Sets `name` to `value`, in place of any entry of that name (on Windows names differ only
// beyond case).
void environment_set(Environment& environment, const std::string& name, const std::string& value);
void environment_unset(Environment& environment, const std::string& name);
std::optional<std::string> environment_get(const Environment& environment, const std::string& name);

// What a host sees on a fresh machine: this process's environment with, on Linux, HOME at
// `home` (a folder the caller made, normally empty), TMPDIR at `temp` and XDG_RUNTIME_DIR and
// XDG_CACHE_HOME removed; on Windows TMP and TEMP at `temp`, the folder the host's cache path
// starts from.
Environment fresh_machine_environment(const std::filesystem::path& home, const std::filesystem::path& temp);

// Sets or removes variables of this process and puts each one back as it was when it goes.
class ScopedVariables {
  public:
    ScopedVariables() = default;
    ~ScopedVariables();
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

  private:
    void save(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
