// Lock and unlock through the command line as a script runs it (--password-fd): the folder comes
// back exactly, the list is the window's, several arguments are separate operations.
#include <gtest/gtest.h>

#include <filesystem>

#include "operations/OperationTexts.h"
#include "platform/FileSystem.h"
#include "support/CliFixture.h"
#include "support/FolderTree.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;
using CliLockUnlock = CliFixture;

TEST_F(CliLockUnlock, ATreeWithChineseNamesComesBackExactlyAndLeavesTheList) {
  const std::string folder = data() + "/资料 文件夹";
  makeSampleTree(folder);
  const TreeSnapshot original = snapshotTree(folder);

  CliResult locked = run({"lock", folder});
  ASSERT_EQ(locked.status, 0) << locked.err;
  EXPECT_NE(locked.err.find(texts::lockSucceeded(folder) + "\n"), std::string::npos) << locked.err;
  EXPECT_EQ(locked.out, "");
  EXPECT_EQ(dataNames(), std::vector<std::string>{"资料 文件夹.lcw"});
  EXPECT_EQ(listed(), std::vector<std::string>{folder});
  CliResult shown = run({"list"}, std::nullopt);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, "1\t" + folder + "\n");

  CliResult unlocked = run({"unlock", folder + ".lcw"});
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  // The question the window asks is answered by the path of the restored folder.
  EXPECT_EQ(unlocked.out, folder + "\n");
  EXPECT_NE(unlocked.err.find("创建解密文件“" + folder + ".lcw”成功！\n"), std::string::npos)
      << unlocked.err;
  EXPECT_EQ(unlocked.err.find("是否打开该文件夹"), std::string::npos) << unlocked.err;
  EXPECT_EQ(dataNames(), std::vector<std::string>{"资料 文件夹"});
  EXPECT_EQ(snapshotTree(folder), original);
  EXPECT_TRUE(listed().empty());
}

// A double-click on a ".lcw" file must start the window, whichever program locked: the entry names
// the window program beside the command line, and without one an existing entry stays as it is.
TEST_F(CliLockUnlock, TheAssociationStartsTheWindowProgramBesideTheCommandLine) {
  const std::string entryPath =
      std::string(getenv("XDG_DATA_HOME")) + "/applications/qelvarin-lcw.desktop";
  auto entry = [&] {
    std::string text;
    fs::readWholeFile(entryPath, text);
    return text;
  };
  const std::string first = data() + "/第一";
  makeSampleTree(first);
  CliResult locked = run({"lock", first});
  ASSERT_EQ(locked.status, 0) << locked.err;
  EXPECT_FALSE(stdfs::exists(entryPath)) << "an entry that starts the command line";
  // The first lock makes the list, and says so as a note.
  EXPECT_NE(locked.err.find(texts::lockSucceeded(first) + "\n注意：还没有加密文件列表，现在新建：" +
                            program() + "/已加密库.EDB\n"),
            std::string::npos)
      << locked.err;
  EXPECT_EQ(locked.err.find("已加密库不存在"), std::string::npos) << locked.err;

  const std::string window = program() + "/Qelvarin5.0";
  test::writeFile(window, "#!/bin/sh\n");
  stdfs::permissions(window, stdfs::perms::owner_all);
  const std::string second = data() + "/第二";
  makeSampleTree(second);
  locked = run({"lock", second});
  ASSERT_EQ(locked.status, 0) << locked.err;
  EXPECT_NE(entry().find("\nExec=" + window + " %f\n"), std::string::npos) << entry();
  EXPECT_EQ(locked.err.find("注意"), std::string::npos) << locked.err;

  // Moved away: the entry keeps naming the window that was there.
  const std::string before = entry();
  stdfs::remove(window);
  const std::string third = data() + "/第三";
  makeSampleTree(third);
  ASSERT_EQ(run({"lock", third}).status, 0);
  EXPECT_EQ(entry(), before);
}

TEST_F(CliLockUnlock, RelativeArgumentsNameTheSameFoldersAsTheWindowWould) {
  const std::string folder = data() + "/报表";
  makeSampleTree(folder);
  const TreeSnapshot original = snapshotTree(folder);
  const auto cwd = stdfs::current_path();
  stdfs::current_path(data());
  CliResult locked = run({"lock", "./报表/"});
  CliResult unlocked = run({"unlock", "报表.lcw"});
  stdfs::current_path(cwd);
  ASSERT_EQ(locked.status, 0) << locked.err;
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  EXPECT_EQ(unlocked.out, folder + "\n");
  EXPECT_EQ(snapshotTree(folder), original);
  EXPECT_TRUE(listed().empty());  // the entry held the absolute path, and was found
}

TEST_F(CliLockUnlock, EachArgumentIsItsOwnOperationAndTheWorstStatusIsReturned) {
  const std::string first = data() + "/甲", second = data() + "/乙";
  makeSampleTree(first);
  makeSampleTree(second);
  const TreeSnapshot original = snapshotTree(first);
  const std::string missing = data() + "/不存在";

  // A folder that is not there is refused (5); the folders around it are locked all the same.
  CliResult locked = run({"lock", first, missing, second});
  EXPECT_EQ(locked.status, 5) << locked.err;
  EXPECT_NE(locked.err.find(texts::notAFolder(missing)), std::string::npos) << locked.err;
  EXPECT_EQ(dataNames(), (std::vector<std::string>{"乙.lcw", "甲.lcw"}));
  EXPECT_EQ(listed(), (std::vector<std::string>{first, second}));

  // A container that is not there fails (1), which is worse than a refusal.
  CliResult unlocked = run({"unlock", first + ".lcw", missing + ".lcw", second + ".lcw"});
  EXPECT_EQ(unlocked.status, 1) << unlocked.err;
  EXPECT_EQ(unlocked.out, first + "\n" + second + "\n");
  EXPECT_EQ(dataNames(), (std::vector<std::string>{"乙", "甲"}));
  EXPECT_EQ(snapshotTree(first), original);
  EXPECT_TRUE(listed().empty());
}

TEST_F(CliLockUnlock, ListedEntriesAreUnlockedAndForgottenByNumber) {
  const std::vector<std::string> folders = {data() + "/一", data() + "/二", data() + "/三"};
  for (const auto& folder : folders) makeSampleTree(folder);
  const TreeSnapshot original = snapshotTree(folders[1]);
  ASSERT_EQ(run({"lock", folders[0], folders[1], folders[2]}).status, 0);

  CliResult unlocked = run({"unlock", "--listed", "2"});
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  EXPECT_EQ(unlocked.out, folders[1] + "\n");
  EXPECT_EQ(snapshotTree(folders[1]), original);
  EXPECT_EQ(listed(), (std::vector<std::string>{folders[0], folders[2]}));

  // Forgetting removes entries only: the containers stay.
  CliResult forgotten = run({"forget", "2"}, std::nullopt);
  EXPECT_EQ(forgotten.status, 0) << forgotten.err;
  EXPECT_EQ(listed(), std::vector<std::string>{folders[0]});
  EXPECT_EQ(run({"forget", "2"}, std::nullopt).status, 2);
  CliResult all = run({"forget", "--all"}, std::nullopt);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(stdfs::exists(folders[0] + ".lcw"));
  EXPECT_TRUE(stdfs::exists(folders[2] + ".lcw"));
  EXPECT_EQ(run({"list"}, std::nullopt).out, "");

  // A list database that is not one is reported, not shown as empty.
  stdfs::remove(program() + "/已加密库.EDB");
  writeFile(program() + "/已加密库.EDB", "not a database, but not empty either");
  CliResult unreadable = run({"list"}, std::nullopt);
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "打开已加密库失败！\n");
}

TEST_F(CliLockUnlock, TheReleaseBuildLocksAndUnlocksWithTheRealKeyDerivation) {
  stdfs::remove(cli());
  stdfs::copy_file(QELVARIN_CLI_RELEASE_BUILD, cli());
  const std::string folder = data() + "/真";
  stdfs::create_directories(folder);
  writeFile(folder + "/文件", "内容");
  const TreeSnapshot original = snapshotTree(folder);
  CliResult version = run({"--version"}, std::nullopt);
  EXPECT_EQ(version.out, "qelvarin 5.0\n");
  ASSERT_EQ(run({"lock", folder}).status, 0);
  ASSERT_EQ(run({"unlock", folder + ".lcw"}).status, 0);
  EXPECT_EQ(snapshotTree(folder), original);
}

}  // namespace
}  // namespace qelvarin::test
