#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace qelvarin {

// A time as a lock keeps it: in 12 bytes where a timespec takes 16.
#pragma pack(push, 4)
struct PackedTime {
  PackedTime() = default;
  PackedTime(const struct timespec& time)  // NOLINT: in place of the timespec
      : tv_sec(time.tv_sec), tv_nsec(static_cast<std::uint32_t>(time.tv_nsec)) {}
  struct timespec timespec() const {
    return {static_cast<time_t>(tv_sec), static_cast<long>(tv_nsec)};
  }

  std::int64_t tv_sec = 0;
  std::uint32_t tv_nsec = 0;
};
#pragma pack(pop)

// What a lock keeps of an entry's status: what the packing, the removal and the check of the
// written archive hold the entry against later. The fields bear the names of struct stat's, from
// which it is made; it takes less than half the room.
struct PackedStatus {
  PackedStatus() = default;
  PackedStatus(const struct stat& status)  // NOLINT: in place of the whole status
      : st_dev(status.st_dev),
        st_ino(status.st_ino),
        st_size(status.st_size),
        st_mtim(status.st_mtim),
        st_ctim(status.st_ctim),
        st_mode(status.st_mode),
        st_nlink(static_cast<std::uint32_t>(std::min<nlink_t>(status.st_nlink, UINT32_MAX))) {}

  dev_t st_dev = 0;
  ino_t st_ino = 0;
  off_t st_size = 0;
  PackedTime st_mtim;
  PackedTime st_ctim;
  mode_t st_mode = 0;
  std::uint32_t st_nlink = 0;
};

// One entry a lock packed (ZipPacker::Entry), as the packer lists it and as the removal and the
// check of the written archive hold it against the folder.
struct PackedEntry {
  std::string relative;  // '/'-separated, relative to the folder
  // 0 for an entry directly in the folder.
  std::uint32_t depth() const {
    return static_cast<std::uint32_t>(std::count(relative.begin(), relative.end(), '/'));
  }
  // Where its own name begins in `relative`.
  std::size_t nameOffset() const {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
  }
  PackedStatus status;  // as listed; once packed, as packed
};

inline bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
inline bool sameTime(const struct timespec& now, const PackedTime& packed) {
  return now.tv_sec == packed.tv_sec && now.tv_nsec == static_cast<long>(packed.tv_nsec);
}

// Whether an entry found now is the one listed: the same kind of object, the same inode.
inline bool sameObject(const struct stat& now, const PackedStatus& packed) {
  return now.st_dev == packed.st_dev && now.st_ino == packed.st_ino &&
         (now.st_mode & S_IFMT) == (packed.st_mode & S_IFMT);
}

}  // namespace qelvarin
