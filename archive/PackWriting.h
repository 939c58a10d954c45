#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/PackedEntry.h"
#include "archive/ZipCallbacks.h"
#include "archive/ZipPacker.h"

namespace qelvarin {

namespace packing {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Local and central headers with their ZIP64, time and Unix extras, and a data descriptor.
constexpr std::uint64_t kEntryOverhead = 512;

// The length of the name an entry is archived under (its stand-in where it has one): a
// directory's ends in '/'.
std::size_t storedNameLength(const PackedEntry& entry, const std::string& stored);
// Whether an open failed because the entry is no longer what the listing saw.
bool openFailedByChange(int error);
void closeDescriptor(int fd);

// Packs the listed entries of the folder open as `root` into `out`, every final byte once, in
// order: ZipPacker::write. Each entry's status becomes its status as packed.
ZipPacker::Result write(int root, ZipPacker::Compression compression,
                        std::vector<PackedEntry>& entries, const ZipPacker::StoredNames& stored,
                        const ZipPacker::Totals& totals, const ZipCallbacks& callbacks,
                        const ArchiveOutput& out, ZipPacker::Failure& failure);

}  // namespace packing

}  // namespace qelvarin
