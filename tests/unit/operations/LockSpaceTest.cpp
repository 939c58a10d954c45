// The room locking asks for: an archive bound that no real archive exceeds, and sizes written so
// that a need and what is free never read alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/ZipPacker.h"
#include "container/ContainerFile.h"
#include "container/EncryptedFileLayer.h"
#include "operations/OperationTexts.h"
#include "support/FolderTree.h"
#include "support/RecordingMessages.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// The folders whose archives come closest to the bound: data that cannot shrink, many entries
// with long names, nothing at all.
TEST(LockSpace, NoArchiveNorItsContainerIsLargerThanItsBound) {
  const struct {
    const char* name;
    void (*make)(const std::string& root);
  } folders[] = {
      {"incompressible",
       [](const std::string& root) {
         test::writeFile(root + "/random.bin", test::randomBytes(3 << 20, 1));
         // Compressible at the start, random after: deflated, and grown by it.
         test::writeFile(root + "/mixed.bin",
                         test::textBytes(64 * 1024) + test::randomBytes(1 << 20, 2));
       }},
      {"many_entries",
       [](const std::string& root) {
         const std::string longName(200, 'n');
         for (int d = 0; d < 20; ++d) {
           const std::string sub = root + "/目录 " + std::to_string(d) + longName.substr(0, 100);
           stdfs::create_directories(sub);
           for (int f = 0; f < 50; ++f) {
             test::writeFile(sub + "/" + std::to_string(f) + longName, f % 2 ? "" : "x");
           }
         }
       }},
      {"sample", [](const std::string& root) { test::makeSampleTree(root); }},
      {"empty", [](const std::string&) {}},
  };
  for (const auto& c : folders) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    setFastKdfForTesting(true);
    const std::string root = dir / "folder";
    stdfs::create_directories(root);
    c.make(root);
    ZipPacker packer;
    ASSERT_EQ(packer.list(root), ZipPacker::Result::Ok);
    const std::uint64_t bound = packer.totals().archiveBound();
    ASSERT_EQ(packer.write(dir / "a.zip", {}), ZipPacker::Result::Ok);
    EXPECT_LE(stdfs::file_size(dir / "a.zip"), bound);
    // The container frames the archive in a thousandth more, and a few hundred bytes of its own,
    // well inside the margin a lock asks for beside it.
    test::RecordingMessages quiet;
    ASSERT_TRUE(writeContainer(quiet, dir / "a.lcw", "pw", dir / "a.zip"));
    EXPECT_LE(stdfs::file_size(dir / "a.lcw"), bound + bound / 1024 + 4096);
  }
}

TEST(LockSpace, SizesReadAsPeopleReadThem) {
  constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  const struct {
    std::uint64_t bytes;
    const char* up;
    const char* down;
  } cases[] = {
      {0, "0 字节", "0 字节"},
      {1023, "1023 字节", "1023 字节"},
      {KiB, "1.0 KB", "1.0 KB"},
      {KiB + 1, "1.1 KB", "1.0 KB"},
      {MiB - 1, "1024.0 KB", "1023.9 KB"},
      {GiB + GiB / 5, "1.2 GB", "1.1 GB"},  // a byte short of 1.2 GB
      {GiB * 4 / 5, "819.2 MB", "819.1 MB"},
      {5 * GiB * 1024, "5.0 TB", "5.0 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(texts::readableSize(c.bytes, true), c.up);
    EXPECT_EQ(texts::readableSize(c.bytes, false), c.down);
  }
  EXPECT_EQ(texts::noSpaceToLock(GiB + GiB / 5, "/home", GiB * 4 / 5),
            "磁盘空间不足：加密此文件夹需要 1.2 GB 可用空间，而“/home”只有 819.1 MB 可用。");
}

}  // namespace
}  // namespace qelvarin
