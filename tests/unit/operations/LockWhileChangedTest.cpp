#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "OperationFixture.h"
#include "operations/OperationTexts.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// The folder is not frozen while it is locked. Whatever another program does to it at any moment
// between packing and removal, every byte the user has is afterwards in the folder or in a
// container that unlocks to it, and the message says which.
struct Change {
  const char* name;
  std::function<void(const std::string& folder)> make;
  const char* entry;     // what the messages name
  bool leavesSomething;  // whether the change leaves anything in the folder once removal ran
};

const Change kChanges[] = {
    {"file_added", [](auto& f) { test::writeFile(f + "/子/新.txt", "saved during the lock"); },
     "子/新.txt", true},
    {"file_rewritten_in_place",
     [](auto& f) { test::writeFile(f + "/子/旧.txt", std::string(4096, 'N')); }, "子/旧.txt", true},
    {"file_replaced_by_a_newer_one",
     [](auto& f) {
       test::writeFile(f + "/子/.旧.txt.swp", "the editor's newer version");
       stdfs::rename(f + "/子/.旧.txt.swp", f + "/子/旧.txt");
     },
     "子/旧.txt", true},
    {"file_removed", [](auto& f) { stdfs::remove(f + "/子/旧.txt"); }, "子/旧.txt", false},
    {"directory_added", [](auto& f) { stdfs::create_directory(f + "/子/新目录"); }, "子/新目录",
     true},
};

// The moments, named by the step the change is made at.
struct Moment {
  const char* name;
  // Whether the step is the moment, given its action, its path and the folder.
  std::function<bool(std::string_view action, const std::string& path, const std::string& folder)>
      is;
  bool removalStarted;
};

const Moment kMoments[] = {
    {"packed",
     [](auto action, auto& path, auto& folder) {
       return action == "fsync" && path == folder + "压密";
     },
     false},
    {"sealed",
     [](auto action, auto& path, auto& folder) {
       return action == "close" && path == folder + "压密";
     },
     false},
    {"renamed",
     [](auto action, auto& path, auto& folder) {
       return action == "fsync" && path == fs::parentDirectory(folder);
     },
     false},
    {"removing",
     [](auto action, auto& path, auto& folder) {
       return action == "unlink" && path == folder + "/0 先删.txt";
     },
     true},
};

struct Case {
  Change change;
  Moment moment;
};

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const auto& moment : kMoments) {
    for (const auto& change : kChanges) cases.push_back({change, moment});
  }
  return cases;
}

class LockWhileChanged : public ::testing::TestWithParam<Case>, public test::OperationFixture {};

TEST_P(LockWhileChanged, KeepsEveryByteAndSaysWhatHappened) {
  const Change& change = GetParam().change;
  const Moment& moment = GetParam().moment;
  const std::string folder = data + "/报表";
  const std::string container = folder + ".lcw";
  stdfs::create_directories(folder + "/子");
  test::writeFile(folder + "/0 先删.txt", "removed first");
  test::writeFile(folder + "/子/旧.txt", test::randomBytes(4096, 7));
  test::writeFile(folder + "/子/留.txt", "kept");
  const auto original = test::snapshotTree(folder);
  test::TreeSnapshot changed;
  bool made = false;
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
    if (made || !moment.is(action, path, folder)) return;
    made = true;
    change.make(folder);
    changed = test::snapshotTree(folder);
  });
  lock(folder);
  fs::resetStepsForTesting();
  ASSERT_TRUE(made);

  if (!moment.removalStarted) {
    // Undone: the folder as the user has it now, no container, nothing listed.
    EXPECT_EQ(window.messages.texts(),
              std::vector<std::string>{texts::folderChangedWhileLocking(folder, change.entry)});
    EXPECT_EQ(test::snapshotTree(folder), changed);
    EXPECT_FALSE(fs::exists(container));
    EXPECT_FALSE(fs::exists(folder + "压密"));
    EXPECT_TRUE(listed().empty());
    EXPECT_LT(window.progress, 100);  // nothing was completed
    return;
  }
  // The lock stands: the container holds the folder as it was packed, and what changed since
  // is still in the folder, named.
  std::vector<std::string> expected = {texts::lockSucceeded(folder)};
  if (change.leavesSomething) {
    expected.push_back(texts::changesLeftInFolder(folder, container, {change.entry}));
    ASSERT_TRUE(fs::exists(folder + "/" + change.entry));
    auto left = test::snapshotTree(folder);
    for (const auto& [path, item] : changed) {
      if (path.rfind("/" + std::string(change.entry), 0) == 0) {
        EXPECT_EQ(left[path], item) << path;
      }
    }
  } else {
    EXPECT_FALSE(fs::exists(folder));
  }
  expected.push_back(programDirectory + "/已加密库不存在");
  EXPECT_EQ(window.messages.texts(), expected);
  EXPECT_EQ(listed(), std::vector<std::string>{folder});

  if (fs::exists(folder)) stdfs::rename(folder, data + "/留下的");
  clearWindow();
  unlockChosen(container);
  EXPECT_EQ(test::snapshotTree(folder), original);
}

INSTANTIATE_TEST_SUITE_P(Table, LockWhileChanged, ::testing::ValuesIn(allCases()),
                         [](const auto& info) {
                           return std::string(info.param.moment.name) + "_" +
                                  info.param.change.name;
                         });

// A session that ends while the success box is up (a logout sends SIGTERM) must find the lock
// complete: the container read-only and listed before the first box waits for the user.
TEST(LockCompletion, NothingThatCompletesTheLockWaitsBehindABox) {
  struct InspectingWindow : test::ScriptedWindow {
    std::function<void()> onMessage;
    MessageAnswer showMessage(const MessageRequest& request) override {
      if (onMessage) onMessage();
      return ScriptedWindow::showMessage(request);
    }
  };
  test::OperationFixture f;
  InspectingWindow window;
  OperationContext context{window, f.list, f.platform};
  const std::string folder = f.data + "/报表";
  test::makeSampleTree(folder);
  bool checked = false;
  window.onMessage = [&] {
    if (checked) return;
    checked = true;
    struct stat status {};
    ASSERT_EQ(stat((folder + ".lcw").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0400u);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(f.listed(), std::vector<std::string>{folder});
  };
  window.password = window.repeatPassword = "pw";
  window.folders.push_back(folder);
  encryptFolder(context, window);
  EXPECT_TRUE(checked);
  // The boxes keep their order: the lock's own first, then the list's.
  EXPECT_EQ(window.messages.texts(),
            (std::vector<std::string>{texts::lockSucceeded(folder),
                                      f.programDirectory + "/已加密库不存在"}));
}

}  // namespace
}  // namespace qelvarin
