/*
 * Packs real folders with ZipPacker, unpacks them with ZipExtractor and compares the two trees,
 * then gives both sides input they have to refuse. A packer is used in two steps, list and then
 * write, or through the static pack; the extractor takes paths, or open descriptors together with
 * a survey. Refusals are checked by their result code and by what is left on disk, since a failed
 * run may leave neither a new archive nor unpacked files. Recorded collects the progress callbacks
 * for the tests that look at progress.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "archive/ZipExtractor.h"
#include "archive/ZipPacker.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"
#include "support/HostileZip.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;

// The callbacks capture `this`, so a Recorded has to stay where it is and outlive the call it is
// handed to.
struct Recorded {
  std::vector<int> percents;
  int responsiveCalls = 0;
  ZipCallbacks callbacks() {
    return {[this](int p) { percents.push_back(p); }, [this] { ++responsiveCalls; }};
  }
};

bool isEmptyDirectory(const std::string& path) {
  return stdfs::is_empty(path);
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  // Faults are set through free functions and not held by the fixture, so without this a plan left
  // by a test that an ASSERT ended early would reach the next one.
  void TearDown() override { fs::resetFaultsForTesting(); }
  TempDir dir;
};

// Both ways of packing: stored (what locking does) and deflated (what archives of earlier versions
// hold, which must still unpack).
TEST_F(ZipArchiveTest, RoundTripKeepsNamesContentLinksEmptyEntriesModesAndTimes) {
  std::string source = dir / "源 文件夹";
  test::makeSampleTree(source);
  // Filled once per round, so that the two archive sizes can be compared after the loop.
  std::map<ZipPacker::Compression, std::uintmax_t> sizes;
  for (auto compression :
       {ZipPacker::Compression::Store, ZipPacker::Compression::DeflateCompressible}) {
    SCOPED_TRACE(compression == ZipPacker::Compression::Store ? "stored" : "deflated");
    const std::string archive = dir / "archive.zip";
    const std::string out = dir / "out";
    // Both rounds use the same paths. Files left in `out` would upset the entry count below, and a
    // standing archive makes write() fail with CannotWrite.
    stdfs::remove_all(out);
    stdfs::remove(archive);
    Recorded packing, unpacking;
    ZipPacker packer;
    packer.setCompression(compression);
    // write() takes no source path: it packs what this list() call found, so the order matters.
    ASSERT_EQ(packer.list(source), ZipPacker::Result::Ok);
    ASSERT_EQ(packer.write(archive, packing.callbacks()), ZipPacker::Result::Ok);
    stdfs::create_directory(out);
    ASSERT_EQ(ZipExtractor::extract(archive, out, unpacking.callbacks()), ZipExtractor::Result::Ok);

    auto expected = test::snapshotTree(source);
    auto actual = test::snapshotTree(out);
    // Equal counts, together with every expected path being found below, also rule out extra
    // entries.
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& [path, item] : expected) {
      auto found = actual.find(path);
      ASSERT_NE(found, actual.end()) << path;
      EXPECT_EQ(found->second.kind, item.kind) << path;
      EXPECT_EQ(found->second.content, item.content) << path;
      // For symbolic links only the kind and the content are compared, not mode or time.
      if (item.kind != 'l') {
        EXPECT_EQ(found->second.mode, item.mode) << path;
        EXPECT_EQ(found->second.mtime, item.mtime) << path;
      }
    }
    sizes[compression] = stdfs::file_size(archive);

    for (auto* run : {&packing, &unpacking}) {
      // Has to be an ASSERT: front() and back() below are undefined on an empty vector.
      ASSERT_FALSE(run->percents.empty());
      EXPECT_EQ(run->percents.front(), 0);
      EXPECT_EQ(run->percents.back(), 100);
      EXPECT_TRUE(std::is_sorted(run->percents.begin(), run->percents.end()));
      // Moves in small steps on a few large files, not in one jump at the end.
      EXPECT_GT(run->percents.size(), 10u);
      EXPECT_GE(run->responsiveCalls, static_cast<int>(run->percents.size()));
    }
  }
  // Deflating shrinks the text and stores random bytes rather than inflating them.
  EXPECT_LT(sizes[ZipPacker::Compression::DeflateCompressible], 2 * 1024 * 1024 + 200 * 1024);
  // The sample tree holds a random file of a little over 2 MiB (2097152 bytes), which cannot
  // shrink, so a smaller archive would have lost data. The 200 KiB allowed above leave room for
  // the deflated text, the names and the headers.
  EXPECT_GT(sizes[ZipPacker::Compression::DeflateCompressible], 2 * 1024 * 1024);
  EXPECT_GT(sizes[ZipPacker::Compression::Store],
            sizes[ZipPacker::Compression::DeflateCompressible]);
}

TEST_F(ZipArchiveTest, EmptyFolderPacksAndUnpacksToAnEmptyFolder) {
  stdfs::create_directory(dir / "empty");
  Recorded packing;
  ASSERT_EQ(ZipPacker::pack(dir / "empty", dir / "a.zip", packing.callbacks()),
            ZipPacker::Result::Ok);
  // An empty folder has no file bytes to measure progress by, yet the last value reported still
  // has to be 100.
  EXPECT_EQ(packing.percents.back(), 100);
  stdfs::create_directory(dir / "out");
  ASSERT_EQ(ZipExtractor::extract(dir / "a.zip", dir / "out", {}), ZipExtractor::Result::Ok);
  EXPECT_TRUE(isEmptyDirectory(dir / "out"));
}

// Unpacking makes what the survey listed; a survey that carries no listing (one a caller made up)
// is made again from the archive, never taken as an archive without entries.
TEST_F(ZipArchiveTest, UnpackingMakesTheSurveysListingOrSurveysAgain) {
  const std::string source = dir / "source";
  test::makeSampleTree(source);
  ASSERT_EQ(ZipPacker::pack(source, dir / "a.zip", {}), ZipPacker::Result::Ok);
  const auto expected = test::snapshotTree(source);
  // One descriptor serves the survey and both extractions, so none of them may depend on the file
  // offset the one before it left.
  const int archive = open((dir / "a.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(archive, 0);
  const ZipExtractor::Survey surveyed = ZipExtractor::survey(archive);
  ASSERT_EQ(surveyed.result, ZipExtractor::Result::Ok);
  // Without a listing the first round would take the same path as the made-up survey and prove
  // nothing of its own.
  ASSERT_NE(surveyed.listing, nullptr);
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "surveyed" : "made up");
    const std::string out = dir / (listed ? "listed" : "again");
    stdfs::create_directory(out);
    const int target = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(target, 0);
    // A default Survey carries no listing, which is what makes extract() survey the archive by
    // itself.
    EXPECT_EQ(
        ZipExtractor::extract(archive, target, {}, listed ? surveyed : ZipExtractor::Survey{}),
        ZipExtractor::Result::Ok);
    close(target);
    const auto actual = test::snapshotTree(out);
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& [path, item] : expected) {
      auto found = actual.find(path);
      ASSERT_NE(found, actual.end()) << path;
      EXPECT_EQ(found->second.content, item.content) << path;
    }
  }
  close(archive);
}

// Entries count as well as bytes: a folder of empty files moves the bar all the way, in order.
TEST_F(ZipArchiveTest, ProgressMovesOverAFolderOfEmptyFiles) {
  const std::string source = dir / "empty files";
  stdfs::create_directories(source + "/sub");
  // Odd numbers go to the subfolder and even ones to the top, 1500 each. No file has content, so
  // only the count of entries can move the bar.
  for (int i = 0; i < 3000; ++i) {
    test::writeFile(source + (i % 2 ? "/sub/" : "/") + std::to_string(i), "");
  }
  Recorded packing;
  ASSERT_EQ(ZipPacker::pack(source, dir / "a.zip", packing.callbacks()), ZipPacker::Result::Ok);
  ASSERT_FALSE(packing.percents.empty());
  EXPECT_EQ(packing.percents.front(), 0);
  EXPECT_EQ(packing.percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(packing.percents.begin(), packing.percents.end()));
  // 3000 files over 100 percent is about 30 files a step. The set drops repeated values, so at
  // least 90 different ones show that the bar did not jump.
  EXPECT_GE(std::set<int>(packing.percents.begin(), packing.percents.end()).size(), 90u);
}

TEST_F(ZipArchiveTest, PackingFailuresLeaveNoArchiveAndNeverTouchAnExistingOne) {
  std::string source = dir / "src";
  stdfs::create_directory(source);
  test::writeFile(source + "/data", test::textBytes(200 * 1024));

  struct Case {
    const char* name;
    fs::FaultPlan faults;
    ZipPacker::Result expected;
  };
  fs::FaultPlan writeFails;
  writeFails.failWritesAfterBytes = 1000;
  // Here the writing itself succeeds and only the sync fails; the archive must not stay even so.
  fs::FaultPlan fsyncFails;
  fsyncFails.failFsync = true;
  for (const auto& c : {Case{"write", writeFails, ZipPacker::Result::CannotWrite},
                        Case{"fsync", fsyncFails, ZipPacker::Result::CannotWrite}}) {
    fs::setFaultsForTesting(c.faults);
    // Both cases use the same name, so the second also relies on the first having left nothing
    // there.
    EXPECT_EQ(ZipPacker::pack(source, dir / "a.zip", {}), c.expected) << c.name;
    fs::resetFaultsForTesting();
    EXPECT_FALSE(stdfs::exists(dir / "a.zip")) << c.name;
  }

  // No fault is set any more, so the refusal comes from the name being taken.
  test::writeFile(dir / "taken.zip", "someone else's");
  EXPECT_EQ(ZipPacker::pack(source, dir / "taken.zip", {}), ZipPacker::Result::CannotWrite);
  std::string kept;
  ASSERT_TRUE(fs::readWholeFile(dir / "taken.zip", kept));
  EXPECT_EQ(kept, "someone else's");

  // The pipe is neither file, folder nor link. It stays in the source and spoils every later pack
  // of it, so this step has to follow the others that use the folder.
  ASSERT_EQ(mkfifo((source + "/pipe").c_str(), 0600), 0);
  EXPECT_EQ(ZipPacker::pack(source, dir / "b.zip", {}), ZipPacker::Result::UnsupportedEntry);
  EXPECT_FALSE(stdfs::exists(dir / "b.zip"));

  EXPECT_EQ(ZipPacker::pack(dir / "missing", dir / "c.zip", {}), ZipPacker::Result::CannotList);
}

// The items go into the archive in the order given, repeated names included. The name becomes part
// of the test's name, so it may hold only letters, digits and underscores.
struct HostileCase {
  const char* name;
  std::vector<test::ZipItem> items;
};

class HostileArchiveTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchiveTest, IsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  stdfs::create_directory(dir / "outside");
  stdfs::create_directory(dir / "target");
  // A copy, because the parameters are constant and the path that replaces "@" is known only once
  // the TempDir exists.
  auto items = GetParam().items;
  for (auto& item : items) {
    // "@" stands for the absolute path of the directory beside the target.
    auto at = item.name.find('@');
    if (at != std::string::npos) item.name.replace(at, 1, dir / "outside");
    at = item.data.find('@');
    // For a link the data is its target, so "@" there makes a link to the outside directory.
    if (at != std::string::npos) item.data.replace(at, 1, dir / "outside");
  }
  // ZipPacker starts from a real folder, which cannot yield names such as "../evil.txt" or the
  // same name twice, so these archives are written directly.
  ASSERT_TRUE(test::writeZip(dir / "hostile.zip", items));
  EXPECT_EQ(ZipExtractor::extract(dir / "hostile.zip", dir / "target", {}),
            ZipExtractor::Result::UnsafeEntry);
  // The "dotdot" case begins with a harmless ok.txt; it must be absent too, so one bad entry
  // condemns the whole archive.
  EXPECT_TRUE(isEmptyDirectory(dir / "target"));
  EXPECT_TRUE(isEmptyDirectory(dir / "outside"));
  // The three are outside, target and hostile.zip. A "../evil.txt" that got through would be the
  // fourth.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 3);
}

// The cases cover names that climb out or are absolute, paths that lead through a link or a
// regular file, a link taking the place of a folder that "d/f" implies, a repeated name, and "."
// or empty components.
INSTANTIATE_TEST_SUITE_P(
    Entries, HostileArchiveTest,
    ::testing::Values(
        HostileCase{"dotdot", {{"ok.txt", 'f', "fine"}, {"../evil.txt", 'f', "x"}}},
        HostileCase{"dotdot_inside", {{"a/", 'd', ""}, {"a/../../evil.txt", 'f', "x"}}},
        HostileCase{"absolute", {{"@/evil.txt", 'f', "x"}}},
        HostileCase{"through_link", {{"link", 'l', "@"}, {"link/evil.txt", 'f', "x"}}},
        HostileCase{"through_relative_link", {{"up", 'l', ".."}, {"up/evil.txt", 'f', "x"}}},
        HostileCase{"link_replaces_directory", {{"d/f", 'f', "x"}, {"d", 'l', "@"}}},
        HostileCase{"through_file", {{"f", 'f', "x"}, {"f/g", 'f', "y"}}},
        HostileCase{"repeated_name", {{"same", 'f', "1"}, {"same", 'f', "2"}}},
        HostileCase{"dot", {{"./x/./y", 'f', "1"}}},
        HostileCase{"empty_component", {{"a//b", 'f', "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZipArchiveTest, DamagedOrForeignArchivesAreRefused) {
  stdfs::create_directory(dir / "target");
  test::writeFile(dir / "not.zip", "this is no zip file at all");
  EXPECT_EQ(ZipExtractor::extract(dir / "not.zip", dir / "target", {}),
            ZipExtractor::Result::CannotOpen);
  EXPECT_EQ(ZipExtractor::extract(dir / "missing.zip", dir / "target", {}),
            ZipExtractor::Result::CannotOpen);

  std::string source = dir / "src";
  stdfs::create_directory(source);
  test::writeFile(source + "/a.txt", test::textBytes(100000));
  ZipPacker packer;
  // Deflated on purpose, so that the damage below reaches the inflater as well as the checksum.
  packer.setCompression(ZipPacker::Compression::DeflateCompressible);
  ASSERT_EQ(packer.list(source), ZipPacker::Result::Ok);
  ASSERT_EQ(packer.write(dir / "good.zip", {}), ZipPacker::Result::Ok);
  std::string bytes;
  ASSERT_TRUE(fs::readWholeFile(dir / "good.zip", bytes));
  // Corrupt the deflated data in the middle: the CRC or the inflater must notice.
  for (std::size_t i = 200; i < 400; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  // A ZIP's central directory stands at its end, beyond the changed bytes 200 to 399. The archive
  // therefore still opens, and the result is Damaged and not CannotOpen.
  test::writeFile(dir / "bad.zip", bytes);
  EXPECT_EQ(ZipExtractor::extract(dir / "bad.zip", dir / "target", {}),
            ZipExtractor::Result::Damaged);
}

}  // namespace
}  // namespace qelvarin
