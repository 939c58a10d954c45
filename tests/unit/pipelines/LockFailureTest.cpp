#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "FolderTree.h"
#include "OperationFixture.h"
#include "container/ContainerFile.h"
#include "pipelines/OperationTexts.h"
#include "support/RecordingMessages.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// Failures after the folder was packed: whatever breaks, the folder's data survives in the folder,
// the container or the temporary archive, and the user is told which.
struct LockFailure {
  const char* name;
  fs::FaultPlan faults;
  std::function<std::vector<std::string>(const test::OperationFixture&, const std::string&)>
      messages;
  std::function<void(test::OperationFixture&, const std::string&, const test::TreeSnapshot&)> check;
};

class LockFailures : public ::testing::TestWithParam<LockFailure>, public test::OperationFixture {};

// 64 KiB of random data is stored, not deflated: the archive is a little over 64 KiB, so a budget
// of 100 KiB lets packing finish and fails the container's first pass over it.
constexpr std::int64_t kBudgetPastTheArchive = 100 * 1024;

TEST_P(LockFailures, KeepTheDataAndSayWhereItIs) {
  const LockFailure& failure = GetParam();
  const std::string folder = data + "/重要 资料";
  stdfs::create_directories(folder + "/空");
  test::writeFile(folder + "/random.bin", test::randomBytes(64 * 1024, 3));
  test::writeFile(folder + "/说明.txt", "keep me");
  chmod(folder.c_str(), 0750);
  test::setMtime(folder, 1500000000);
  const auto original = test::snapshotTree(folder);
  test::writeFile(programDirectory + "/13668.ico", "icon");  // the faults are not meant for it
  fs::setFaultsForTesting(failure.faults);

  lock(folder);
  fs::resetFaultsForTesting();

  EXPECT_EQ(window.messages.texts(), failure.messages(*this, folder));
  failure.check(*this, folder, original);
}

fs::FaultPlan sealWriteFails() {
  fs::FaultPlan plan;
  plan.failWritesAfterBytes = kBudgetPastTheArchive;
  return plan;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockFailures,
    ::testing::Values(
        LockFailure{"container_write_fails_folder_restored", sealWriteFails(),
                    [](auto&, const std::string& folder) {
                      return std::vector<std::string>{"创建加密文件失败！",
                                                      texts::folderRestored(folder, folder + "压")};
                    },
                    [](auto& f, const std::string& folder, const auto& original) {
                      EXPECT_EQ(test::snapshotTree(folder), original);
                      // The folder itself comes back as it was, not as a new folder is made.
                      struct stat status {};
                      ASSERT_EQ(lstat(folder.c_str(), &status), 0);
                      EXPECT_EQ(status.st_mode & 07777, 0750u);
                      EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);
                      EXPECT_TRUE(stdfs::exists(folder + "压"));
                      EXPECT_FALSE(fs::exists(folder + "压密"));
                      EXPECT_FALSE(fs::exists(folder + ".lcw"));
                      EXPECT_EQ(f.window.status, "加密进度：");
                      EXPECT_TRUE(f.listed().empty());
                    }},
        LockFailure{"container_write_fails_folder_not_removed",
                    [] {
                      auto plan = sealWriteFails();
                      plan.failRemove = true;
                      return plan;
                    }(),
                    [](auto&, const std::string& folder) {
                      return std::vector<std::string>{
                          "创建加密文件失败！", texts::folderOnlyInArchive(folder, folder + "压")};
                    },
                    [](auto&, const std::string& folder, const auto& original) {
                      // Nothing can be removed here, so neither can the half-written container;
                      // what matters is that the folder and the archive are whole.
                      EXPECT_EQ(test::snapshotTree(folder), original);
                      EXPECT_TRUE(stdfs::exists(folder + "压"));
                      EXPECT_FALSE(fs::exists(folder + ".lcw"));
                    }},
        LockFailure{"container_rename_fails",
                    [] {
                      fs::FaultPlan plan;
                      plan.failRename = true;
                      return plan;
                    }(),
                    [](auto&, const std::string& folder) {
                      return std::vector<std::string>{texts::containerNotRenamed(
                          folder + "压密", folder + ".lcw", folder + "压")};
                    },
                    [](auto& f, const std::string& folder, const auto& original) {
                      EXPECT_FALSE(fs::exists(folder + ".lcw"));
                      EXPECT_TRUE(f.listed().empty());
                      // The finished container under its temporary name holds the folder.
                      test::RecordingMessages quiet;
                      ASSERT_EQ(readContainer(quiet, folder + "压密", "密码 pw", f.dir / "out.zip"),
                                ContainerReadResult::Ok);
                      std::string sealed, archive;
                      fs::readWholeFile(f.dir / "out.zip", sealed);
                      fs::readWholeFile(folder + "压", archive);
                      EXPECT_EQ(sealed, archive);
                      (void)original;
                    }},
        LockFailure{"folder_and_archive_cannot_be_removed",
                    [] {
                      fs::FaultPlan plan;
                      plan.failRemove = true;
                      return plan;
                    }(),
                    [](auto& f, const std::string& folder) {
                      return std::vector<std::string>{texts::lockSucceeded(folder),
                                                      texts::folderNotRemoved(folder),
                                                      texts::archiveNotRemoved(folder + "原"),
                                                      f.programDirectory + "/已加密库不存在"};
                    },
                    [](auto& f, const std::string& folder, const auto&) {
                      EXPECT_TRUE(stdfs::exists(folder + ".lcw"));
                      EXPECT_TRUE(stdfs::exists(folder + "原"));
                      EXPECT_EQ(f.listed(), std::vector<std::string>{folder});
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Files the user keeps under the names the discarded archive would take are never replaced or
// deleted: the archive takes the first free one, and only that one goes.
TEST(LockLeftovers, FilesUnderTheDiscardedNamesAreNeverTouched) {
  test::OperationFixture f;
  const std::string folder = f.data + "/报表";
  stdfs::create_directories(folder);
  test::writeFile(folder + "/a", "a");
  test::writeFile(folder + "原", "the user's original");
  chmod((folder + "原").c_str(), 0644);
  stdfs::create_directory(folder + "原-2");
  test::writeFile(folder + "原-2/inside", "kept");
  const auto before = test::snapshotTree(f.data);
  std::vector<std::string> renamedTo;
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
    if (action == "rename" && path.rfind(folder + "压 -> ", 0) == 0) renamedTo.push_back(path);
  });
  f.lock(folder);
  fs::resetStepsForTesting();

  EXPECT_EQ(f.window.messages.texts().front(), texts::lockSucceeded(folder));
  std::string kept;
  ASSERT_TRUE(fs::readWholeFile(folder + "原", kept));
  EXPECT_EQ(kept, "the user's original");
  struct stat status {};
  ASSERT_EQ(stat((folder + "原").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  ASSERT_TRUE(fs::readWholeFile(folder + "原-2/inside", kept));
  EXPECT_EQ(kept, "kept");
  // The archive went through the first free name, and is gone.
  ASSERT_FALSE(renamedTo.empty());
  EXPECT_EQ(renamedTo.back(), folder + "压 -> " + folder + "原-3");
  EXPECT_FALSE(fs::exists(folder + "原-3"));
  EXPECT_TRUE(stdfs::exists(folder + ".lcw"));
  auto after = test::snapshotTree(f.data);
  for (const auto& [path, item] : before) {
    if (path.rfind("/报表原", 0) == 0) {
      EXPECT_EQ(after[path], item) << path;
    }
  }
}

}  // namespace
}  // namespace qelvarin

namespace qelvarin {
namespace {

// A link planted where the container is about to be written is never followed: the file it
// names keeps its content and its mode, and locking stops with the folder back in place.
TEST(LockRaces, ALinkPlantedWhereTheContainerIsWrittenIsNotFollowed) {
  test::OperationFixture f;
  const std::string folder = f.data + "/报表";
  stdfs::create_directories(folder + "/子");
  test::writeFile(folder + "/子/a.txt", "a");
  const auto original = test::snapshotTree(folder);
  const std::string target = f.dir / "someone else's file";
  test::writeFile(target, "not to be overwritten");
  chmod(target.c_str(), 0644);
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
    if (action == "create" && path == folder + "压") {
      symlink(target.c_str(), (folder + "压密").c_str());
    }
  });
  f.lock(folder);
  fs::resetStepsForTesting();

  EXPECT_EQ(f.window.messages.texts(),
            (std::vector<std::string>{"创建加密文件失败！",
                                      texts::folderRestored(folder, folder + "压")}));
  std::string content;
  ASSERT_TRUE(fs::readWholeFile(target, content));
  EXPECT_EQ(content, "not to be overwritten");
  struct stat status {};
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_TRUE(stdfs::is_symlink(folder + "压密"));  // not ours to remove
  EXPECT_EQ(test::snapshotTree(folder), original);
  EXPECT_FALSE(fs::exists(folder + ".lcw"));
  EXPECT_TRUE(f.listed().empty());
}

// An entry swapped after the folder was listed stops the lock before anything is removed, and
// the message names it; nothing suggests a restart.
TEST(LockRaces, AnEntryChangedWhileThePackerRunsIsNamed) {
  test::OperationFixture f;
  const std::string folder = f.data + "/报表";
  stdfs::create_directories(folder + "/子");
  test::writeFile(folder + "/子/a.txt", "a");
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
    if (action == "create" && path == folder + "压") {
      stdfs::remove(folder + "/子/a.txt");
      stdfs::create_directory_symlink(f.dir.path(), folder + "/子/a.txt");
    }
  });
  f.lock(folder);
  fs::resetStepsForTesting();

  EXPECT_EQ(f.window.messages.shown,
            std::vector<MessageRequest>{plainMessage(texts::entryChanged(folder, "子/a.txt"))});
  EXPECT_TRUE(stdfs::is_symlink(folder + "/子/a.txt"));
  EXPECT_FALSE(fs::exists(folder + "压"));
  EXPECT_FALSE(fs::exists(folder + ".lcw"));
  EXPECT_EQ(f.window.status, "加密进度：");
}

}  // namespace
}  // namespace qelvarin
