// Unix symbolic links planted the way another program (or another user) plants them, natively
// and under Wine. Windows code under Wine can neither make such a link nor tell it from its
// target (a dangling one it cannot see at all), so there Linux's own ln, test and rm do the
// work, started through Wine and waited for by the file they leave.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The path of `path` as Linux programs see it (natively the path itself); empty when Wine
// cannot tell.
std::string unix_path_of(const std::filesystem::path& path);

// The links of a test, `link` pointing at `target` (which need not exist), each made whether or
// not the test ends well and removed (the links alone) when it goes, so that the folders that
// hold them can be removed too: under Wine no Windows call can remove a link.
class PlantedLinks {
  public:
    PlantedLinks() = default;
    ~PlantedLinks();
    PlantedLinks(const PlantedLinks&) = delete;
    PlantedLinks& operator=(const PlantedLinks&) = delete;

    // Makes every link in one go; false when one could not be made.
    bool plant(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& links);
    bool plant(const std::filesystem::path& link, const std::filesystem::path& target) {
        return plant({{link, target}});
    }

    // Whether `path` is still a symbolic link (not followed).
    static bool is_link(const std::filesystem::path& path);

  private:
    std::vector<std::filesystem::path> links_;
};

// Sets the Unix mode bits of `path` (octal text, "1777" for a sticky folder) as another program
// would, natively and under Wine (through Linux's chmod); false when that failed.
bool set_unix_mode(const std::filesystem::path& path, const std::string& octal);

// Renames `from` to `to` as a Linux program would (natively and under Wine, through Linux's mv),
// past the holds that Windows programs respect; false when that failed.
bool rename_as_linux_does(const std::filesystem::path& from, const std::filesystem::path& to);

// What plantings point at, outside the folders a test's calls work in: a file with text, a
// folder with one file, and a name where nothing is (what a dangling link points at).
struct LinkTargets {
    std::filesystem::path file, folder, nothing;
    explicit LinkTargets(const std::filesystem::path& root);  // makes them in root/"outside"
    // A test failure for each way they differ from how they were made.
    void expect_untouched() const;
};
