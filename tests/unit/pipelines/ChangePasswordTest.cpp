// A password change stopped at any moment before its rename leaves the old container exactly as
// it was and nothing beside it; one stopped later finishes. Either way one container stands, and
// it opens with one password.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "container/ContainerFile.h"
#include "pipelines/ChangePassword.h"
#include "pipelines/OperationTexts.h"
#include "support/RecordingMessages.h"
#include "unit/pipelines/FolderTree.h"
#include "unit/pipelines/OperationFixture.h"

namespace qelvarin::test {
namespace {

constexpr char kOld[] = "密码 pw";
constexpr char kNew[] = "新 密码";

// Asks to stop at the n-th move of the bar (the change moves it with every chunk it seals).
class StoppingWindow : public ScriptedWindow {
 public:
  explicit StoppingWindow(int stopAt) : stopAt_(stopAt) {}
  void setProgress(int value) override {
    ScriptedWindow::setProgress(value);
    if (++moves_ == stopAt_) stop = true;
  }
  int moves() const { return moves_; }

 private:
  int stopAt_;
  int moves_ = 0;
};

bool opensWith(const std::string& container, const std::string& password) {
  RecordingMessages messages;
  TempDir scratch;
  return readContainer(messages, container, password, scratch.path() + "/archive") ==
         ContainerReadResult::Ok;
}

std::string bytesOf(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(fs::readWholeFile(path, bytes));
  return bytes;
}

TEST(ChangePassword, AStopBeforeTheRenameLeavesTheOldContainerAndNothingElse) {
  OperationFixture fixture;
  const std::string folder = fixture.data + "/报表";
  makeSampleTree(folder);
  fixture.lock(folder, kOld);
  const std::string container = folder + ".lcw";
  const std::string sealed = bytesOf(container);
  const std::string pristine = fixture.data + "/pristine.lcw";
  std::filesystem::copy_file(container, pristine);

  StoppingWindow dry(0);
  ASSERT_TRUE(changeContainerPassword(dry, container, kOld, kNew));
  const int moves = dry.moves();
  ASSERT_GT(moves, 5);

  // The first moves, a sample of those while it is sealed, and the last ones around the rename.
  std::set<int> stops = {1, 2, 3};
  for (int at = 4; at < moves - 4; at += std::max(1, moves / 8)) stops.insert(at);
  for (int at = std::max(1, moves - 4); at <= moves; ++at) stops.insert(at);
  int stopped = 0, finished = 0;
  for (int stopAt : stops) {
    SCOPED_TRACE(stopAt);
    std::filesystem::remove(container);
    std::filesystem::copy_file(pristine, container);
    StoppingWindow window(stopAt);
    const bool changed = changeContainerPassword(window, container, kOld, kNew);
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(fixture.data))
      names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pristine.lcw", "报表.lcw"}));
    if (changed) {
      ++finished;
      EXPECT_TRUE(opensWith(container, kNew));
      EXPECT_FALSE(opensWith(container, kOld));
    } else {
      ++stopped;
      ASSERT_EQ(window.messages.shown.size(), 1u);
      EXPECT_EQ(window.messages.shown[0].text, texts::passwordChangeStopped(container));
      EXPECT_EQ(bytesOf(container), sealed);
    }
  }
  // Every move of the bar but the last ones (the rename, the end) is a point where it stops.
  EXPECT_GE(stopped, static_cast<int>(stops.size()) - 3);
  EXPECT_GE(finished, 1);
}

}  // namespace
}  // namespace qelvarin::test
