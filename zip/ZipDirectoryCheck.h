#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "zip/DirectoryReader.h"
#include "zip/Format.h"

namespace qelvarin {

// Checks that a ZIP file reads the same whichever way it is read: by its central directory, as
// libarchive, unzip and Python's zipfile do, or by walking its local headers from the start, as
// staging does while the archive is still arriving. It holds when the central directory lists the
// entries in the order they stand, each record's local header starts where the previous entry
// (with its data descriptor) ends, the first at offset 0 and the last ending where the directory
// begins; when each local header names the same bytes, flags, method, checksum and sizes as its
// record; and when nothing is encrypted, compressed other than stored or deflated, or named in a
// second way (a Unicode path field, attributes in the local header that differ from the record).
// A data descriptor must carry its signature, so that the archive can be checked as a stream too.
// Two names for one header, a header hidden inside another entry's data or behind a false
// directory signature, and any gap or overlap break the chain.
//
// Finds the directory and reads its records through zip/DirectoryReader.h, as every reader of
// the directory does, in windows of bounded size: memory does not grow with the number of
// entries or with the archive, and names, extra fields and comments are held one record at a time.
class ZipDirectoryCheck {
 public:
  // One entry, as its record and local header agree on it.
  struct Entry : zip::EntryData {
    std::uint64_t headerOffset = 0;
    std::string name;
    // The central record whole, and as parsed: valid only while `onEntry` sees the entry.
    const char* recordBytes = nullptr;
    const zip::Record* record = nullptr;
  };
  using Result = zip::ReadResult;
  using ReadAt = zip::ReadAt;

  // Checks the archive of `archiveSize` bytes; `onEntry` sees each entry in order and may refuse
  // it (false: Damaged).
  static Result check(const ReadAt& read, std::uint64_t archiveSize,
                      const std::function<bool(const Entry&)>& onEntry = {});
  // Whether the archive has end records that place a central directory: without them, it is no
  // ZIP file at all.
  static bool findsDirectory(const ReadAt& read, std::uint64_t archiveSize);
};

}  // namespace qelvarin
