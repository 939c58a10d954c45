#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qelvarin::fs {

// Room on the file system that holds a path, for the user running the program.
struct DiskSpace {
  std::uint64_t available = 0;  // bytes an unprivileged user may still write (f_bavail)
  std::uint64_t blockSize = 0;  // the unit files are allocated in
  // The top directory of that file system, to name it to the user (freeSpaceAt only).
  std::string mountPoint = {};
};
// The name a lock's check of the room knows it by.
using FreeSpace = DiskSpace;

// Nothing when the file system cannot be asked or reports no size at all (ramfs: it has no limit
// of its own, and says 0 bytes are free).
std::optional<DiskSpace> diskSpaceOf(const std::string& path);
// The same, with the mount point found, for a path that must exist; false when it cannot be told.
// Tests never preset this one.
bool freeSpaceAt(const std::string& path, DiskSpace& space);

// Test-only: diskSpaceOf reports this room for every file system until reset with nothing.
void setDiskSpaceForTesting(std::optional<DiskSpace> space);

}  // namespace qelvarin::fs
