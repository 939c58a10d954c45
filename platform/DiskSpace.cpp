#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

namespace qelvarin::fs {

namespace {
std::optional<DiskSpace> gSpaceForTesting;
}  // namespace

void setDiskSpaceForTesting(std::optional<DiskSpace> space) {
  gSpaceForTesting = space;
}

std::optional<DiskSpace> diskSpaceOf(const std::string& path) {
  if (gSpaceForTesting) return gSpaceForTesting;
  struct statvfs status {};
  // A file system that reports no size at all (ramfs) cannot tell its room: nothing is known.
  if (statvfs(path.c_str(), &status) != 0 || status.f_blocks == 0) return {};
  DiskSpace space;
  space.available = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
  space.blockSize = status.f_bsize > 0 ? status.f_bsize : 4096;
  return space;
}

}  // namespace qelvarin::fs
