#include "platform/DiskSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/FileSystem.h"

namespace qelvarin::fs {

namespace {

std::optional<DiskSpace> gSpaceForTesting;

// A file system that reports no size at all (ramfs) cannot tell its room: nothing is known.
bool measure(const std::string& path, DiskSpace& space) {
  struct statvfs status {};
  if (statvfs(path.c_str(), &status) != 0 || status.f_blocks == 0) return false;
  space.available = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
  space.blockSize = status.f_bsize > 0 ? status.f_bsize : 4096;
  return true;
}

}  // namespace

void setDiskSpaceForTesting(std::optional<DiskSpace> space) {
  gSpaceForTesting = space;
}

std::optional<DiskSpace> diskSpaceOf(const std::string& path) {
  if (gSpaceForTesting) return gSpaceForTesting;
  DiskSpace space;
  if (!measure(path, space)) return {};
  return space;
}

bool freeSpaceAt(const std::string& path, DiskSpace& space) {
  struct stat status {};
  if (!measure(path, space) || stat(path.c_str(), &status) != 0) return false;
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
