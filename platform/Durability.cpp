#include "platform/Durability.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"

namespace qelvarin::fs {

namespace {

bool gEachFileForTesting = false;

// Closes a descriptor when it goes, keeping errno.
class Closer {
 public:
  explicit Closer(int fd) : fd_(fd) {}
  ~Closer() {
    if (fd_ < 0) return;
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

 private:
  int fd_;
};

}  // namespace

SyncMethod syncMethodFor(std::uint64_t fileSystemType) {
  // Magic numbers are 32 bits; statfs gives them in a signed long.
  switch (static_cast<std::uint32_t>(fileSystemType)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return SyncMethod::WholeFileSystem;
    default:
      return SyncMethod::EachFile;
  }
}

SyncMethod syncMethodOf(int fd) {
  struct statfs status {};
  if (gEachFileForTesting || fstatfs(fd, &status) != 0) return SyncMethod::EachFile;
  return syncMethodFor(static_cast<std::uint64_t>(status.f_type));
}

bool makeTreeDurable(int dirFd, const std::string& path) {
  if (syncMethodOf(dirFd) == SyncMethod::WholeFileSystem) return syncFilesystemOf(dirFd, path);
  return syncEachInTree(dirFd, path);
}

bool syncEachInTree(int dirFd, const std::string& path) {
  const int own = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    Closer closer(own);
    return false;
  }
  // The duplicate shares its position with dirFd, which may have been read already.
  rewinddir(dir);
  bool ok = true;
  while (ok) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      break;
    }
    // A link has nothing of its own to sync: it is written with its directory.
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) continue;
    const int child = openat(dirFd, name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                 (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0));
    Closer closer(child);
    ok = child >= 0 && (S_ISDIR(status.st_mode) ? syncEachInTree(child, path + "/" + name)
                                                : fsyncDescriptor(child, path + "/" + name));
  }
  closedir(dir);
  return ok && fsyncDescriptor(dirFd, path);
}

void setEachFileSyncForTesting(bool eachFile) {
  gEachFileForTesting = eachFile;
}

}  // namespace qelvarin::fs
