#pragma once

#include <cerrno>

namespace qelvarin {

// What became of unpacking, checking or listing an archive (ZipExtractor::Result), and of each
// check on the way there.
enum class ExtractResult {
  Ok,
  CannotOpen,   // not a readable ZIP file
  UnsafeEntry,  // refused before anything was written
  Damaged,      // the archive breaks off or fails its checks while being unpacked
  CannotWrite,  // the target cannot be written
  DiskFull,     // the target's file system ran out of space (or of the user's quota)
  Oversized,    // an entry holds more data than it declared: refused before writing it
  Stopped,      // the caller asked to stop
};

// What a failed change to the target means, by its errno.
inline ExtractResult failureOfErrno(int error) {
  return error == ENOSPC || error == EDQUOT ? ExtractResult::DiskFull : ExtractResult::CannotWrite;
}

}  // namespace qelvarin
