// Staging copies large files out of an archive while it is still being written; unpacking then
// only names them. Whatever staging does, the folder that comes out must be the one packed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "FolderTree.h"
#include "HostileZip.h"
#include "pipelines/ZipExtractor.h"
#include "pipelines/ZipPacker.h"
#include "pipelines/ZipStager.h"
#include "platform/FileSystem.h"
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

  // Publishes the archive's first `upTo` bytes in steps of `step`, as an unsealing would, then
  // finishes; unpacks with what was staged and returns how many files were staged.
  std::size_t unpackStaged(const std::string& archive, std::uint64_t step, std::uint64_t upTo,
                           ZipExtractor::Result expected = ZipExtractor::Result::Ok) {
    int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::size_t staged = 0;
    {
      ZipStager stager(fd, dir.path());
      for (std::uint64_t at = 0; at < upTo; at += step)
        stager.publish(std::min(at + step, upTo), upTo);
      stager.finish(upTo == stdfs::file_size(archive));
      staged = stager.staged();
      stdfs::remove_all(out);
      stdfs::create_directory(out);
      EXPECT_EQ(ZipExtractor::extract(fd, out, {}, ZipExtractor::survey(fd), &stager), expected);
    }
    close(fd);
    return staged;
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
    std::uint64_t step;
    bool whole;
    std::size_t staged;
  } cases[] = {
      // Four files of 1 MiB or more: random.bin, 稀疏.img, big.bin, exactly one mebibyte.
      {"stored, published in small steps", ZipPacker::Compression::Store, 4093, true, 4},
      {"stored, published at once", ZipPacker::Compression::Store, UINT64_MAX / 4, true, 4},
      // The walk stops at the first deflated entry without sizes, so no name can be trusted.
      {"deflated", ZipPacker::Compression::DeflateCompressible, 65536, true, 0},
      // Unsealing failed before the end: nothing staged is used, and unpacking reads it all.
      {"incomplete", ZipPacker::Compression::Store, 65536, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packed = pack(c.compression);
    const std::uint64_t packedSize = stdfs::file_size(packed);
    const std::size_t staged =
        unpackStaged(packed, c.step, c.whole ? packedSize : packedSize - 100);
    EXPECT_EQ(staged, c.staged);
    EXPECT_EQ(test::snapshotTree(out), expected);
  }
}

TEST_F(ZipStagerTest, AStagedFileKeepsItsHolesModeAndTime) {
  makeLargeTree(source);
  const std::string archive = pack(ZipPacker::Compression::Store);
  ASSERT_EQ(unpackStaged(archive, 1 << 20, stdfs::file_size(archive)), 4u);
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

// An archive whose names repeat is refused by its survey; staging must neither keep a name it saw
// twice nor leave anything behind.
TEST_F(ZipStagerTest, ARepeatedNameIsNeverStaged) {
  const std::string archive = dir / "twice.zip";
  const std::string big = test::randomBytes(2 << 20, 5);
  ASSERT_TRUE(
      test::writeZip(archive, {{"same", 'f', big}, {"other", 'f', big}, {"same", 'f', big}}, true));
  int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ZipStager stager(fd, dir.path());
  stager.publish(stdfs::file_size(archive), stdfs::file_size(archive));
  stager.finish(true);
  EXPECT_EQ(stager.staged(), 1u);
  EXPECT_EQ(stager.take("same", big.size()), -1);
  int other = stager.take("other", big.size());
  EXPECT_GE(other, 0);
  if (other >= 0) close(other);
  close(fd);
}

}  // namespace
}  // namespace qelvarin
