#ifndef _WIN32

#include "support_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

PrivateMounts::PrivateMounts() {
    // The calling thread (the test's, which starts the hosts) gets a namespace of its own, and
    // nothing mounted in it propagates back to the machine's.
    if (unshare(CLONE_NEWNS) != 0) {
        why_not = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_not = std::string("mounts cannot be made private: ") + std::strerror(errno);
        return;
    }
    ready_ = true;
}

PrivateMounts::~PrivateMounts() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

bool PrivateMounts::mount_tmpfs(const std::filesystem::path& folder, Kind kind) {
    if (!ready_) return false;
    // One inode is the root folder's own: with no other, nothing more can be made there.
    const char* options = kind == Kind::full            ? "size=64k,nr_inodes=1,mode=0700"
                          : kind == Kind::shared_memory ? "size=256m,mode=1777"
                                                        : "size=1m,mode=0700";
    const unsigned long flags = kind == Kind::read_only ? MS_RDONLY : 0;
    if (mount("tmpfs", folder.c_str(), "tmpfs", flags, options) != 0) {
        why_not = "tmpfs at " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    mounted_.push_back(folder);
    return true;
}

bool PrivateMounts::bind(const std::filesystem::path& folder, bool read_only) {
    // A bind takes the flags of the mount it comes from; the remount then sets this one's own.
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        why_not = "bind of " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    mounted_.push_back(folder);
    const unsigned long flags = MS_BIND | MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    if (mount("none", folder.c_str(), nullptr, flags, nullptr) != 0) {
        why_not = "remount of " + folder.string() + (read_only ? " read-only: " : " writable: ") +
                  std::strerror(errno);
        return false;
    }
    return true;
}

bool PrivateMounts::make_read_only(const std::filesystem::path& folder,
                                   const std::filesystem::path& writable_inside) {
    if (!ready_ || !bind(folder, true)) return false;
    const std::filesystem::path inside = writable_inside.lexically_normal();
    const std::filesystem::path relative = inside.lexically_relative(folder.lexically_normal());
    const bool within = !relative.empty() && relative != "." && *relative.begin() != "..";
    return !within || bind(inside, false);
}

#endif
