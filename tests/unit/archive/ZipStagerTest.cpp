// Staging writes each file out of an archive while the archive is still arriving; unpacking then
// only names the files. Whatever staging does, the folder that comes out must be the one packed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "archive/ArchiveListing.h"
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
// ASCII, a read-only one in a subfolder, a file with two names, and a name that is not UTF-8.
void makeLargeTree(const std::string& root) {
  test::makeSampleTree(root);
  std::string sparse(6 << 20, '\0');
  sparse.replace(3 << 20, 4, "data");
  test::writeFile(root + "/稀疏.img", sparse);
  test::writeFile(root + "/资料/big.bin", test::randomBytes((3 << 20) + 5, 11));
  chmod((root + "/资料/big.bin").c_str(), 0440);
  test::writeFile(root + "/exactly one mebibyte", test::randomBytes(1 << 20, 12));
  test::writeFile(root + "/z-caf\xe9.txt", test::textBytes(70000));
  link((root + "/资料/script.sh").c_str(), (root + "/second name.sh").c_str());
  test::setMtime(root + "/稀疏.img", 1500000000);
  test::setMtime(root + "/资料/big.bin", 1500000001);
  test::setMtime(root + "/资料", 1500000002);
  test::setMtime(root, 1500000003);
}

std::uint64_t wholeBlocks(std::uint64_t bytes) {
  return (bytes + 4095) / 4096 * 4096;
}

// The regular files of a tree large enough to be staged (each name of a file counts): how many,
// their bytes, and the room their data takes in whole blocks of 4096 bytes.
struct Stageable {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t blocks = 0;
};
Stageable stageableFiles(const std::string& root) {
  Stageable found;
  for (const auto& item : stdfs::recursive_directory_iterator(root)) {
    if (item.is_regular_file() && !item.is_symlink() && item.file_size() >= ZipStager::kSmallest) {
      ++found.files;
      found.bytes += item.file_size();
      found.blocks += wholeBlocks(item.file_size());
    }
  }
  return found;
}

class ZipStagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(staging.c_str(), 0700), 0);
    stagingFd = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(stagingFd, 0);
  }
  void TearDown() override { close(stagingFd); }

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
  // Whatever was staged and not named is gone with the stager.
  struct Unpacked {
    std::size_t staged;             // files that could be taken
    ZipExtractor::Survey surveyed;  // with what was staged
    ZipExtractor::Result result;
  };
  Unpacked unpackStaged(const std::string& archive, std::size_t step,
                        std::uint64_t roomLimit = UINT64_MAX) {
    std::string bytes;
    EXPECT_TRUE(fs::readWholeFile(archive, bytes));
    fs::FileWriter copy;
    EXPECT_TRUE(copy.openUnnamed(dir.path()));
    Unpacked unpacked{};
    {
      ZipStager stager(copy, stagingFd);
      stager.limitRoom(roomLimit);
      for (std::size_t at = 0; at < bytes.size(); at += step) {
        EXPECT_TRUE(stager.write(std::string_view(bytes).substr(at, step)));
      }
      stager.finish();
      EXPECT_TRUE(stager.consistent()) << "an archive of our own must read one way";
      unpacked.staged = stager.staged();
      std::string back(bytes.size(), '\0');
      EXPECT_EQ(stager.size(), bytes.size());
      EXPECT_TRUE(stager.readAt(0, back.data(), back.size()));
      EXPECT_TRUE(back == bytes) << "the archive as the stager gives it back differs";
      stdfs::remove_all(out);
      stdfs::create_directory(out);
      unpacked.surveyed = ZipExtractor::survey(copy.descriptor(), 4096, &stager);
      const int target = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      unpacked.result =
          ZipExtractor::extract(copy.descriptor(), target, {}, unpacked.surveyed, &stager);
      close(target);
    }
    EXPECT_TRUE(stdfs::is_empty(staging)) << "staged files were left behind";
    copy.discard();
    return unpacked;
  }

  test::TempDir dir;
  const std::string source = dir / "源";
  const std::string out = dir / "out";
  const std::string staging = dir / "staging";
  int stagingFd = -1;
};

TEST_F(ZipStagerTest, StagedOrNotTheFolderComesBackTheSame) {
  makeLargeTree(source);
  const auto expected = test::snapshotTree(source);
  // Every file large enough is staged: stored ones as they are, deflated ones inflated.
  const std::size_t withData = stageableFiles(source).files;
  const struct {
    const char* name;
    ZipPacker::Compression compression;
    std::size_t step;
    std::uint64_t roomLimit;
    bool allStaged;
  } cases[] = {
      {"stored, in small pieces", ZipPacker::Compression::Store, 4093, UINT64_MAX, true},
      {"stored, in one piece", ZipPacker::Compression::Store, SIZE_MAX / 4, UINT64_MAX, true},
      {"stored, in pieces of a header's size", ZipPacker::Compression::Store, 30, UINT64_MAX, true},
      {"deflated, in small pieces", ZipPacker::Compression::DeflateCompressible, 4093, UINT64_MAX,
       true},
      {"deflated, in odd pieces", ZipPacker::Compression::DeflateCompressible, 65537, UINT64_MAX,
       true},
      {"deflated, in pieces of a header's size", ZipPacker::Compression::DeflateCompressible, 30,
       UINT64_MAX, true},
      // Past the room it may take, nothing more is staged: the rest is written as it is unpacked.
      {"deflated, with room for a few files", ZipPacker::Compression::DeflateCompressible, 65536,
       200 << 10, false},
      {"deflated, with no room at all", ZipPacker::Compression::DeflateCompressible, 65536, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Unpacked unpacked = unpackStaged(pack(c.compression), c.step, c.roomLimit);
    EXPECT_EQ(unpacked.result, ZipExtractor::Result::Ok);
    if (c.allStaged) {
      EXPECT_GE(unpacked.staged, withData);
    } else {
      EXPECT_LT(unpacked.staged, withData);
    }
    if (c.roomLimit == 0) {
      EXPECT_EQ(unpacked.staged, 0u);
    }
    EXPECT_EQ(test::snapshotTree(out), expected);
  }
}

TEST_F(ZipStagerTest, AStagedFileKeepsItsHolesModeAndTime) {
  makeLargeTree(source);
  for (auto compression :
       {ZipPacker::Compression::Store, ZipPacker::Compression::DeflateCompressible}) {
    ASSERT_EQ(unpackStaged(pack(compression), 1 << 20).result, ZipExtractor::Result::Ok);
    struct stat status {};
    ASSERT_EQ(stat((out + "/稀疏.img").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 6 << 20);
    EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, 1u << 20) << "holes kept";
    EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);
    ASSERT_EQ(stat((out + "/资料/big.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0440u);
    EXPECT_EQ(status.st_mtim.tv_sec, 1500000001);
    EXPECT_EQ(status.st_nlink, 1u);
    ASSERT_EQ(stat((out + "/second name.sh").c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 2u) << "a file's second name is a link again";
  }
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
  const struct {
    const char* name;
    std::string archive;
    std::uint64_t roomLimit;
    bool everyFileNamed;
  } cases[] = {
      {"stored: every file large enough is named", dir / "stored.zip", UINT64_MAX, true},
      {"deflated: every file large enough is named", deflated, UINT64_MAX, true},
      {"with no room to stage, nothing is named", deflated, 0, false},
      {"a file before its folder is written again", dir / "early.zip", UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZipExtractor::Survey plain = ZipExtractor::survey(c.archive);
    const ZipExtractor::Survey staged = unpackStaged(c.archive, 1 << 20, c.roomLimit).surveyed;
    const bool isEarly = c.archive == dir / "early.zip";
    if (isEarly) {
      std::string bytes;
      EXPECT_TRUE(fs::readWholeFile(out + "/d/early", bytes) && bytes == early);
      EXPECT_TRUE(fs::readWholeFile(out + "/late", bytes) && bytes == late);
    } else {
      EXPECT_EQ(test::snapshotTree(out), tree);
    }
    EXPECT_EQ(staged.result, ZipExtractor::Result::Ok);
    EXPECT_EQ(staged.bytes, plain.bytes);
    const std::uint64_t linked = c.everyFileNamed ? stageableFiles(source).bytes
                                 : isEarly        ? late.size()
                                                  : 0;
    EXPECT_EQ(staged.linkedBytes, linked);
    // What is named takes no room beyond what it has.
    const std::uint64_t linkedBlocks = c.everyFileNamed ? stageableFiles(source).blocks
                                       : isEarly        ? wholeBlocks(late.size())
                                                        : 0;
    EXPECT_EQ(staged.diskBytes, plain.diskBytes - linkedBlocks);
  }
}

// A staged file goes to the entry whose data it is, once, and to nothing else.
TEST_F(ZipStagerTest, AStagedFileIsHandedOutOnceToItsOwnEntry) {
  const std::string archive = dir / "twice.zip";
  const std::string big = test::randomBytes(2 << 20, 5);
  ASSERT_TRUE(
      test::writeZip(archive, {{"same", 'f', big}, {"other", 'f', big}, {"same", 'f', big}}, true));
  std::string bytes;
  ASSERT_TRUE(fs::readWholeFile(archive, bytes));
  fs::FileWriter copy;
  ASSERT_TRUE(copy.openUnnamed(dir.path()));
  {
    ZipStager stager(copy, stagingFd);
    ASSERT_TRUE(stager.write(bytes));
    stager.finish();
    ASSERT_TRUE(stager.consistent());
    EXPECT_EQ(stager.staged(), 3u);
    const auto listing = stager.listing();
    ASSERT_TRUE(listing && listing->entries.size() == 3);
    const std::uint64_t first = listing->entries[0].dataOffset;
    EXPECT_FALSE(stager.take(first, big.size() - 1)) << "of another size";
    EXPECT_FALSE(stager.take(first + 1, big.size())) << "not where data begins";
    const auto taken = stager.take(first, big.size());
    ASSERT_TRUE(taken);
    EXPECT_FALSE(stager.take(first, big.size())) << "handed out twice";
    EXPECT_EQ(stager.staged(), 2u);
    std::string data;
    ASSERT_TRUE(fs::readWholeFile(staging + "/" + taken.name, data));
    EXPECT_TRUE(data == big);
  }
  // The stager removes what was not taken; what was taken is the taker's.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(staging), stdfs::directory_iterator()), 1);
  copy.discard();
}

// A ZIP bomb that lies about its size everywhere is given up while staging, after at most what it
// declared; unpacking then finds it out from the archive itself.
TEST_F(ZipStagerTest, ABombIsGivenUpAtTheSizeItDeclares) {
  const std::string archive = dir / "bomb.zip";
  test::writeLyingZip(archive, 64 << 20, 1 << 20);
  std::string bytes;
  ASSERT_TRUE(fs::readWholeFile(archive, bytes));
  fs::FileWriter copy;
  ASSERT_TRUE(copy.openUnnamed(dir.path()));
  {
    ZipStager stager(copy, stagingFd);
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      ASSERT_TRUE(stager.write(std::string_view(bytes).substr(at, 4096)));
      struct stat status {};
      if (stat((staging + "/0").c_str(), &status) == 0) {
        EXPECT_LE(status.st_size, 1 << 20) << "staged beyond what it declared";
      }
    }
    stager.finish();
    EXPECT_EQ(stager.staged(), 0u);
    const auto surveyed = ZipExtractor::survey(copy.descriptor(), 4096, &stager);
    stdfs::create_directory(out);
    const int target = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(ZipExtractor::extract(copy.descriptor(), target, {}, surveyed, &stager),
              ZipExtractor::Result::Oversized);
    close(target);
  }
  EXPECT_TRUE(stdfs::is_empty(staging));
  copy.discard();
}

}  // namespace
}  // namespace qelvarin
