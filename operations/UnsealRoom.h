#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "archive/ArchiveInspector.h"
#include "archive/ChunkChannel.h"
#include "platform/DiskSpace.h"

namespace qelvarin {

// Whether an unlock's unsealing fits where it writes, decided once the archive's length is known
// and before its first byte is written. When it does not fit, nothing is written: the rest of the
// container is only read, as `check` reads it, so that the refusal names the very room `check`
// names (the unsealed archive and every file written out). A file system that reports no size at
// all (ramfs) is never short.
class UnsealRoom {
 public:
  explicit UnsealRoom(const std::string& directory);
  ~UnsealRoom();
  UnsealRoom(const UnsealRoom&) = delete;
  UnsealRoom& operator=(const UnsealRoom&) = delete;

  // The archive's length, before its first byte: from here on isShort() tells whether it fits.
  void archiveLength(std::uint64_t length);
  bool isShort() const { return short_; }
  // While short: the archive's next bytes, only read.
  void count(std::string_view bytes);
  // While short, once every byte was counted: what the archive holds (its checks' verdict) and the
  // room the unlock would take.
  const ArchiveInspector::Outcome& finish();
  std::uint64_t needed() const { return archiveBytes_ + outcome_.diskBytes; }
  std::uint64_t archiveBytes() const { return archiveBytes_; }
  std::uint64_t available() const { return space_ ? space_->available : 0; }
  // Once the archive fits: the room left beside it, for what unsealing writes beyond the
  // archive's own bytes (unlimited where the file system reports no size). Whatever is written
  // there is room that unpacking no longer needs, so an unlock that fits at all fits with it.
  std::uint64_t roomBeside() const;

 private:
  std::optional<fs::DiskSpace> space_;
  std::uint64_t archiveBytes_ = 0;
  bool short_ = false;
  ChunkChannel channel_;
  std::thread counter_;
  ArchiveInspector::Outcome outcome_;
};

}  // namespace qelvarin
