#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveInspector.h"
#include "archive/PackedEntry.h"
#include "zip/CentralDirectory.h"

namespace qelvarin {

// Reads an archive as a lock writes it, with the unlock's own reader and checks (ArchiveInspector:
// the names, kinds, modes, sizes and times an unlock makes, every entry's data against its size and
// checksum), and compares what it gives back with what was packed. The folder may go only when
// all of it agrees.
class WrittenArchiveCheck {
 public:
  // `packed` is the packer's list, which stays where it is while the archive is written: each
  // entry as packed by the time the central directory, at the archive's end, lists it.
  explicit WrittenArchiveCheck(const std::vector<PackedEntry>& packed);
  // The archive's bytes, in order, each exactly once (on any one thread).
  void feed(std::string_view bytes) { inspector_.feed(bytes); }

  // After the last byte: nothing when the archive gives back every packed entry as it was packed;
  // otherwise the entry it does not (its path in the folder), or an empty text when the archive as
  // a whole would not unlock, or does not list the same number of entries.
  std::optional<std::string> finish();

 private:
  // Each entry as an unlock makes it, in order, against the one packed in its place: nothing of
  // it is kept but the first difference.
  void compare(const CentralEntry& written);

  const std::vector<PackedEntry>& packed_;
  std::size_t written_ = 0;
  std::optional<std::string> difference_;
  ArchiveInspector inspector_;
};

}  // namespace qelvarin
