#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace qelvarin::test {

// A small memory file system mounted for one test and always unmounted with it. Mounting needs
// root (or CAP_SYS_ADMIN); mount() says why when it cannot.
class TmpfsMount {
 public:
  explicit TmpfsMount(std::string directory) : directory_(std::move(directory)) {}
  ~TmpfsMount() {
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  // Empty on success, otherwise the reason.
  std::string mount(std::uint64_t bytes) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", directory_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return "cannot mount a tmpfs on " + directory_ + ": " + std::strerror(errno);
    }
    mounted_ = true;
    return {};
  }
  // Grows or shrinks the file system (never below what it holds).
  bool resize(std::uint64_t bytes) {
    std::string options = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }
  bool makeReadOnly() {
    return ::mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  std::uint64_t usedBytes() const {
    struct statvfs info {};
    statvfs(directory_.c_str(), &info);
    return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
  }
  std::uint64_t freeBytes() const {
    struct statvfs info {};
    statvfs(directory_.c_str(), &info);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }

  // chattr +i / -i on a file or directory; false where the file system does not support it.
  static bool setImmutable(const std::string& path, bool immutable) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
  }

 private:
  std::string directory_;
  bool mounted_ = false;
};

}  // namespace qelvarin::test
