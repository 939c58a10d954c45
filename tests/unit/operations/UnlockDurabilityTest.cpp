// Where syncfs does not reach the disk, an unlock fsyncs every restored file and directory, and
// the container goes only after all of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "OperationFixture.h"
#include "platform/Durability.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

class UnlockDurability : public ::testing::Test, public test::OperationFixture {
 protected:
  ~UnlockDurability() override {
    fs::resetStepsForTesting();
    fs::setEachFileSyncForTesting(false);
  }
  const std::string folder = data + "/报表";
  const std::string container = folder + ".lcw";
};

TEST_F(UnlockDurability, EveryRestoredFileIsSyncedBeforeTheContainerGoes) {
  // The sample tree, whose large file is unsealed straight into its own file, and many small ones.
  test::makeSampleTree(folder);
  for (int i = 0; i < 50; ++i) {
    test::writeFile(folder + "/空 文件夹/" + std::to_string(i), std::to_string(i));
  }
  const test::TreeSnapshot original = test::snapshotTree(folder);
  lock(folder, "pw");
  ASSERT_TRUE(stdfs::exists(container));
  clearWindow();

  fs::setEachFileSyncForTesting(true);
  // Paths as they are when synced (under the working name), relative to the folder.
  std::set<std::string> syncedBeforeRemoval;
  bool containerRemoved = false;
  bool syncfsUsed = false;
  bool parentSynced = false;
  const std::string working = container + "8";
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
    if (action == "syncfs") syncfsUsed = true;
    if (action == "unlink" && path == container) containerRemoved = true;
    if (action == "fsync" && !containerRemoved && path.rfind(working, 0) == 0) {
      syncedBeforeRemoval.insert(path.substr(working.size()));
    }
    // The directory that holds the folder's new name.
    if (action == "fsync" && !containerRemoved && path == data) parentSynced = true;
  });
  unlockChosen(container, "pw");
  fs::resetStepsForTesting();

  ASSERT_EQ(window.messages.shown.size(), 1u);
  EXPECT_EQ(window.messages.shown[0].title, "成功");
  EXPECT_TRUE(containerRemoved);
  EXPECT_FALSE(syncfsUsed);
  EXPECT_TRUE(parentSynced);
  EXPECT_EQ(test::snapshotTree(folder), original);
  std::set<std::string> needed{""};  // the folder itself
  for (const auto& [path, item] : original) {
    if (item.kind != 'l') needed.insert(path);
  }
  // The directory the large file was unsealed into, before that file moved out of it.
  needed.insert("/.qelvarin-staged");
  EXPECT_EQ(syncedBeforeRemoval, needed);
}

}  // namespace
}  // namespace qelvarin
