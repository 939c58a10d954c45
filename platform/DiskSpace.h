#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qelvarin::fs {

// Room on the file system that holds path, for the user running the program.
struct DiskSpace {
  std::uint64_t available = 0;  // bytes an unprivileged user may still write
  std::uint64_t blockSize = 0;  // the unit files are allocated in
};
// Nothing when the file system cannot be asked or reports no size at all (ramfs: it has no limit
// of its own, and says 0 bytes are free).
std::optional<DiskSpace> diskSpaceOf(const std::string& path);

// Test-only: every file system reports this room until reset with nothing.
void setDiskSpaceForTesting(std::optional<DiskSpace> space);

}  // namespace qelvarin::fs
