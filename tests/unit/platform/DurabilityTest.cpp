#include "platform/Durability.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

// syncfs is trusted only where the file system implements it; everywhere else each file is synced.
TEST(SyncMethod, SyncfsOnlyWhereTheFileSystemWritesItOut) {
  using fs::SyncMethod;
  const struct {
    const char* name;
    std::int64_t type;  // as statfs gives it, a signed long
    SyncMethod method;
  } cases[] = {
      {"ext2/3/4", 0xEF53, SyncMethod::WholeFileSystem},
      {"xfs", 0x58465342, SyncMethod::WholeFileSystem},
      {"btrfs", 0x9123683E, SyncMethod::WholeFileSystem},
      // The same magic number sign-extended, as a 32-bit f_type reaches a signed long.
      {"btrfs, sign-extended", static_cast<std::int32_t>(0x9123683E), SyncMethod::WholeFileSystem},
      {"f2fs", static_cast<std::int32_t>(0xF2F52010), SyncMethod::WholeFileSystem},
      {"tmpfs", 0x01021994, SyncMethod::WholeFileSystem},
      {"fuse (ntfs-3g, sshfs, gocryptfs)", 0x65735546, SyncMethod::EachFile},
      {"fuseblk's neighbour fusectl", 0x65735543, SyncMethod::EachFile},
      {"nfs", 0x6969, SyncMethod::EachFile},
      {"smb2", static_cast<std::int32_t>(0xFE534D42), SyncMethod::EachFile},
      {"ntfs3", 0x7366746E, SyncMethod::EachFile},
      {"vfat", 0x4D44, SyncMethod::EachFile},
      {"overlayfs", 0x794C7630, SyncMethod::EachFile},
      {"ramfs", static_cast<std::int32_t>(0x858458F6), SyncMethod::EachFile},
      {"zero", 0, SyncMethod::EachFile},
      // A magic number of ext4 in the upper half is no ext4.
      {"ext4 bits above 32", 0x1000EF53, SyncMethod::EachFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::syncMethodFor(static_cast<std::uint64_t>(c.type)), c.method);
  }
}

class SyncTreeTest : public ::testing::Test {
 protected:
  ~SyncTreeTest() override {
    fs::resetStepsForTesting();
    fs::resetFaultsForTesting();
    fs::setEachFileSyncForTesting(false);
  }
  test::TempDir dir;
};

// Every file and directory of the tree gets its own fsync, the top last; links are not followed out
// of the tree.
TEST_F(SyncTreeTest, EachFileAndDirectoryIsSyncedAndLinksAreNotFollowed) {
  const std::string root = dir / "tree";
  std::filesystem::create_directories(root + "/a/b");
  std::filesystem::create_directories(dir / "outside");
  std::ofstream(root + "/f") << "f";
  std::ofstream(root + "/a/b/g") << "g";
  std::ofstream(dir / "outside/h") << "h";
  symlink((dir / "outside").c_str(), (root + "/to outside").c_str());
  symlink("nowhere", (root + "/a/dangling").c_str());
  mkfifo((root + "/a/fifo").c_str(), 0600);

  std::vector<std::string> synced;
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
    if (action == "fsync" && (synced.empty() || synced.back() != path)) synced.push_back(path);
  });
  fs::setEachFileSyncForTesting(true);
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fs::makeTreeDurable(fd, root));
  close(fd);
  EXPECT_EQ(
      std::set<std::string>(synced.begin(), synced.end()),
      (std::set<std::string>{root, root + "/f", root + "/a", root + "/a/b", root + "/a/b/g"}));
  EXPECT_EQ(synced.size(), 5u) << "each once";
  ASSERT_FALSE(synced.empty());
  EXPECT_EQ(synced.back(), root);
}

TEST_F(SyncTreeTest, AFailedFsyncIsReported) {
  const std::string root = dir / "tree";
  std::filesystem::create_directories(root);
  std::ofstream(root + "/f") << "f";
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::FaultPlan plan;
  plan.failFsync = true;
  fs::setFaultsForTesting(plan);
  for (bool eachFile : {false, true}) {
    SCOPED_TRACE(eachFile ? "each file" : "as the file system chooses");
    fs::setEachFileSyncForTesting(eachFile);
    EXPECT_FALSE(fs::makeTreeDurable(fd, root));
  }
  close(fd);
}

}  // namespace
}  // namespace qelvarin
