#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string_view>

#include "pipelines/EntryPathCheck.h"
#include "pipelines/ZipExtractor.h"

namespace qelvarin {

// The checks every entry of an archive passes whatever is done with it (written to disk, only
// verified, listed), so that unpacking, checking and listing a container refuse the same entries.

// Whether bytes are a whole ZIP file without entries: only its end record, possibly with a comment
// (an empty folder packs into exactly that), which libarchive does not take for a ZIP file.
bool isEmptyZipBytes(std::string_view bytes);

// Checks one entry; the kind and name decide whether it may be written at all.
bool entryIsSafe(EntryPathCheck& check, struct archive_entry* entry);

// Reads one file's data block by block into writer (write(data, size), finish()), never more than
// the entry declared: a larger stream is refused before the first byte beyond the declared size is
// written; libarchive checks the data against its CRC as it goes. progress.advance(bytes) is told
// of every block; writeFailed() gives the result of a failed write.
template <typename Writer, typename Progress, typename WriteFailure>
ZipExtractor::Result copyData(struct archive* in, Writer& writer, std::uint64_t declared,
                              Progress& progress, WriteFailure writeFailed) {
  std::uint64_t expected = 0;
  const void* block;
  size_t size;
  la_int64_t offset;
  while (true) {
    int status = archive_read_data_block(in, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return ZipExtractor::Result::Damaged;
    if (offset < 0 || static_cast<std::uint64_t>(offset) != expected) {
      return ZipExtractor::Result::Damaged;
    }
    if (size > declared - expected) return ZipExtractor::Result::Oversized;
    if (!writer.write(static_cast<const char*>(block), size)) return writeFailed();
    expected += size;
    progress.advance(size);
  }
  return writer.finish() ? ZipExtractor::Result::Ok : writeFailed();
}

}  // namespace qelvarin
