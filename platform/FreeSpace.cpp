#include "platform/FreeSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/FileSystem.h"

namespace qelvarin::fs {

bool freeSpaceAt(const std::string& path, FreeSpace& space) {
  struct statvfs info {};
  struct stat status {};
  if (statvfs(path.c_str(), &info) != 0 || stat(path.c_str(), &status) != 0) return false;
  // ramfs reports no size at all, and 0 bytes free: its room cannot be told.
  if (info.f_blocks == 0) return false;
  space.available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // Up the tree while the parent is on the same device; a bounded walk, one step a component.
  std::string top = path;
  while (top != "/" && top != ".") {
    std::string parent = parentDirectory(top);
    struct stat above {};
    if (parent == top || stat(parent.c_str(), &above) != 0 || above.st_dev != status.st_dev) break;
    top = parent;
  }
  space.mountPoint = top;
  return true;
}

}  // namespace qelvarin::fs
