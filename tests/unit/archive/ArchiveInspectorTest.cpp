// The archive checks of check and contents, which read an archive once as it streams past, give
// the verdict an unlock gives for the same archive (which reads it from a file, central directory
// first): whole archives pass with the same entries, hostile and broken ones are refused with the
// same message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <thread>

#include "archive/ArchiveInspector.h"
#include "archive/ChunkChannel.h"
#include "archive/ZipExtractor.h"
#include "archive/ZipPacker.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"
#include "support/HostileZip.h"
#include "support/TempDir.h"
#include "support/Verdict.h"
#include "zip/ZipDirectoryCheck.h"

namespace qelvarin::test {
namespace {

struct Inspected {
  ArchiveInspector::Outcome outcome;
  std::map<std::string, unsigned> modes;  // path -> mode, as listed
};

// Streams the file through a channel in small batches, as a container is unsealed, so that
// headers and the central directory straddle batches.
Inspected inspectBytes(const std::string& bytes, std::size_t piece) {
  // The channel and inspect are given the same 4096.
  ChunkChannel channel(4096, 2);
  // The pushes run on a thread of their own because inspect reads the channel on this one. The
  // last piece may be short, as substr stops at the end: 2500 bytes in pieces of 1000 go as 1000,
  // 1000 and 500.
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      channel.push(std::string_view(bytes).substr(at, piece));
    }
    channel.close();
  });
  Inspected inspected;
  inspected.outcome = ArchiveInspector::inspect(
      channel, 4096, [&](const CentralEntry& entry) { inspected.modes[entry.name] = entry.mode; });
  // The writer holds references to channel and bytes, so it must have ended before this function
  // returns.
  writer.join();
  return inspected;
}

// An unlock first refuses an archive that reads otherwise by its central directory than by its
// local headers, then surveys and unpacks it.
std::string unlockVerdict(const std::string& archive, const std::string& scratch,
                          ZipExtractor::Survey& survey) {
  // survey is filled only once the directory check has passed; after an earlier refusal it keeps
  // what the caller put in.
  std::string bytes;
  EXPECT_TRUE(fs::readWholeFile(archive, bytes));
  auto read = [&](std::uint64_t offset, char* out, std::size_t size) {
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes, offset 90
    // and size 20, the test 20 > 10 refuses the read.
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, size);
    return true;
  };
  if (ZipDirectoryCheck::check(read, bytes.size()) != ZipDirectoryCheck::Result::Ok) {
    return "damaged";
  }
  survey = ZipExtractor::survey(archive);
  if (survey.result != ZipExtractor::Result::Ok) return verdict(survey.result);
  const std::string target = scratch + "/unpacked";
  // The cases share one scratch directory, so what the previous one unpacked must go before the
  // target is made anew.
  fs::removeTree(target);
  EXPECT_TRUE(fs::makeDirectory(target));
  return verdict(ZipExtractor::extract(archive, target, {}, survey));
}

struct Case {
  const char* name;
  // Writes the case's archive at the given path; expected is then one of verdict's words.
  std::function<void(const std::string& path)> make;
  std::string expected;
};

// Both readers are held to the written expectation, not merely to each other, so a change that
// moves both the same way still fails.
TEST(ArchiveInspector, GivesTheUnlocksVerdictOnEveryArchive) {
  TempDir dir;
  auto zip = [](std::vector<ZipItem> items, bool stored = false) {
    // Captures by value, since the returned function runs long after the parameters are gone.
    return [=](const std::string& path) { ASSERT_TRUE(writeZip(path, items, stored)); };
  };
  auto changed = [](std::function<void(const std::string&)> make,
                    std::function<void(std::string&)> change) {
    return [=](const std::string& path) {
      make(path);
      std::string bytes;
      ASSERT_TRUE(fs::readWholeFile(path, bytes));
      change(bytes);
      fs::removeFile(path);
      ASSERT_TRUE(fs::writeWholeFileAtomically(path, bytes));
    };
  };
  // Random bytes hardly compress, so this file stays about 300 KiB even when deflated and spans
  // many pieces.
  const std::string big = randomBytes(300 * 1024, 3);
  // The byte edits count from a record's signature. A local header has 30 fixed bytes before the
  // name, so 30 + 3 + 5000 lies well inside the data of "big", whose name has 3 bytes. In a
  // central record the uncompressed size starts at 24 and the name at 46.
  const std::vector<Case> cases = {
      {"a packed folder",
       [&](const std::string& path) {
         makeSampleTree(dir.path() + "/tree");
         ASSERT_EQ(ZipPacker::pack(dir.path() + "/tree", path, {}), ZipPacker::Result::Ok);
       },
       "ok"},
      {"stored and deflated files, a link, a directory",
       zip({{"d/", 'd', ""}, {"d/a.txt", 'f', "hello"}, {"big", 'f', big}, {"l", 'l', "d/a.txt"}},
           true),
       "ok"},
      {"a name with ..", zip({{"../evil", 'f', "x"}}), "unsafe"},
      {"an absolute name", zip({{"/etc/evil", 'f', "x"}}), "unsafe"},
      {"a path through a link", zip({{"l", 'l', "/tmp"}, {"l/x", 'f', "x"}}), "unsafe"},
      {"a path through a file", zip({{"f", 'f', "x"}, {"f/x", 'f', "x"}}), "unsafe"},
      {"a name twice", zip({{"a", 'f', "x"}, {"a", 'f', "y"}}), "unsafe"},
      {"a file that holds more than it declares",
       [](const std::string& path) { writeLyingZip(path, 1 << 20, 1000); }, "unsafe"},
      {"a stored file's data changed (CRC)",
       changed(zip({{"big", 'f', big}}, true),
               [](std::string& b) { b[b.find("PK\x03\x04") + 30 + 3 + 5000] ^= 1; }),
       "damaged"},
      {"a deflated file's data changed",
       changed(zip({{"t", 'f', std::string(200000, 'a') + big.substr(0, 1000)}}),
               [](std::string& b) { b[b.find("PK\x01\x02") / 2] ^= 0x55; }),
       "damaged"},
      {"an unsafe name before a file whose data changed (the names are checked first)",
       changed(zip({{"../evil", 'f', "x"}, {"big", 'f', big}}, true),
               [](std::string& b) { b[b.rfind("PK\x03\x04") + 30 + 3 + 5000] ^= 1; }),
       "unsafe"},
      {"cut before the central directory",
       changed(zip({{"a", 'f', "x"}, {"big", 'f', big}}, true),
               [](std::string& b) { b.resize(b.find("PK\x01\x02")); }),
       "damaged"},
      {"a central directory that gives a file another size",
       changed(zip({{"a", 'f', "x"}, {"b", 'f', "y"}}, true),
               [](std::string& b) { b[b.find("PK\x01\x02") + 24] = 2; }),
       "damaged"},
      {"a central directory that names a file otherwise",
       changed(zip({{"a", 'f', "x"}, {"b", 'f', "y"}}, true),
               [](std::string& b) { b[b.find("PK\x01\x02") + 46] = 'c'; }),
       "damaged"},
      {"a central directory that makes a file a block device",
       changed(zip({{"a", 'f', "x"}}, true),
               [](std::string& b) {
                 const auto central = b.find("PK\x01\x02");
                 b[central + 5] = 3;  // made on Unix: the mode is in the high half
                 // The external attributes start at 38, so their high half is at 40 and 41, low
                 // byte first. S_IFBLK | 0644 is 0x61a4, which stores 0xa4 and then 0x61.
                 b[central + 40] = static_cast<char>((S_IFBLK | 0644) & 0xff);
                 b[central + 41] = static_cast<char>((S_IFBLK | 0644) >> 8);
               }),
       "unsafe"},
      {"not a ZIP file",
       [](const std::string& path) {
         ASSERT_TRUE(fs::writeWholeFileAtomically(path, randomBytes(10000, 5)));
       },
       "damaged"},
      {"no entries",
       [](const std::string& path) {
         // An end record alone is a complete empty archive: 4 signature bytes and 18 zero bytes
         // for its counts, size, offset and comment length.
         ASSERT_TRUE(fs::writeWholeFileAtomically(
             path, std::string("PK\x05\x06", 4) + std::string(18, '\0')));
       },
       "ok"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/case-" + std::to_string(++n) + ".zip";
    c.make(path);
    // A failed ASSERT inside make returns only from that lambda, so the test has to stop itself
    // here.
    if (::testing::Test::HasFatalFailure()) return;
    std::string bytes;
    ASSERT_TRUE(fs::readWholeFile(path, bytes));
    ZipExtractor::Survey survey;
    EXPECT_EQ(unlockVerdict(path, dir.path(), survey), c.expected);
    // One size lies below the channel's 4096 and one above. The stored 300 KiB file takes about
    // 308 pushes at 1000 bytes and 5 at 65536.
    for (std::size_t piece : {std::size_t{1000}, std::size_t{65536}}) {
      SCOPED_TRACE(piece);
      const Inspected inspected = inspectBytes(bytes, piece);
      EXPECT_EQ(verdict(inspected.outcome.result), c.expected);
      // Totals are compared for accepted archives only; a refused one may have left survey
      // unfilled.
      if (c.expected != "ok") continue;
      EXPECT_EQ(inspected.outcome.entries, survey.entries);
      EXPECT_EQ(inspected.outcome.bytes, survey.bytes);
      EXPECT_EQ(inspected.outcome.empty, survey.empty);
    }
  }
}

TEST(ArchiveInspector, ListsTheKindsAndModesTheCentralDirectoryHolds) {
  TempDir dir;
  makeSampleTree(dir.path() + "/tree");
  const TreeSnapshot tree = snapshotTree(dir.path() + "/tree");
  const std::string archive = dir.path() + "/tree.zip";
  ASSERT_EQ(ZipPacker::pack(dir.path() + "/tree", archive, {}), ZipPacker::Result::Ok);
  std::string bytes;
  ASSERT_TRUE(fs::readWholeFile(archive, bytes));
  const Inspected inspected = inspectBytes(bytes, 65536);
  ASSERT_EQ(inspected.outcome.result, ZipExtractor::Result::Ok);
  // The loop below looks up only what the archive lists, so a tree item missing from the archive
  // shows in this count.
  ASSERT_EQ(inspected.modes.size(), tree.size());
  for (const auto& [name, mode] : inspected.modes) {
    // snapshotTree's keys start with a slash and have none at the end, while the archive's names
    // are the other way round for directories: "d/" becomes "/d".
    std::string path = "/" + name;
    if (path.back() == '/') path.pop_back();
    SCOPED_TRACE(path);
    auto item = tree.find(path);
    ASSERT_NE(item, tree.end());
    // The sample tree holds only directories, links and regular files, so whatever is not one of
    // the first two must be S_IFREG.
    const unsigned kind = item->second.kind == 'd'   ? S_IFDIR
                          : item->second.kind == 'l' ? S_IFLNK
                                                     : S_IFREG;
    EXPECT_EQ(mode & S_IFMT, kind);
    // snapshotTree leaves a link's mode at 0, so there is nothing to compare. For a file set to
    // 0640 the whole listed mode is 0100640, of which this checks the lower part.
    if (item->second.kind != 'l') {
      EXPECT_EQ(mode & 07777, item->second.mode);
    }
  }
}

}  // namespace
}  // namespace qelvarin::test
