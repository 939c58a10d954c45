#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace qelvarin::test {

// One entry of a hand-made ZIP file: kind 'f' file (data = content), 'd' directory, 'l' link
// (data = target).
struct ZipItem {
  std::string name;
  char kind;
  std::string data;
};

// Writes the entries exactly as given, names unchecked, the way a hostile tool would.
inline bool writeZip(const std::string& path, const std::vector<ZipItem>& items) {
  struct archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  if (archive_write_open_filename(zip, path.c_str()) != ARCHIVE_OK) return false;
  bool ok = true;
  for (const auto& item : items) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_mtime(entry, 1600000000, 0);
    if (item.kind == 'd') {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (item.kind == 'l') {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, item.data.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
    }
    ok = ok && archive_write_header(zip, entry) == ARCHIVE_OK;
    if (item.kind == 'f' && !item.data.empty()) {
      ok = ok && archive_write_data(zip, item.data.data(), item.data.size()) ==
                     static_cast<la_ssize_t>(item.data.size());
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(zip) == ARCHIVE_OK && ok;
  archive_write_free(zip);
  return ok;
}

}  // namespace qelvarin::test
