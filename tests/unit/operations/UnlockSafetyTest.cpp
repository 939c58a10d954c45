#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "OperationFixture.h"
#include "container/ContainerFile.h"
#include "container/Digest.h"
#include "container/EncryptedFileLayer.h"
#include "operations/OperationTexts.h"
#include "support/FolderTree.h"
#include "support/HostileZip.h"
#include "support/RecordingMessages.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// Unlocking never touches what it did not make: an existing folder, an existing extraction or
// temporary name; and the container goes only once the folder stands under its name.
class UnlockSafety : public ::testing::Test, public test::OperationFixture {
 protected:
  void SetUp() override {
    stdfs::create_directories(folder);
    test::writeFile(folder + "/恢复的.txt", "restored");
    lock(folder, "pw");
    ASSERT_TRUE(stdfs::exists(container));
    clearWindow();
  }
  void expectContainerKept() {
    EXPECT_TRUE(stdfs::exists(container));
    EXPECT_EQ(listed(), std::vector<std::string>{folder});
    EXPECT_FALSE(fs::exists(container + "密"));
    EXPECT_TRUE(platform.openedFolders.empty());
  }
  test::TreeSnapshot mine() {
    stdfs::create_directories(folder);
    test::writeFile(folder + "/我的.txt", "mine");
    return test::snapshotTree(folder);
  }

  const std::string folder = data + "/报表";
  const std::string container = folder + ".lcw";
};

TEST_F(UnlockSafety, ChosenFileWithTheFolderPresentKeepsBothAndSaysWhere) {
  auto before = mine();
  unlockChosen(container, "pw");
  EXPECT_EQ(window.messages.texts(), std::vector<std::string>{texts::folderAlreadyThere(
                                         folder, container + "8", container)});
  EXPECT_EQ(test::snapshotTree(folder), before);
  EXPECT_TRUE(stdfs::exists(container + "8/恢复的.txt"));
  expectContainerKept();
}

TEST_F(UnlockSafety, ListedEntryWithTheFolderPresentNeitherMergesNorOverwrites) {
  auto before = mine();
  unlockListed(1, "pw");
  EXPECT_EQ(window.messages.texts(), std::vector<std::string>{texts::folderAlreadyThere(
                                         folder, container + "8", container)});
  EXPECT_EQ(test::snapshotTree(folder), before);
  EXPECT_TRUE(stdfs::exists(container + "8/恢复的.txt"));
  expectContainerKept();
}

TEST_F(UnlockSafety, ListedEntryFailingToUnpackBesideAnExistingFolderRemovesOnlyItsOwnWork) {
  auto before = mine();
  ASSERT_TRUE(test::writeZip(dir / "bad.zip", {{"ok", 'f', "x"}, {"../evil", 'f', "x"}}));
  fs::removeFile(container);
  test::RecordingMessages quiet;
  ASSERT_TRUE(writeContainer(quiet, container, "pw", dir / "bad.zip"));
  unlockListed(1, "pw");
  EXPECT_EQ(window.messages.texts(), std::vector<std::string>{texts::kUnpackUnsafe});
  EXPECT_EQ(test::snapshotTree(folder), before);
  EXPECT_FALSE(fs::exists(container + "8"));
  expectContainerKept();
}

TEST_F(UnlockSafety, ExistingExtractionAndTemporaryNamesAreLeftAloneAndFreshOnesUsed) {
  stdfs::create_directories(container + "8");
  test::writeFile(container + "8/旧.txt", "old");
  test::writeFile(container + "密", "stale");
  unlockChosen(container, "pw");
  ASSERT_EQ(window.messages.shown.size(), 1u);
  EXPECT_EQ(window.messages.shown[0].buttons, MessageButtons::YesNo);
  EXPECT_TRUE(stdfs::exists(folder + "/恢复的.txt"));
  EXPECT_EQ(test::snapshotTree(container + "8").size(), 1u);
  std::string stale;
  ASSERT_TRUE(fs::readWholeFile(container + "密", stale));
  EXPECT_EQ(stale, "stale");
  EXPECT_FALSE(fs::exists(container + "8-2"));
  EXPECT_FALSE(fs::exists(container + "密-2"));
  EXPECT_FALSE(fs::exists(container));
}

TEST_F(UnlockSafety, FailedRenameKeepsTheContainerAndSaysWhereTheContentIs) {
  fs::FaultPlan plan;
  plan.failRename = true;
  fs::setFaultsForTesting(plan);
  unlockChosen(container, "pw");
  fs::resetFaultsForTesting();
  EXPECT_EQ(window.messages.texts(), std::vector<std::string>{texts::restoredNotRenamed(
                                         folder, container + "8", container)});
  EXPECT_TRUE(stdfs::exists(container + "8/恢复的.txt"));
  EXPECT_FALSE(fs::exists(folder));
  expectContainerKept();
}

// The unsealed bytes are written behind the reading: a write that fails far into a large archive,
// while the reading has gone on past it, still ends the unlock with nothing made and the container
// kept.
TEST(UnlockWriteFailure, AWriteThatFailsPartWayLeavesOnlyTheContainer) {
  for (const std::int64_t failAfter :
       {std::int64_t{0}, std::int64_t{3} << 20, std::int64_t{20} << 20, std::int64_t{41} << 20}) {
    SCOPED_TRACE(failAfter);
    test::OperationFixture f;
    const std::string folder = f.data + "/报表";
    // Files too small to be staged: all of their bytes go through the working copy.
    for (int i = 0; i < 3600; ++i) {
      if (i % 300 == 0) stdfs::create_directories(folder + "/d" + std::to_string(i / 300));
      test::writeFile(folder + "/d" + std::to_string(i / 300) + "/f" + std::to_string(i),
                      test::randomBytes(12000, i));
    }
    f.lock(folder, "pw");
    ASSERT_FALSE(stdfs::exists(folder));
    std::string sealed;
    ASSERT_TRUE(fs::readWholeFile(folder + ".lcw", sealed));
    f.clearWindow();
    fs::FaultPlan plan;
    plan.failWritesAfterBytes = failAfter;
    fs::setFaultsForTesting(plan);
    f.unlockChosen(folder + ".lcw", "pw");
    fs::resetFaultsForTesting();
    EXPECT_EQ(f.window.messages.texts(), std::vector<std::string>{"写到文件失败！"});
    std::vector<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(f.data)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"报表.lcw"});
    std::string after;
    ASSERT_TRUE(fs::readWholeFile(folder + ".lcw", after));
    EXPECT_TRUE(after == sealed);
    EXPECT_EQ(f.listed(), std::vector<std::string>{folder});
  }
}

// The folder is the container's name without its last four bytes (GB18030 bytes, whole
// characters), whatever they are.
TEST(UnlockNames, TheFolderIsTheChosenNameWithoutItsLastFourBytes) {
  const struct {
    const char* containerName;
    const char* folderName;
  } cases[] = {{"报表.lcw", "报表"}, {"报表.bin", "报表"}, {"报表.a表", "报表"}, {"ab报表", "ab"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.containerName);
    test::OperationFixture f;
    const std::string source = f.data + "/source";
    stdfs::create_directories(source);
    test::writeFile(source + "/f.txt", "x");
    f.lock(source, "pw");
    stdfs::rename(source + ".lcw", f.data + "/" + c.containerName);
    f.clearWindow();
    f.unlockChosen(f.data + "/" + c.containerName, "pw");
    EXPECT_TRUE(stdfs::exists(f.data + "/" + c.folderName + "/f.txt"));
    EXPECT_FALSE(fs::exists(f.data + "/" + c.containerName));
    // The list names the folder it was locked from, which this name no longer matches.
    EXPECT_EQ(f.listed(), std::vector<std::string>{source});
  }
}

// A container whose sealed archive unpacks well but is not the one its digest names (only someone
// with the password can make one): the folder is unpacked while the digest is still being
// computed, then removed again, and the container stays.
TEST_F(UnlockSafety, AnArchiveThatIsNotTheOneDigestedIsUnpackedAndRemovedAgain) {
  test::RecordingMessages quiet;
  const std::string archive = dir / "sealed.zip";
  ASSERT_EQ(readContainer(quiet, container, "pw", archive), ContainerReadResult::Ok);
  std::string bytes;
  ASSERT_TRUE(fs::readWholeFile(archive, bytes));
  ASSERT_TRUE(fs::removeFile(container));
  EncryptedFileLayer layer;
  int file = layer.open(container, EncryptedFileLayer::kModeCreate, "pw",
                        EncryptedFileLayer::optionValue());
  ASSERT_NE(file, 0);
  ASSERT_TRUE(layer.writeInteger(file, kContainerMagic));
  ASSERT_TRUE(layer.writeText(file, passwordDigest("pw")));
  ASSERT_TRUE(layer.writeText(file, md5Hex(bytes + "x")));
  ASSERT_TRUE(layer.writeByteString(file, bytes));
  ASSERT_TRUE(layer.close(file));

  unlockChosen(container, "pw");
  EXPECT_EQ(window.messages.texts(), std::vector<std::string>{"文件已经被非法篡改！"});
  expectContainerKept();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(container + "8"));
  // The bar went into the unpacking before the digest was known.
  EXPECT_GT(*std::max_element(window.progressHistory.begin(), window.progressHistory.end()), 50);
}

}  // namespace
}  // namespace qelvarin
