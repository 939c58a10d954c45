#pragma once

#include <cstdint>
#include <vector>

#include "archive/AttributeTable.h"
#include "zip/CentralDirectory.h"
#include "zip/Format.h"

namespace qelvarin {

// One entry of an archive as its central directory lists it, checked as an unlock checks it: where
// its data stands and what that data must be, and the entry as it will be made.
struct ListedEntry : zip::EntryData {
  CentralEntry entry;
};

// An archive's central directory, read once (ZipExtractor::survey) and shared by everything that
// follows: the entries in their order, and the attributes their records carry.
struct ArchiveListing {
  std::vector<ListedEntry> entries;
  AttributeTable attributes;
};

}  // namespace qelvarin
