// The central directory check on archives shaped by hand: each layout that every reader reads one
// way passes, with its entries in order; each that some reader could read another way is damage.
// The streaming form of the check, fed the same bytes in pieces of every size, reaches the same
// verdict on every one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/CraftedZip.h"
#include "zip/ZipDirectoryCheck.h"
#include "zip/ZipStreamCheck.h"

namespace qelvarin {
namespace {

using Result = ZipDirectoryCheck::Result;

struct Checked {
  Result result;
  std::vector<std::string> names;
};

Checked check(const std::string& bytes) {
  Checked checked{};
  auto read = [&](std::uint64_t offset, char* out, std::size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, size);
    return true;
  };
  checked.result = ZipDirectoryCheck::check(read, bytes.size(), [&](const auto& entry) {
    checked.names.push_back(entry.name);
    return true;
  });
  // Pieces of one size, and of sizes that vary, so that every header, descriptor and end record
  // arrives split somewhere.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{17}, bytes.size() + 1}) {
    for (bool varying : {false, true}) {
      ZipStreamCheck stream;
      for (std::size_t at = 0, step = piece; at < bytes.size();) {
        stream.feed(std::string_view(bytes).substr(at, step));
        at += step;
        if (varying) step = step % 7 + 1;
      }
      EXPECT_EQ(stream.finish(), checked.result == Result::Ok)
          << "streamed in pieces of " << piece << (varying ? " and on" : "");
    }
  }
  return checked;
}

// An archive of two stored files, `change` applied to the fields of the second before it is
// written and listed.
std::string twoFiles(const std::function<void(test::ZipFields&, std::string&)>& change = {},
                     bool zip64 = false, const std::string& comment = "") {
  test::CraftedZip zip;
  const auto first = test::storedFields("a.txt", "first");
  zip.list(first, zip.add(first, "first"));
  std::string data = "second file";
  auto second = test::storedFields("dir/b.txt", data);
  if (change) change(second, data);
  zip.list(second, zip.add(second, data));
  return zip.finish(zip64, comment);
}

// The data descriptor that follows the data of an entry whose sizes come after it.
std::string descriptor(const test::ZipFields& f, bool signature) {
  std::string out;
  if (signature) test::put32(out, 0x08074b50);
  test::put32(out, f.crc);
  test::put32(out, f.compressedSize);
  test::put32(out, f.size);
  return out;
}

// The second file with its sizes after its data, as streaming writers write them (deflated, though
// the check does not look inside the data); `data` may hold a descriptor's signature of its own.
std::string sizesAfterData(bool signature, std::uint32_t descriptorCrcFlip,
                           const std::string& data = "second", int headerSizes = 0) {
  test::CraftedZip zip;
  const auto first = test::storedFields("a.txt", "first");
  zip.list(first, zip.add(first, "first"));
  auto second = test::storedFields("b.txt", data);
  second.flags |= 8;
  second.method = 8;
  auto local = second;
  local.crc = 0;
  // Sizes in the header as well (as libarchive writes a stored file), or one byte off.
  local.compressedSize = local.size = headerSizes == 0 ? 0 : second.size + (headerSizes - 1);
  auto inDescriptor = second;
  inDescriptor.crc ^= descriptorCrcFlip;
  const std::uint32_t at = zip.add(local, data);
  zip.addRaw(descriptor(inDescriptor, signature));
  zip.list(second, at);
  return zip.finish();
}

// Local attributes as libarchive's writer puts them in an "xl" field: made by, internal and
// external attributes.
std::string localAttributes(std::uint32_t external) {
  std::string data(1, '\x07');
  test::put16(data, 3 << 8 | 20);
  test::put16(data, 0);
  test::put32(data, external);
  return test::extraField(0x6c78, data);
}

TEST(ZipDirectoryCheck, OneReadingPassesAnythingElseIsDamage) {
  const std::vector<std::string> both = {"a.txt", "dir/b.txt"};
  std::string patched;
  const struct {
    const char* name;
    std::string bytes;
    Result result;
    std::vector<std::string> names;
  } cases[] = {
      {"two stored files", twoFiles(), Result::Ok, both},
      {"with a comment", twoFiles({}, false, "qelvarin-folder\nmode=0755"), Result::Ok, both},
      {"with ZIP64 end records", twoFiles({}, true), Result::Ok, both},
      {"no entries", test::CraftedZip().finish(), Result::Ok, {}},
      {"no entries, ZIP64", test::CraftedZip().finish(true), Result::Ok, {}},
      {"sizes after the data, descriptor signed",
       sizesAfterData(true, 0),
       Result::Ok,
       {"a.txt", "b.txt"}},
      {"sizes after the data, descriptor unsigned (its end cannot be found in a stream)",
       sizesAfterData(false, 0),
       Result::Damaged,
       {}},
      {"sizes in the header and in the descriptor",
       sizesAfterData(true, 0, "second", 1),
       Result::Ok,
       {"a.txt", "b.txt"}},
      {"sizes in the header that the descriptor does not have",
       sizesAfterData(true, 0, "second", 2),
       Result::Damaged,
       {}},
      {"data that holds a descriptor naming another offset",
       sizesAfterData(true, 0,
                      std::string("xPK\x07\x08"
                                  "abcd\x05\0\0\0\x01\0\0\0yz",
                                  19)),
       Result::Ok,
       {"a.txt", "b.txt"}},
      {"a descriptor whose checksum differs", sizesAfterData(true, 1), Result::Damaged, {}},
      {"local attributes that agree",
       twoFiles([](auto& f, auto&) { f.localExtra = localAttributes(f.attributes); }), Result::Ok,
       both},
      {"local attributes that make the file a link",
       twoFiles([](auto& f, auto&) { f.localExtra = localAttributes(0120777u << 16); }),
       Result::Damaged,
       {}},
      {"a Unicode path field, a second name",
       twoFiles([](auto& f, auto&) { f.centralExtra = test::extraField(0x7075, "\x01xxxxb.txt"); }),
       Result::Damaged,
       {}},
      {"an extra field longer than its area",
       twoFiles(
           [](auto& f, auto&) { f.centralExtra = test::extraField(0x5455, "12345").substr(0, 6); }),
       Result::Damaged,
       {}},
      {"a compression libarchive may not have (bzip2)",
       twoFiles([](auto& f, auto&) { f.method = 12; }),
       Result::Damaged,
       {}},
      {"stored with two sizes", twoFiles([](auto& f, auto&) { f.size += 1; }), Result::Damaged, {}},
      {"a NUL in a name",
       twoFiles([](auto& f, auto&) { f.name = std::string("b\0c", 3); }),
       Result::Damaged,
       {}},
      {"bytes after the end record", twoFiles() + "x", Result::Damaged, {}},
      {"a second end record in the comment",
       twoFiles({}, false, std::string("PK\x05\x06", 4) + std::string(20, '\0')),
       Result::Damaged,
       {}},
      {"no end record", twoFiles().substr(0, twoFiles().size() - 22), Result::Damaged, {}},
      {"nothing at all", "", Result::Damaged, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Checked checked = check(c.bytes);
    EXPECT_EQ(checked.result, c.result);
    if (c.result == Result::Ok) {
      EXPECT_EQ(checked.names, c.names);
    }
  }
}

// Each number in the end records and each place a record names must be exactly what stands in the
// file: a byte off anywhere is damage.
TEST(ZipDirectoryCheck, EndRecordsAndOffsetsMustBeExact) {
  const std::string plain = twoFiles();
  const std::string zip64 = twoFiles({}, true);
  const std::size_t end = plain.size() - 22;
  const std::size_t firstRecord = plain.find("PK\x01\x02");
  const std::size_t secondRecord = plain.find("PK\x01\x02", firstRecord + 4);
  const std::size_t locator = zip64.size() - 22 - 20;
  const struct {
    const char* name;
    const std::string& base;
    std::size_t at;  // the byte that is changed
    char flip;       // the bits that change
  } cases[] = {
      {"entry count", plain, end + 10, 3},
      {"entries on this disk", plain, end + 8, 1},
      {"directory size", plain, end + 12, 1},
      {"directory offset", plain, end + 16, 1},
      {"comment length", plain, end + 20, 1},
      {"first header offset", plain, firstRecord + 42, 1},
      {"the second record names a header one byte on", plain, secondRecord + 42, 1},
      {"the second record names the first header (at 40)", plain, secondRecord + 42, 40},
      {"a central name", plain, secondRecord + 46, 'x'},
      {"a local name", plain, 30, 'x'},
      {"a local size", plain, 22, 9},
      {"a central checksum", plain, firstRecord + 16, 1},
      {"ZIP64 locator offset", zip64, locator + 8, 1},
      {"ZIP64 entry count", zip64, locator - 56 + 32, 5},
      {"ZIP64 directory offset", zip64, locator - 56 + 48, 1},
  };
  ASSERT_EQ(check(plain).result, Result::Ok);
  ASSERT_EQ(check(zip64).result, Result::Ok);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.base;
    ASSERT_LT(c.at, bytes.size());
    bytes[c.at] = static_cast<char>(bytes[c.at] ^ c.flip);
    EXPECT_EQ(check(bytes).result, Result::Damaged);
  }
}

}  // namespace
}  // namespace qelvarin
