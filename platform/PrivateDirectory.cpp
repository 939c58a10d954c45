/*
 * Creates a directory and from then on reaches it through open descriptors, checking its name
 * against them by device and inode. A successful make() leaves the directory and its parent open,
 * and the other operations build on those two. moveTo() swaps in the new parent and keeps the
 * former one open, so that syncNames(), called after it, can flush both. remove() ends the
 * object's hold on all of them, as does a new make().
 */
#include "platform/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"

namespace qelvarin::fs {

namespace {

// Keeps errno across the close, since callers clean up first and report the earlier failure
// afterwards. Setting fd to -1 makes a second call harmless.
void closeKeepingErrno(int& fd) {
  if (fd < 0) return;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  fd = -1;
}

// Both fields are needed: an inode number is unique only within one file system.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

PrivateDirectory::~PrivateDirectory() {
  close();
}

void PrivateDirectory::close() {
  closeKeepingErrno(fd_);
  closeKeepingErrno(parentFd_);
  closeKeepingErrno(formerParentFd_);
}

PrivateDirectory::Made PrivateDirectory::make(const std::string& path) {
  close();
  path_ = path;
  name_ = baseName(path);
  parentFd_ = openDirectory(parentDirectory(path));
  if (parentFd_ < 0) return Made::Failed;
  // What the name leads to is looked at in the same step as the mkdir, before anyone is told.
  struct stat made {};
  bool madeIt = false;
  const bool statted = stepped("mkdir", path, [&] {
    madeIt = mkdirat(parentFd_, name_.c_str(), kPrivateDirectoryMode) == 0;
    return madeIt && fstatat(parentFd_, name_.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
  });
  if (!statted) {
    close();
    // madeIt tells the two failures apart: a mkdirat that failed created nothing, while a status
    // that failed after it leaves a new directory that can no longer be identified.
    return madeIt ? Made::NotOurs : Made::Failed;
  }
  // The descriptor is checked rather than the name, because a name can lead elsewhere between two
  // calls; O_NOFOLLOW makes a link put there fail to open.
  fd_ = openat(parentFd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened {};
  if (fd_ >= 0 && fstat(fd_, &opened) == 0 && S_ISDIR(opened.st_mode) &&
      opened.st_uid == geteuid() && (opened.st_mode & 07777) == kPrivateDirectoryMode &&
      sameFile(opened, made)) {
    return Made::Ok;
  }
  close();
  // A mismatch found by comparison sets no errno, so one is chosen here for the caller.
  errno = EEXIST;
  return Made::NotOurs;
}

std::string PrivateDirectory::whereNow() const {
  if (fd_ < 0) return path_;
  char target[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const ssize_t length = readlink(self.c_str(), target, sizeof target);
  // readlink adds no terminating NUL and cuts silently, so a result that fills the buffer counts
  // as unknown.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') {
    return path_;
  }
  return std::string(target, static_cast<std::size_t>(length));
}

bool PrivateDirectory::isAt(int parentFd, const std::string& name) const {
  struct stat there {};
  struct stat mine {};
  return fd_ >= 0 && fstat(fd_, &mine) == 0 &&
         fstatat(parentFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, mine);
}

bool PrivateDirectory::remove() {
  if (fd_ < 0) return false;
  // The order matters: rmdir needs an empty directory, and the name is compared with the
  // descriptor just before the rmdir, which can only go by name. If emptying fails, the name
  // stays.
  bool removed = removeTreeContent(fd_, path_) && isAt(parentFd_, name_) &&
                 stepped("rmdir", path_,
                         [&] { return unlinkat(parentFd_, name_.c_str(), AT_REMOVEDIR) == 0; });
  close();
  return removed;
}

PrivateDirectory::Moved PrivateDirectory::moveTo(const std::string& path) {
  if (fd_ < 0) {
    errno = EBADF;
    return Moved::Failed;
  }
  int toParent = openDirectory(parentDirectory(path));
  if (toParent < 0) return Moved::Failed;
  const std::string toName = baseName(path);
  if (!renameNoReplaceAt(parentFd_, name_, toParent, toName, path_ + " -> " + path)) {
    closeKeepingErrno(toParent);
    return Moved::Failed;
  }
  // The members change only after the rename has succeeded, so a failed move leaves the object
  // describing its old place.
  formerParentFd_ = parentFd_;
  formerPath_ = path_;
  parentFd_ = toParent;
  name_ = toName;
  path_ = path;
  // The rename went by name, so only this comparison shows whether the directory held in fd_ is
  // what moved.
  return isAt(parentFd_, name_) ? Moved::Ok : Moved::NotThisDirectory;
}

bool PrivateDirectory::syncNames() {
  if (parentFd_ < 0) {
    errno = EBADF;
    return false;
  }
  bool synced = fsyncDescriptor(parentFd_, parentDirectory(path_));
  struct stat now {};
  struct stat before {};
  // A rename within one directory, such as /a/x to /a/y, changes a single parent, and the fsync
  // above already covers it.
  if (synced && formerParentFd_ >= 0 && fstat(parentFd_, &now) == 0 &&
      fstat(formerParentFd_, &before) == 0 && !sameFile(now, before)) {
    synced = fsyncDescriptor(formerParentFd_, parentDirectory(formerPath_));
  }
  return synced;
}

}  // namespace qelvarin::fs
