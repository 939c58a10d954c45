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
  WrittenArchiveCheck();
  // The archive's bytes, in order, each exactly once (on any one thread).
  void feed(std::string_view bytes) { inspector_.feed(bytes); }

  // After the last byte: nothing when the archive gives back every packed entry as it was packed;
  // otherwise the entry it does not (its path in the folder), or an empty text when the archive as
  // a whole would not unlock.
  std::optional<std::string> finish(const std::vector<PackedEntry>& packed);

  // The first of `packed` that `written` (as an unlock makes them, in order) does not give back
  // exactly; "" when the two do not even list the same number of entries.
  static std::optional<std::string> firstDifference(const std::vector<PackedEntry>& packed,
                                                    const std::vector<CentralEntry>& written);

 private:
  std::vector<CentralEntry> written_;
  ArchiveInspector inspector_;
};

}  // namespace qelvarin
