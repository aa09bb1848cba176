// File systems that cannot be written (read-only, full) where a test wants them, in a mount
// namespace of the test process's own: the processes it starts afterwards see the same mounts,
// nothing else on the machine sees them, and they go with the process at the latest. Linux
// only, and only with the privilege to make mounts (root): `ready()` tells, `why_not` says why.
#pragma once

#ifndef _WIN32

#include <filesystem>
#include <string>
#include <vector>

class PrivateMounts {
  public:
    PrivateMounts();
    ~PrivateMounts();  // unmounts what it mounted, the last first
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    bool ready() const { return ready_; }
    std::string why_not;

    // A new tmpfs at `folder` (which must exist), mode 0700, this user's: read-only, full (no
    // room for one more entry, ENOSPC), or writable; or one as /dev/shm is, open to every user
    // with the sticky bit (mode 1777), for the shared-memory objects of this test alone.
    enum class Kind { read_only, full, writable, shared_memory };
    bool mount_tmpfs(const std::filesystem::path& folder, Kind kind);

    // `folder` as it is, its entries still there, but read-only (a bind of it onto itself):
    // for a folder such as /tmp that may hold the build the test runs from. `writable_inside`,
    // when it lies in `folder`, stays writable (the test's own run folder).
    bool make_read_only(const std::filesystem::path& folder, const std::filesystem::path& writable_inside);

  private:
    bool ready_ = false;
    bool bind(const std::filesystem::path& folder, bool read_only);
    std::vector<std::filesystem::path> mounted_;
};

#endif
