#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "OperationFixture.h"
#include "archive/ZipExtractor.h"
#include "container/ContainerFile.h"
#include "operations/OperationTexts.h"
#include "support/FolderTree.h"
#include "support/RecordingMessages.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// Failures while the folder is packed and sealed, and after: whatever breaks, the folder stays as
// it was until the container stands complete under its name, and the user is told what happened.
struct LockFailure {
  const char* name;
  fs::FaultPlan faults;
  std::function<std::vector<std::string>(const test::OperationFixture&, const std::string&)>
      messages;
  std::function<void(test::OperationFixture&, const std::string&, const test::TreeSnapshot&)> check;
};

class LockFailures : public ::testing::TestWithParam<LockFailure>, public test::OperationFixture {};

// 64 KiB of random data is stored, not deflated: the container is a little over 64 KiB, so a
// budget of 32 KiB fails its writes while the folder is packed into it.
constexpr std::int64_t kBudgetInsideTheContainer = 32 * 1024;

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
  // The working archive never has a name.
  EXPECT_FALSE(fs::exists(folder + "压"));
  EXPECT_FALSE(fs::exists(folder + "原"));
}

fs::FaultPlan sealWriteFails() {
  fs::FaultPlan plan;
  plan.failWritesAfterBytes = kBudgetInsideTheContainer;
  return plan;
}

// The folder exactly as it was, its own mode and time included.
void expectFolderUntouched(const std::string& folder, const test::TreeSnapshot& original) {
  EXPECT_EQ(test::snapshotTree(folder), original);
  struct stat status {};
  ASSERT_EQ(lstat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);
}

std::vector<std::string> cannotCreate(const test::OperationFixture&, const std::string&) {
  return {"创建加密文件失败！"};
}

// The seam fails writes as a full disk does.
std::vector<std::string> diskFull(const test::OperationFixture&, const std::string& folder) {
  return {texts::diskFullWhilePacking(folder)};
}

// The seal failed and cleaned up: the folder as it was, no container under either name, no record.
void expectNothingSealed(test::OperationFixture& f, const std::string& folder,
                         const test::TreeSnapshot& original) {
  expectFolderUntouched(folder, original);
  EXPECT_FALSE(fs::exists(folder + "压密"));
  EXPECT_FALSE(fs::exists(folder + ".lcw"));
  EXPECT_TRUE(f.listed().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockFailures,
    ::testing::Values(
        LockFailure{"container_write_fails", sealWriteFails(), diskFull,
                    [](auto& f, const std::string& folder, const auto& original) {
                      expectNothingSealed(f, folder, original);
                      EXPECT_EQ(f.window.status, "加密进度：");
                    }},
        LockFailure{"container_fsync_fails",
                    [] {
                      fs::FaultPlan plan;
                      plan.failFsync = true;
                      return plan;
                    }(),
                    cannotCreate, expectNothingSealed},
        LockFailure{"container_write_fails_and_nothing_can_be_removed",
                    [] {
                      auto plan = sealWriteFails();
                      plan.failRemove = true;
                      return plan;
                    }(),
                    diskFull,
                    [](auto& f, const std::string& folder, const auto& original) {
                      // The half-written container cannot be removed either; it never takes the
                      // final name, and the folder is whole.
                      expectFolderUntouched(folder, original);
                      EXPECT_FALSE(fs::exists(folder + ".lcw"));
                      EXPECT_TRUE(f.listed().empty());
                    }},
        LockFailure{"container_rename_fails",
                    [] {
                      fs::FaultPlan plan;
                      plan.failRename = true;
                      return plan;
                    }(),
                    [](auto&, const std::string& folder) {
                      return std::vector<std::string>{
                          texts::containerNotRenamed(folder + "压密", folder + ".lcw", folder)};
                    },
                    [](auto& f, const std::string& folder, const auto& original) {
                      expectFolderUntouched(folder, original);
                      EXPECT_FALSE(fs::exists(folder + ".lcw"));
                      EXPECT_TRUE(f.listed().empty());
                      // The finished container under its temporary name holds the folder too.
                      test::RecordingMessages quiet;
                      ASSERT_EQ(readContainer(quiet, folder + "压密", "密码 pw", f.dir / "out.zip"),
                                ContainerReadResult::Ok);
                      const std::string unpacked = f.dir / "unpacked";
                      ASSERT_TRUE(fs::makeDirectory(unpacked));
                      ASSERT_EQ(ZipExtractor::extract(f.dir / "out.zip", unpacked, {}),
                                ZipExtractor::Result::Ok);
                      EXPECT_EQ(test::snapshotTree(unpacked), original);
                    }},
        LockFailure{"folder_cannot_be_removed",
                    [] {
                      fs::FaultPlan plan;
                      plan.failRemove = true;
                      return plan;
                    }(),
                    [](auto& f, const std::string& folder) {
                      return std::vector<std::string>{texts::lockSucceeded(folder),
                                                      texts::folderNotRemoved(folder),
                                                      f.programDirectory + "/已加密库不存在"};
                    },
                    [](auto& f, const std::string& folder, const auto&) {
                      EXPECT_TRUE(stdfs::exists(folder + ".lcw"));
                      EXPECT_EQ(f.listed(), std::vector<std::string>{folder});
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Files the user keeps beside the folder under names like those the program uses are never
// replaced or deleted, and nothing but the container is left beside them.
TEST(LockLeftovers, FilesBesideTheFolderAreNeverTouched) {
  test::OperationFixture f;
  const std::string folder = f.data + "/报表";
  stdfs::create_directories(folder);
  test::writeFile(folder + "/a", "a");
  test::writeFile(folder + "原", "the user's original");
  chmod((folder + "原").c_str(), 0644);
  stdfs::create_directory(folder + "原-2");
  test::writeFile(folder + "原-2/inside", "kept");
  const auto before = test::snapshotTree(f.data);
  f.lock(folder);

  EXPECT_EQ(f.window.messages.texts().front(), texts::lockSucceeded(folder));
  auto after = test::snapshotTree(f.data);
  for (const auto& [path, item] : before) {
    if (path.rfind("/报表原", 0) == 0) {
      EXPECT_EQ(after[path], item) << path;
    }
  }
  std::vector<std::string> names;
  for (const auto& item : stdfs::directory_iterator(f.data)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"报表.lcw", "报表原", "报表原-2"}));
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
    if (action == "create" && path == folder + "压密") {
      symlink(target.c_str(), (folder + "压密").c_str());
    }
  });
  f.lock(folder);
  fs::resetStepsForTesting();

  EXPECT_EQ(f.window.messages.texts(), std::vector<std::string>{"创建加密文件失败！"});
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
    // The working file the archive's first bytes wait in is made between listing and packing.
    if (action == "create" && path == f.data + "/(unnamed)") {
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
  EXPECT_FALSE(fs::exists(folder + "压密"));
  EXPECT_FALSE(fs::exists(folder + ".lcw"));
  EXPECT_EQ(f.window.status, "加密进度：");
}

}  // namespace
}  // namespace qelvarin
