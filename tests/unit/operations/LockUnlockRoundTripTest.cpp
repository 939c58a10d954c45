/*
 * Locks a folder into a .lcw container, unlocks it again and checks what a user would find after
 * each half: the files on disk, the message boxes, the list, the status and the progress bar. The
 * parameterised tests run once for each way to unlock, and both ways must end in the same state.
 * The window and platform of the fixture record what the operations ask and show, so each test
 * goes lock, clearWindow, unlock: the checks on the second half expect records without the lock's
 * own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "OperationFixture.h"
#include "platform/Association.h"
#include "platform/FileAttributes.h"
#include "resources/EmbeddedResources.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// The container picked in the file dialog, or a row of the list followed by a password prompt.
enum class Unlock { ChosenFile, ListedEntry };

class LockUnlockRoundTrip : public ::testing::TestWithParam<Unlock>,
                            public test::OperationFixture {};

// The snapshot is taken before the lock, and the folder is proved gone in between, so an equal
// snapshot at the end can only have come out of the container.
TEST_P(LockUnlockRoundTrip, RestoresTheFolderExactlyAndLeavesEveryFileAsExpected) {
  const std::string folder = data + "/我的 文件夹";
  test::makeSampleTree(folder);
  const auto original = test::snapshotTree(folder);

  lock(folder);
  // Fatal on a mismatch, because shown[0] is read next.
  ASSERT_EQ(window.messages.texts(),
            (std::vector<std::string>{"创建加密文件“" + folder + "”成功！",
                                      programDirectory + "/已加密库不存在"}));
  EXPECT_EQ(window.messages.shown[0],
            (MessageRequest{"创建加密文件“" + folder + "”成功！", MessageIcon::Information, "成功",
                            MessageButtons::Ok}));
  EXPECT_EQ(window.folderTitles, std::vector<std::string>{"请选定欲加密的文件夹："});
  EXPECT_FALSE(stdfs::exists(folder));
  for (const char* gone : {"压", "压密", "原"}) EXPECT_FALSE(fs::exists(folder + gone)) << gone;
  ASSERT_TRUE(stdfs::exists(folder + ".lcw"));
  EXPECT_EQ(fileAttributes(folder + ".lcw") & kAttrReadOnly, kAttrReadOnly);
  // The list holds the folder's own path, without ".lcw".
  EXPECT_EQ(listed(), std::vector<std::string>{folder});
  EXPECT_EQ(window.status, "");
  EXPECT_EQ(window.progress, 0);
  // Packing moves the bar from 0 to 50 in steps, then sealing 60, 70, 80, 90, the rename 100.
  auto& bar = window.progressHistory;
  // The first 60 splits the history: before it at least six packing values that never fall and end
  // at 50, from it on an exact sequence whose last 0 is the reset bar.
  auto sealing = std::find(bar.begin(), bar.end(), 60);
  ASSERT_NE(sealing, bar.end());
  EXPECT_TRUE(std::is_sorted(bar.begin(), sealing));
  EXPECT_EQ(*std::prev(sealing), 50);
  EXPECT_GT(sealing - bar.begin(), 5);
  EXPECT_EQ(std::vector<int>(sealing, bar.end()), (std::vector<int>{60, 70, 80, 90, 100, 0}));
  EXPECT_GT(window.keepResponsiveCalls, 5);

  std::string icon;
  ASSERT_TRUE(fs::readWholeFile(programDirectory + "/13668.ico", icon));
  EXPECT_EQ(icon, associationIconBytes());
  std::string entry;
  ASSERT_TRUE(fs::readWholeFile(home + "/.local/share/applications/qelvarin-lcw.desktop", entry));
  // The newline is part of the search, so a longer Exec value that merely starts this way does not
  // pass.
  EXPECT_NE(entry.find("Exec=" + lcwExecValue(runningProgramPath()) + "\n"), std::string::npos)
      << entry;
  EXPECT_TRUE(stdfs::exists(home + "/.local/share/icons/hicolor/48x48/mimetypes/"
                                   "application-x-qelvarin-lcw.png"));
  EXPECT_TRUE(stdfs::exists(home + "/.local/share/mime/packages/qelvarin-lcw.xml"));

  clearWindow();
  const std::string container = folder + ".lcw";
  if (GetParam() == Unlock::ChosenFile) {
    unlockChosen(container);
    ASSERT_EQ(window.fileRequests.size(), 1u);
    EXPECT_EQ(window.fileRequests[0].dialog, FileDialogId::Decrypt);
    EXPECT_EQ(window.fileRequests[0].filter, "*.lcw|*.lcw");
  } else {
    // Rows count from 1; 0 stands for no row picked.
    unlockListed(1);
    ASSERT_EQ(window.textRequests.size(), 1u);
    EXPECT_EQ(window.textRequests[0].prompt, "欲解密所选文件，请先输入密码：");
    EXPECT_EQ(window.textRequests[0].title, "请输入解密密码：");
    EXPECT_TRUE(window.textRequests[0].masked);
  }
  ASSERT_EQ(window.messages.shown.size(), 1u) << window.messages.texts()[0];
  EXPECT_EQ(window.messages.shown[0],
            (MessageRequest{"创建解密文件“" + container + "”成功！是否打开该文件夹？",
                            MessageIcon::Information, "成功", MessageButtons::YesNo}));
  // No answer was queued, and the question then counts as yes, so the folder is opened.
  EXPECT_EQ(platform.openedFolders, std::vector<std::string>{folder});
  EXPECT_EQ(test::snapshotTree(folder), original);
  for (const char* gone : {".lcw", ".lcw密", ".lcw8"}) {
    EXPECT_FALSE(fs::exists(folder + gone)) << gone;
  }
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(list.rows.empty());
  EXPECT_EQ(window.status, "");
  EXPECT_EQ(window.progress, 0);
  // 10, 20, 30, 40, 50 through the checks, then unpacking from 50 up to 100, then back to 0.
  auto& unlockBar = window.progressHistory;
  // Five fixed steps, the closing 100 and 0, and at least one value between them; the iterator
  // arithmetic below relies on this size.
  ASSERT_GE(unlockBar.size(), 8u);
  EXPECT_EQ(std::vector<int>(unlockBar.begin(), unlockBar.begin() + 5),
            (std::vector<int>{10, 20, 30, 40, 50}));
  // The last element is left out because the reset to 0 would break the order, as in 10, 20, 30,
  // 40, 50, 75, 100, 0.
  EXPECT_TRUE(std::is_sorted(unlockBar.begin(), unlockBar.end() - 1));
  EXPECT_EQ(*(unlockBar.end() - 2), 100);
  EXPECT_EQ(unlockBar.back(), 0);
}

TEST_P(LockUnlockRoundTrip, AnsweringNoLeavesTheFolderUnopenedButStillUpdatesTheList) {
  const std::string folder = data + "/报表";
  stdfs::create_directories(folder);
  test::writeFile(folder + "/a.txt", "a");
  lock(folder);
  clearWindow();
  // Queued before the unlock starts, since the question is asked inside that call. The answer
  // decides only whether the folder is opened.
  window.messages.answers.push_back(MessageAnswer::No);
  if (GetParam() == Unlock::ChosenFile) {
    unlockChosen(folder + ".lcw");
  } else {
    unlockListed(1);
  }
  EXPECT_TRUE(platform.openedFolders.empty());
  EXPECT_TRUE(stdfs::exists(folder + "/a.txt"));
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(window.status, "");
  EXPECT_EQ(window.progress, 0);
}

// The list forgets the folder only once the question is answered: while it waits, the grid still
// shows the entry, and a program that ends there leaves the list as it was.
TEST_P(LockUnlockRoundTrip, TheListForgetsTheFolderAfterTheQuestion) {
  const std::string folder = data + "/报表";
  stdfs::create_directories(folder);
  test::writeFile(folder + "/a.txt", "a");
  lock(folder);
  clearWindow();
  std::vector<std::string> listedAtQuestion;
  // Samples the list at the moment the question appears. If no question came, the vector would
  // stay empty and the comparison with the folder below would fail.
  window.messages.onShow = [&](const MessageRequest& request) {
    if (request.buttons == MessageButtons::YesNo) listedAtQuestion = listed();
  };
  if (GetParam() == Unlock::ChosenFile) {
    unlockChosen(folder + ".lcw");
  } else {
    unlockListed(1);
  }
  EXPECT_EQ(listedAtQuestion, std::vector<std::string>{folder});
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(window.status, "");
  EXPECT_EQ(window.progress, 0);
}

// "解密所选文件" with no entry picked (a right click below the last row): a note, and no password
// is asked for what is not there.
class ListedEntryNotPicked : public ::testing::Test, public test::OperationFixture {};

TEST_F(ListedEntryNotPicked, SaysSoBeforeAskingForAPassword) {
  const std::string folder = data + "/报表";
  stdfs::create_directories(folder);
  test::writeFile(folder + "/a.txt", "a");
  lock(folder);
  clearWindow();
  // One entry is listed, so the note comes from the missing choice and not from an empty list.
  unlockListed(0);
  EXPECT_EQ(window.messages.shown,
            std::vector<MessageRequest>{plainMessage("请先在列表中单击选定欲解密的文件！")});
  EXPECT_TRUE(window.textRequests.empty());
  EXPECT_TRUE(window.progressHistory.empty());
  EXPECT_EQ(window.status, "");
  EXPECT_TRUE(stdfs::exists(folder + ".lcw"));
  EXPECT_EQ(listed(), std::vector<std::string>{folder});
}

INSTANTIATE_TEST_SUITE_P(Unlocks, LockUnlockRoundTrip,
                         ::testing::Values(Unlock::ChosenFile, Unlock::ListedEntry),
                         [](const auto& info) {
                           // Whatever is not ChosenFile is named ListedEntry, and the tests branch
                           // the same way. A third enumerator would need its own name here, as
                           // test names in a suite must be unique.
                           return info.param == Unlock::ChosenFile ? "ChosenFile" : "ListedEntry";
                         });

}  // namespace
}  // namespace qelvarin
