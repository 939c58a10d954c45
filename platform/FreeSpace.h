#pragma once

#include <cstdint>
#include <string>

namespace qelvarin::fs {

// The room left for this user on the file system that holds a path.
struct FreeSpace {
  std::uint64_t available = 0;  // bytes an unprivileged writer may still use (f_bavail)
  std::string mountPoint;       // the top directory of that file system, to name it to the user
};

// False when the file system cannot be asked (the path is gone, for one) or reports no size at all
// (ramfs).
bool freeSpaceAt(const std::string& path, FreeSpace& space);

}  // namespace qelvarin::fs
