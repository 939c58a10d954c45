// Two copies of the program locking their first folders at the same moment: both make the list
// database, one of them wins, and both folders are listed without a failure shown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "list/ListDatabase.h"
#include "list/ListProcedures.h"
#include "operations/ListReportTeller.h"
#include "platform/FileSystem.h"
#include "support/FakeListView.h"
#include "support/LoggedMessages.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

using Texts = std::vector<std::string>;

using test::LoggedMessages;

// One copy of the program: its own message boxes and grid over the shared program directory.
struct Copy {
  explicit Copy(const std::string& directory) : directory(directory) {}
  void record(const std::string& folder) {
    ListReportTeller told(messages, directory);
    recordFolder(ListContext{told, view, directory}, folder);
  }
  // What the first lock shows when the list does not exist yet, and nothing else.
  Texts firstLockLog() const {
    return {"message:" + directory + "/已加密库不存在",
            "setDatabaseFile:" + directory + "/已加密库", "reload", "picture:hidden", "grid:shown"};
  }

  std::string directory;
  Texts log;
  LoggedMessages messages{log};
  test::FakeListView view{directory + "/已加密库.edb", &log};
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FirstListRace : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { fs::resetStepsForTesting(); }
};

// The other copy makes and fills the list while this one has made its own under its private name
// and not yet linked it into place.
TEST_P(FirstListRace, TheOtherCopysListIsUsedAndBothFoldersAreListed) {
  test::TempDir dir;
  Copy first(dir.path()), second(dir.path());
  bool ran = false;
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
    if (ran || action != GetParam() || path.find("/.已加密库.EDB-") == std::string::npos) return;
    ran = true;
    second.record("/second");
  });
  first.record("/first");
  fs::resetStepsForTesting();

  ASSERT_TRUE(ran);
  EXPECT_EQ(second.log, second.firstLockLog());
  EXPECT_EQ(first.log, first.firstLockLog());
  EXPECT_EQ(ListDatabase::readAllPaths(dir / "已加密库"), (Texts{"/second", "/first"}));
  EXPECT_EQ(first.view.rows, (Texts{"/second", "/first"}));
  EXPECT_EQ(dir.names(), Texts{"已加密库.EDB"}) << "no private name is left";
  struct stat info {};
  ASSERT_EQ(::stat((dir / "已加密库.EDB").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Every step of making the private file before it is linked into place.
INSTANTIATE_TEST_SUITE_P(List, FirstListRace, ::testing::Values("create", "fsync", "close", "link"),
                         [](const auto& info) { return std::string(info.param); });

// Two processes, released together, each lock their first folder into the same program directory.
TEST(FirstListRaceProcesses, BothFoldersAreListedWithoutAFailure) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    test::TempDir dir;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (const char* folder : {"/a", "/b"}) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(start[1]);
        char go = 0;
        bool released = ::read(start[0], &go, 1) == 0;
        Copy copy(dir.path());
        copy.record(folder);
        // The normal first lock, or the normal later one when the other copy came first.
        const bool expected = copy.log == copy.firstLockLog() ||
                              copy.log == Texts{"reload", "picture:hidden", "grid:shown"};
        if (!expected) {
          for (const auto& line : copy.log) std::fprintf(stderr, "%s | %s\n", folder, line.c_str());
        }
        ::_exit(released && expected ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);  // releases both at once
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a copy showed a failure";
    }
    Texts listed = ListDatabase::readAllPaths(dir / "已加密库");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (Texts{"/a", "/b"}));
    EXPECT_EQ(dir.names(), Texts{"已加密库.EDB"});
  }
}

// A copy that crashed while making the list left its private files behind, perhaps under this
// process's number: they are passed by and left as they are.
TEST(FirstListLeftovers, DoNotBlockTheFirstLock) {
  test::TempDir dir;
  const std::string pid = std::to_string(::getpid());
  const Texts leftovers = {".已加密库.EDB-" + pid + "-0", ".已加密库.EDB-" + pid + "-1",
                           ".已加密库.EDB-1-0"};
  for (const auto& name : leftovers) std::ofstream(dir / name) << "half made";
  Copy copy(dir.path());
  copy.record("/folder");
  EXPECT_EQ(copy.log, copy.firstLockLog());
  EXPECT_EQ(ListDatabase::readAllPaths(dir / "已加密库"), Texts{"/folder"});
  Texts expected = leftovers;
  expected.push_back("已加密库.EDB");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
  for (const auto& name : leftovers) EXPECT_EQ(readFile(dir / name), "half made") << name;
}

}  // namespace
}  // namespace qelvarin
