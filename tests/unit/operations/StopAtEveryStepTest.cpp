#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "OperationFixture.h"
#include "operations/OperationTexts.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

// A stop at any step until the result takes its final name leaves everything exactly as it was;
// from that rename on, the operation finishes.
struct Operation {
  const char* name;
  // Makes what the operation starts from in a fresh fixture, and returns the folder.
  std::function<std::string(test::OperationFixture&)> prepare;
  std::function<void(test::OperationFixture&, const std::string& folder)> run;
  // Whether a rename step's path is the one that gives the result its final name.
  std::function<bool(const std::string& path, const std::string& folder)> isFinalRename;
  std::function<std::string(const std::string& folder)> stoppedMessage;
  std::function<std::vector<std::string>(const std::string& folder)> listedWhenStopped;
};

const Operation kOperations[] = {
    {"lock",
     [](test::OperationFixture& f) {
       const std::string folder = f.data + "/报表";
       test::makeSampleTree(folder);
       return folder;
     },
     [](test::OperationFixture& f, const std::string& folder) { f.lock(folder); },
     [](const std::string& path, const std::string& folder) {
       return path.ends_with(folder + ".lcw");
     },
     [](const std::string& folder) { return texts::lockStopped(folder); },
     [](const std::string&) { return std::vector<std::string>{}; }},
    {"unlock",
     [](test::OperationFixture& f) {
       const std::string folder = f.data + "/报表";
       test::makeSampleTree(folder);
       f.lock(folder);
       f.clearWindow();
       return folder;
     },
     [](test::OperationFixture& f, const std::string& folder) { f.unlockChosen(folder + ".lcw"); },
     [](const std::string& path, const std::string& folder) {
       return path.ends_with(" -> " + folder);
     },
     [](const std::string& folder) { return texts::unlockStopped(folder + ".lcw"); },
     [](const std::string& folder) { return std::vector<std::string>{folder}; }},
};

class StopAtEveryStep : public ::testing::TestWithParam<Operation> {};

TEST_P(StopAtEveryStep, LeavesEverythingAsItWasUntilTheFinalRename) {
  const Operation& op = GetParam();
  std::int64_t renameStep = 0;
  {
    test::OperationFixture probe;
    const std::string folder = op.prepare(probe);
    fs::setStepHookForTesting(
        [&](std::int64_t step, std::string_view action, const std::string& path) {
          if (action == "rename" && renameStep == 0 && op.isFinalRename(path, folder)) {
            renameStep = step;
          }
        });
    op.run(probe, folder);
    fs::resetStepsForTesting();
  }
  ASSERT_GT(renameStep, 3);

  int stopped = 0;
  // Past the rename nothing differs from one step to the next: a few of them show that.
  for (std::int64_t at = 1; at <= renameStep + 4; ++at) {
    SCOPED_TRACE("stop at step " + std::to_string(at));
    test::OperationFixture f;
    const std::string folder = op.prepare(f);
    const auto before = test::snapshotTree(f.data);
    bool renamed = false;
    fs::setStepHookForTesting(
        [&](std::int64_t step, std::string_view action, const std::string& path) {
          if (step == at) f.window.stop = true;
          if (action == "rename" && step <= at && op.isFinalRename(path, folder)) renamed = true;
        });
    op.run(f, folder);
    fs::resetStepsForTesting();
    if (!renamed) {
      ++stopped;
      EXPECT_EQ(f.window.messages.texts(), std::vector<std::string>{op.stoppedMessage(folder)});
      EXPECT_EQ(test::snapshotTree(f.data), before);
      EXPECT_EQ(f.listed(), op.listedWhenStopped(folder));
    } else {
      EXPECT_NE(f.window.messages.texts().front(), op.stoppedMessage(folder));
      EXPECT_TRUE(
          std::filesystem::exists(op.name == std::string("lock") ? folder + ".lcw" : folder));
    }
  }
  EXPECT_GT(stopped, 2);
}

INSTANTIATE_TEST_SUITE_P(Table, StopAtEveryStep, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvarin
