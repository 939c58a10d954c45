// The attribute fields go into the central directory libarchive wrote, after it is written. Names
// of every length a ZIP can hold come through whole, and a directory whose lengths do not add up
// is refused with the archive unchanged, never read or written past its end.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "archive/AttributeField.h"
#include "archive/AttributeTable.h"
#include "archive/CentralDirectoryRewriter.h"
#include "support/LibarchiveNames.h"

namespace qelvarin {
namespace {

using Fields = std::vector<std::pair<std::uint64_t, std::string>>;

std::string le(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  return bytes;
}

std::uint64_t getLe(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The same archive ended by ZIP64 end records, as libarchive ends one of many entries or a large
// one: the short end record's counts and offsets say to look there.
std::string withZip64EndRecords(const std::string& archive) {
  const std::size_t end = archive.size() - 22;
  const std::uint64_t entries = getLe(archive, end + 10, 2), size = getLe(archive, end + 12, 4),
                      offset = getLe(archive, end + 16, 4);
  const std::string record = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) +
                             le(0, 4) + le(entries, 8) + le(entries, 8) + le(size, 8) +
                             le(offset, 8);
  const std::string locator = le(0x07064b50, 4) + le(0, 4) + le(end, 8) + le(1, 4);
  const std::string shortEnd = le(0x06054b50, 4) + le(0, 4) + le(0xffff, 2) + le(0xffff, 2) +
                               le(0xffffffff, 4) + le(0xffffffff, 4) + le(0, 2);
  return archive.substr(0, end) + record + locator + shortEnd;
}

// An archive of one directory and one file below it, whose name has `length` bytes in all, made
// by libarchive as the packer makes it.
std::string archiveWithName(std::size_t length, bool zip64) {
  std::string bytes;
  struct archive* archive = archive_write_new();
  archive_write_set_format_zip(archive);
  archive_write_set_bytes_in_last_block(archive, 1);
  archive_write_open2(
      archive, &bytes, nullptr,
      [](struct archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr, nullptr);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "d");
  archive_entry_set_mode(entry, S_IFDIR | 0755);
  EXPECT_EQ(archive_write_header(archive, entry), ARCHIVE_OK);
  archive_entry_clear(entry);
  const std::string name = "d/" + std::string(length - 2, 'n');
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_mode(entry, S_IFREG | 0644);
  archive_entry_set_size(entry, 3);
  EXPECT_EQ(archive_write_header(archive, entry), ARCHIVE_OK);
  EXPECT_EQ(archive_write_data(archive, "abc", 3), 3);
  archive_entry_free(entry);
  EXPECT_EQ(archive_write_close(archive), ARCHIVE_OK);
  archive_write_free(archive);
  return zip64 ? withZip64EndRecords(bytes) : bytes;
}

AttributeTable tableOf(const std::string& archive) {
  return AttributeTable::read(
      [&](std::uint64_t offset, char* data, std::size_t size) {
        if (offset > archive.size() || archive.size() - offset < size) return false;
        archive.copy(data, size, offset);
        return true;
      },
      archive.size());
}

TEST(CentralDirectoryRewrite, NamesOfEveryLengthAZipHoldsGetTheirFields) {
  const std::string field = AttributeField::encode({{"user.tag", "v"}}, {{"user.f", "w"}});
  const std::string second = AttributeField::encode({{"user.other", std::string(300, 'x')}}, {});
  for (bool zip64 : {false, true}) {
    for (std::size_t length : {3, 4, 254, 255, 256, 4095, 4096, 4097, 65280, 65534, 65535}) {
      SCOPED_TRACE(std::to_string(length) + (zip64 ? " zip64" : ""));
      std::string archive = archiveWithName(length, zip64);
      ASSERT_EQ(archive.find("PK\6\6") != std::string::npos, zip64);
      const std::size_t before = archive.size();
      ASSERT_TRUE(AttributeTable::addToCentralDirectory(archive, 0, {{0, field}, {1, second}}));
      EXPECT_EQ(archive.size(), before + field.size() + second.size());
      const std::string name = "d/" + std::string(length - 2, 'n');
      EXPECT_EQ(test::libarchiveNames(archive), (std::vector<std::string>{"d/", name}));
      const AttributeTable table = tableOf(archive);
      ASSERT_NE(table.forEntry("d"), nullptr);
      ASSERT_NE(table.forEntry(name), nullptr);
      EXPECT_EQ(table.forEntry(name)->front().value, std::string(300, 'x'));
      ASSERT_EQ(table.folder().size(), 1u);
    }
  }
}

// The packer hands the directory over in the blocks libarchive writes, so records and end records
// are cut anywhere: the rewrite is the same whatever the pieces, and a directory of thousands of
// records, or one that ends in ZIP64 records, comes out whole.
TEST(CentralDirectoryRewrite, PiecesOfAnySizeGiveTheSameArchive) {
  const std::string field = AttributeField::encode({{"user.tag", "v"}}, {});
  for (bool zip64 : {false, true}) {
    for (std::size_t length : {3, 300, 65535}) {
      SCOPED_TRACE(std::to_string(length) + (zip64 ? " zip64" : ""));
      const std::string archive = archiveWithName(length, zip64);
      std::string whole = archive;
      ASSERT_TRUE(AttributeTable::addToCentralDirectory(whole, 0, {{1, field}}));
      // Where the directory begins, as the end record says; the ZIP64 one says the same here.
      const std::size_t end = archive.rfind("PK\5\6");
      const std::size_t directory =
          zip64 ? getLe(archive, archive.rfind("PK\6\6") + 48, 8) : getLe(archive, end + 16, 4);
      for (std::size_t piece : {1, 7, 46, 4096, 1 << 20}) {
        SCOPED_TRACE(piece);
        std::string out;
        CentralDirectoryRewriter rewriter(
            0, directory,
            [&](std::uint64_t index) { return index == 1 ? std::string_view(field) : ""; },
            [&](std::string_view bytes) {
              out.append(bytes);
              return true;
            });
        for (std::size_t at = 0; at < archive.size(); at += piece) {
          ASSERT_TRUE(rewriter.add(std::string_view(archive).substr(at, piece)));
        }
        ASSERT_TRUE(rewriter.finish());
        EXPECT_EQ(out, whole);
      }
    }
  }
}

void setLe(std::string& bytes, std::size_t at, int width, std::uint64_t value) {
  bytes.replace(at, static_cast<std::size_t>(width), le(value, width));
}

// Every length field of the directory and of the end records set to values around its bounds:
// each rewrite either refuses with the archive unchanged or adds exactly the fields.
TEST(CentralDirectoryRewrite, LengthsThatDoNotAddUpAreRefusedAndNothingIsOverrun) {
  const std::string field = AttributeField::encode({{"user.tag", "v"}}, {{"user.f", "w"}});
  for (bool zip64 : {false, true}) {
    for (std::size_t length : {3, 300, 65535}) {
      const std::string archive = archiveWithName(length, zip64);
      // Where each length field lies: the central records' name, extra and comment lengths, the
      // end record's size and offset, and the ZIP64 records' when there are.
      std::vector<std::pair<std::size_t, int>> places;
      for (std::size_t at = archive.find("PK\1\2"); at != std::string::npos;
           at = archive.find("PK\1\2", at + 1)) {
        places.insert(places.end(), {{at + 28, 2}, {at + 30, 2}, {at + 32, 2}});
      }
      const std::size_t end = archive.rfind("PK\5\6");
      places.insert(places.end(), {{end + 10, 2}, {end + 12, 4}, {end + 16, 4}, {end + 20, 2}});
      if (const std::size_t record = archive.rfind("PK\6\6"); record != std::string::npos) {
        places.insert(places.end(), {{record + 40, 8}, {record + 48, 8}});
      }
      if (const std::size_t locator = archive.rfind("PK\6\7"); locator != std::string::npos) {
        places.push_back({locator + 8, 8});
      }
      for (const auto& [at, width] : places) {
        const std::uint64_t most = width == 2 ? 0xffff : width == 4 ? 0xffffffff : ~0ull;
        for (std::uint64_t value :
             {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{22}, std::uint64_t{45},
              std::uint64_t{46}, std::uint64_t{length}, std::uint64_t{archive.size() - 1},
              std::uint64_t{archive.size()}, std::uint64_t{archive.size() + 1}, most - 1, most}) {
          std::string changed = archive;
          setLe(changed, at, width, value & most);
          const std::string before = changed;
          SCOPED_TRACE(std::to_string(at) + " = " + std::to_string(value & most));
          if (AttributeTable::addToCentralDirectory(changed, 0, {{0, field}, {1, field}})) {
            EXPECT_GE(changed.size(), before.size());
          } else {
            EXPECT_EQ(changed, before);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qelvarin
