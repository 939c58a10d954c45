#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace qelvarin {

// One entry a lock packed (ZipPacker::Entry), as the packer lists it and as the removal and the
// check of the written archive hold it against the folder.
struct PackedEntry {
  std::string relative;  // '/'-separated, relative to the folder
  // The name it is archived under where that is not `relative` (a name on its path is not UTF-8:
  // StandInNames); `relative` then travels in a NameField.
  std::string stored;
  std::uint32_t depth;  // 0 for an entry directly in the folder
  std::uint32_t nameOffset;
  struct stat status;  // as listed; once packed, as packed
};

}  // namespace qelvarin
