// Staging copies large files out of an archive while it is still being written; unpacking then
// only names them. Whatever staging does, the folder that comes out must be the one packed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "archive/ZipExtractor.h"
#include "archive/ZipPacker.h"
#include "archive/ZipStager.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"
#include "support/HostileZip.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// The sample tree (which holds one large file), plus more: one with holes and a name that is not
// ASCII, a read-only one in a subfolder, and one of exactly the smallest size that is staged.
void makeLargeTree(const std::string& root) {
  test::makeSampleTree(root);
  std::string sparse(6 << 20, '\0');
  sparse.replace(3 << 20, 4, "data");
  test::writeFile(root + "/稀疏.img", sparse);
  test::writeFile(root + "/资料/big.bin", test::randomBytes((3 << 20) + 5, 11));
  chmod((root + "/资料/big.bin").c_str(), 0440);
  test::writeFile(root + "/exactly one mebibyte", test::randomBytes(1 << 20, 12));
  test::setMtime(root + "/稀疏.img", 1500000000);
  test::setMtime(root + "/资料/big.bin", 1500000001);
  test::setMtime(root + "/资料", 1500000002);
}

class ZipStagerTest : public ::testing::Test {
 protected:
  std::string pack(ZipPacker::Compression compression) {
    const std::string archive = dir / "archive.zip";
    stdfs::remove(archive);
    ZipPacker packer;
    packer.setCompression(compression);
    EXPECT_EQ(packer.list(source), ZipPacker::Result::Ok);
    EXPECT_EQ(packer.write(archive, {}), ZipPacker::Result::Ok);
    return archive;
  }

  // Hands the archive to a stager in pieces of `step` bytes, as an unsealing would, and checks that
  // the stager gives every byte back; then surveys and unpacks with what was staged into `out`.
  struct Unpacked {
    std::size_t staged;             // files that could be taken by name
    ZipExtractor::Survey surveyed;  // with what was staged
  };
  Unpacked unpackStaged(const std::string& archive, std::size_t step) {
    std::string bytes;
    EXPECT_TRUE(fs::readWholeFile(archive, bytes));
    fs::FileWriter copy;
    EXPECT_TRUE(copy.openUnnamed(dir.path()));
    ZipStager stager(copy, dir.path());
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      EXPECT_TRUE(stager.write(std::string_view(bytes).substr(at, step)));
    }
    stager.finish();
    EXPECT_TRUE(stager.consistent()) << "an archive of our own must read one way";
    const std::size_t staged = stager.staged();
    std::string back(bytes.size(), '\0');
    EXPECT_EQ(stager.size(), bytes.size());
    EXPECT_TRUE(stager.readAt(0, back.data(), back.size()));
    EXPECT_TRUE(back == bytes) << "the archive as the stager gives it back differs";
    stdfs::remove_all(out);
    stdfs::create_directory(out);
    auto surveyed = ZipExtractor::survey(copy.descriptor(), 4096, &stager);
    const int target = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(ZipExtractor::extract(copy.descriptor(), target, {}, surveyed, &stager),
              ZipExtractor::Result::Ok);
    close(target);
    copy.discard();
    return {staged, surveyed};
  }

  test::TempDir dir;
  const std::string source = dir / "源";
  const std::string out = dir / "out";
};

TEST_F(ZipStagerTest, StagedOrNotTheFolderComesBackTheSame) {
  makeLargeTree(source);
  const auto expected = test::snapshotTree(source);
  const struct {
    const char* name;
    ZipPacker::Compression compression;
    std::size_t step;
    std::size_t staged;
  } cases[] = {
      // Four files of 1 MiB or more: random.bin, 稀疏.img, big.bin, exactly one mebibyte.
      {"stored, in small pieces", ZipPacker::Compression::Store, 4093, 4},
      {"stored, in one piece", ZipPacker::Compression::Store, SIZE_MAX / 4, 4},
      {"stored, in pieces of a header's size", ZipPacker::Compression::Store, 30, 4},
      // Following stops at the first deflated entry, whose data has no size in its header: no
      // name can be trusted then, and a file staged before it is read from where it was staged.
      {"deflated", ZipPacker::Compression::DeflateCompressible, 65536, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unpackStaged(pack(c.compression), c.step).staged, c.staged);
    EXPECT_EQ(test::snapshotTree(out), expected);
  }
}

TEST_F(ZipStagerTest, AStagedFileKeepsItsHolesModeAndTime) {
  makeLargeTree(source);
  const std::string archive = pack(ZipPacker::Compression::Store);
  ASSERT_EQ(unpackStaged(archive, 1 << 20).staged, 4u);
  struct stat status {};
  ASSERT_EQ(stat((out + "/稀疏.img").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 6 << 20);
  EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, 1u << 20) << "holes kept";
  EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);
  ASSERT_EQ(stat((out + "/资料/big.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0440u);
  EXPECT_EQ(status.st_mtim.tv_sec, 1500000001);
  EXPECT_EQ(status.st_nlink, 1u);
}

// The room check counts a staged file as room the folder has only when unpacking will give it its
// name; every other file is written again and needs room of its own.
TEST_F(ZipStagerTest, OnlyFilesThatWillBeNamedCountAsRoomTheFolderHas) {
  makeLargeTree(source);
  const auto tree = test::snapshotTree(source);
  const std::string stored = pack(ZipPacker::Compression::Store);
  stdfs::rename(stored, dir / "stored.zip");
  const std::string deflated = pack(ZipPacker::Compression::DeflateCompressible);
  // A file listed before its folder: the folder does not stand yet when the file's turn comes.
  const std::string early = test::randomBytes(2 << 20, 21);
  const std::string late = test::randomBytes(3 << 20, 22);
  ASSERT_TRUE(test::writeZip(dir / "early.zip",
                             {{"d/early", 'f', early}, {"d", 'd', ""}, {"late", 'f', late}}, true));
  const std::uint64_t large[] = {(2 << 20) + 17, 6 << 20, (3 << 20) + 5, 1 << 20};
  const std::uint64_t allLarge = large[0] + large[1] + large[2] + large[3];

  const struct {
    const char* name;
    std::string archive;
    bool withProc;
    std::uint64_t linkedBytes;
  } cases[] = {
      {"stored: every large file is named", dir / "stored.zip", true, allLarge},
      {"deflated: the walk stops, nothing is named", deflated, true, 0},
      {"without /proc nothing can be named", dir / "stored.zip", false, 0},
      {"a file before its folder is written again", dir / "early.zip", true, late.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipStager::setDescriptorDirectoryForTesting(c.withProc ? "" : dir / "no proc");
    const ZipExtractor::Survey plain = ZipExtractor::survey(c.archive);
    const ZipExtractor::Survey staged = unpackStaged(c.archive, 1 << 20).surveyed;
    ZipStager::setDescriptorDirectoryForTesting("");
    if (c.archive == dir / "early.zip") {
      std::string bytes;
      EXPECT_TRUE(fs::readWholeFile(out + "/d/early", bytes) && bytes == early);
      EXPECT_TRUE(fs::readWholeFile(out + "/late", bytes) && bytes == late);
    } else {
      EXPECT_EQ(test::snapshotTree(out), tree);
    }
    EXPECT_EQ(staged.result, ZipExtractor::Result::Ok);
    EXPECT_EQ(staged.bytes, plain.bytes);
    EXPECT_EQ(staged.linkedBytes, c.linkedBytes);
    // Whole blocks of 4096 bytes: what is named takes no room beyond what it has.
    std::uint64_t linkedBlocks = 0;
    if (c.linkedBytes == allLarge) {
      for (std::uint64_t size : large) linkedBlocks += (size + 4095) / 4096 * 4096;
    } else {
      linkedBlocks = (c.linkedBytes + 4095) / 4096 * 4096;
    }
    EXPECT_EQ(staged.diskBytes, plain.diskBytes - linkedBlocks);
  }
}

// An archive whose names repeat is refused by its survey; staging must neither keep a name it saw
// twice nor leave anything behind.
TEST_F(ZipStagerTest, ARepeatedNameIsNeverStaged) {
  const std::string archive = dir / "twice.zip";
  const std::string big = test::randomBytes(2 << 20, 5);
  ASSERT_TRUE(
      test::writeZip(archive, {{"same", 'f', big}, {"other", 'f', big}, {"same", 'f', big}}, true));
  std::string bytes;
  ASSERT_TRUE(fs::readWholeFile(archive, bytes));
  fs::FileWriter copy;
  ASSERT_TRUE(copy.openUnnamed(dir.path()));
  ZipStager stager(copy, dir.path());
  ASSERT_TRUE(stager.write(bytes));
  stager.finish();
  EXPECT_EQ(stager.staged(), 1u);
  EXPECT_EQ(stager.take("same", big.size()), -1);
  int other = stager.take("other", big.size());
  EXPECT_GE(other, 0);
  if (other >= 0) close(other);
}

}  // namespace
}  // namespace qelvarin
