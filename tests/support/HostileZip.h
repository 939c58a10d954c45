#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace qelvarin::test {

// One entry of a hand-made ZIP file: kind 'f' file (data = content), 'd' directory, 'l' link
// (data = target).
struct ZipItem {
  std::string name;
  char kind;
  std::string data;
  unsigned mode = 0;  // permission bits as stored, special bits included; 0: the usual ones
  long uid = -1;      // owner as stored; -1: none
};

// Writes the entries exactly as given, names unchecked, the way a hostile tool would; deflated
// unless `stored`.
inline bool writeZip(const std::string& path, const std::vector<ZipItem>& items,
                     bool stored = false) {
  struct archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  if (stored) archive_write_zip_set_compression_store(zip);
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
    if (item.mode != 0) archive_entry_set_perm(entry, item.mode);
    if (item.uid >= 0) {
      archive_entry_set_uid(entry, item.uid);
      archive_entry_set_gid(entry, item.uid);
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

// A ZIP file whose only entry inflates to `real` zero bytes while its central directory declares
// `declared`: the shape of a ZIP bomb that lies about its size.
inline void writeLyingZip(const std::string& path, std::size_t real, std::uint32_t declared) {
  ASSERT_TRUE(writeZip(path, {{"bomb.bin", 'f', std::string(real, '\0')}}));
  std::string bytes;
  ASSERT_TRUE(fs::readWholeFile(path, bytes));
  auto central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  auto field = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  // The size stands in the local header, the data descriptor after the data and the central
  // directory; all three lie.
  auto descriptor = bytes.find("PK\x07\x08");
  ASSERT_NE(descriptor, std::string::npos);
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  for (std::size_t at : {std::size_t{22}, central + 24, descriptor + 12}) {
    ASSERT_EQ(field(at), real) << "the writer no longer puts the size where expected";
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(declared >> (8 * i));
  }
  ASSERT_LT(field(central + 20), real / 100) << "the zeros were not compressed";
  fs::removeFile(path);
  ASSERT_TRUE(fs::writeWholeFileAtomically(path, bytes));
}

}  // namespace qelvarin::test
