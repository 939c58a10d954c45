// A password change stopped at any moment before its rename leaves the old container exactly as
// it was and nothing beside it; one stopped later finishes. Either way one container stands, and
// it opens with one password.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "container/ContainerFile.h"
#include "operations/ChangePassword.h"
#include "operations/OperationTexts.h"
#include "support/FolderTree.h"
#include "support/RecordingMessages.h"
#include "unit/operations/OperationFixture.h"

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

// The sample folder locked with the old password; its container.
std::string lockedSample(OperationFixture& fixture) {
  const std::string folder = fixture.data + "/报表";
  makeSampleTree(folder);
  fixture.lock(folder, kOld);
  return folder + ".lcw";
}

TEST(ChangePassword, AStopBeforeTheRenameLeavesTheOldContainerAndNothingElse) {
  OperationFixture fixture;
  const std::string container = lockedSample(fixture);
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

// A container that another program replaces at the last moments of a change stays as it put it
// there; the old one and the new one stay too, and the message says where the new one is.
TEST(ChangePassword, AContainerReplacedMeanwhileStaysAndSoDoTheOldAndTheNewOne) {
  struct Moment {
    const char* name;
    int rename;  // the change comes at this step of a rename beside the container
  };
  for (const Moment moment :
       {Moment{"before the old one is taken aside", 1}, Moment{"once the old one is aside", 2},
        Moment{"before the new one takes the name", 3}}) {
    SCOPED_TRACE(moment.name);
    OperationFixture fixture;
    const std::string container = lockedSample(fixture);
    const std::string sealed = bytesOf(container);
    const std::string newer = randomBytes(2000, 5);
    int renames = 0;
    fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
      if (action != "rename" || path.rfind(container, 0) != 0 || ++renames != moment.rename) return;
      writeFile(fixture.data + "/.sync-tmp", newer);
      std::filesystem::rename(fixture.data + "/.sync-tmp", container);
    });
    StoppingWindow window(0);
    EXPECT_FALSE(changeContainerPassword(window, container, kOld, kNew));
    fs::resetStepsForTesting();
    const std::string resealed = container + "新";
    EXPECT_EQ(window.messages.texts(),
              std::vector<std::string>{texts::containerReplacedDuringChange(container, resealed)});
    EXPECT_TRUE(bytesOf(container) == newer);
    EXPECT_TRUE(opensWith(resealed, kNew));
    // The old one is under its own name again, or beside it when that name was taken.
    bool oldKept = false;
    for (const auto& item : std::filesystem::directory_iterator(fixture.data)) {
      if (item.is_regular_file() && bytesOf(item.path().string()) == sealed) oldKept = true;
      EXPECT_NE(item.path().filename().string().rfind(".qelvarin-", 0), 0u) << item.path();
    }
    EXPECT_EQ(oldKept, moment.rename > 1);
  }
}

}  // namespace
}  // namespace qelvarin::test
