#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace qelvarin::test {

// The names libarchive's seekable ZIP reader finds in an archive held in memory, in order: an
// independent reader's view of what the packer wrote.
inline std::vector<std::string> libarchiveNames(const std::string& bytes) {
  std::vector<std::string> names;
  struct archive* archive = archive_read_new();
  archive_read_support_format_zip_seekable(archive);
  if (archive_read_open_memory(archive, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(archive, &entry) == ARCHIVE_OK) {
      names.push_back(archive_entry_pathname(entry));
    }
  }
  archive_read_free(archive);
  return names;
}

}  // namespace qelvarin::test
