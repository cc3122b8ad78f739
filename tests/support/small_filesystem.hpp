#pragma once
// A small tmpfs mounted over a folder, so a test can fill a disk without touching the
// machine's. The mount lives in a mount namespace of this test process's own (as root,
// or in a user namespace of its own where the system allows that), so nothing outside
// the process sees it, and it goes away with the process at the latest.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace mirvo::test {

class SmallFileSystem {
 public:
  // Mounts a tmpfs of `bytes` over `folder` (which must exist); its former content is
  // hidden until the mount ends.
  static Result<std::unique_ptr<SmallFileSystem>> mount(const std::filesystem::path& folder, std::size_t bytes) {
    if (auto entered = enter_mount_namespace(); !entered) return fail(entered.error());
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("mirvo-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return fail(std::string("mounting a tmpfs: ") + std::strerror(errno));
    return std::unique_ptr<SmallFileSystem>(new SmallFileSystem(folder));
  }

  ~SmallFileSystem() { ::umount2(folder_.c_str(), MNT_DETACH); }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

 private:
  explicit SmallFileSystem(std::filesystem::path folder) : folder_(std::move(folder)) {}

  static bool write_text(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
  }

  static Result<void> enter_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the right to mount: a user namespace in which this process is root.
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return fail(std::string("no mount namespace for a small file system: ") + std::strerror(errno));
      if (!write_text("/proc/self/setgroups", "deny") ||
          !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return fail("no identity in the user namespace for a small file system");
    }
    // Mounts made from here on stay inside the namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return fail(std::string("making the mounts private: ") + std::strerror(errno));
    return {};
  }

  std::filesystem::path folder_;
};

}  // namespace mirvo::test
