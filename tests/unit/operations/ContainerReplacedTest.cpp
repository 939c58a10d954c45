// An unlock removes only the container it unsealed. A sync client that delivers a newer container
// of the same folder (written beside it, renamed over its name) or a program that writes into it
// while the unlock runs keeps what it put there, at any moment, and the message says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "OperationFixture.h"
#include "operations/OperationTexts.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

enum class Op { Chosen, Listed };

struct Moment {
  const char* name;
  const char* action;   // the change is made at the occurrence-th step of this action
  int occurrence;       // beside the container (each change passes a step before and one after it)
  bool containerAside;  // the unsealed container no longer stands at its name by then
};

const Moment kMoments[] = {
    {"unsealing", "create", 1, false},
    {"unpacking", "rmdir", 1, false},  // the files have their names: the staging goes
    {"placing_the_folder", "rename", 1, false},
    {"taking_the_container_aside", "rename", 3, false},
    {"after_it_was_taken_aside", "rename", 4, true},
    {"removing_it", "unlink", 1, true},
};

struct Replacement {
  const char* name;
  bool renamedOver;  // a new file renamed over the name; otherwise bytes appended to the file there
};

const Replacement kReplacements[] = {{"newer_container_renamed_over", true},
                                     {"bytes_written_into_it", false}};

using Case = std::tuple<Moment, Replacement, Op>;

// Bytes written into the container while it is being read make it fail its check instead
// (the tampering tests cover that).
std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const auto& moment : kMoments) {
    for (const auto& replacement : kReplacements) {
      if (std::string_view(moment.name) == "unsealing" && !replacement.renamedOver) continue;
      for (Op op : {Op::Chosen, Op::Listed}) cases.emplace_back(moment, replacement, op);
    }
  }
  return cases;
}

class ContainerReplaced : public ::testing::TestWithParam<Case>, public test::OperationFixture {
 protected:
  ~ContainerReplaced() override { fs::resetStepsForTesting(); }
};

TEST_P(ContainerReplaced, WhatStandsAtItsNameStays) {
  const auto& [moment, replacement, op] = GetParam();
  const std::string folder = data + "/报表";
  const std::string container = folder + ".lcw";
  test::makeSampleTree(folder);
  const auto original = test::snapshotTree(folder);
  lock(folder);
  ASSERT_TRUE(stdfs::exists(container));
  clearWindow();
  std::string sealed;
  ASSERT_TRUE(fs::readWholeFile(container, sealed));
  const std::string newer = test::randomBytes(3000, 11);
  std::string expected;
  bool made = false;
  bool appended = false;
  fs::setStepHookForTesting(
      [&, seen = 0](std::int64_t, std::string_view action, const std::string& path) mutable {
        if (made || action != moment.action || path.rfind(data, 0) != 0 ||
            ++seen != moment.occurrence) {
          return;
        }
        made = true;
        if (replacement.renamedOver) {
          test::writeFile(data + "/.sync-tmp", newer);
          ASSERT_EQ(::rename((data + "/.sync-tmp").c_str(), container.c_str()), 0);
          expected = newer;
          return;
        }
        // Into the unsealed file, wherever it stands now.
        std::string target = container;
        for (const auto& item : stdfs::directory_iterator(data)) {
          if (item.path().filename().string().rfind(".qelvarin-removing-", 0) == 0) {
            target = item.path().string();
          }
        }
        expected = sealed + "more";
        // While the unlock holds the file to remove it, an open for writing has to wait (this
        // writer, on the unlock's own thread, cannot): it writes once the unlock is done.
        int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
        if (fd < 0 && errno == EWOULDBLOCK) return;
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "more", 4), 4);
        ::close(fd);
        appended = true;
      });
  if (op == Op::Chosen) {
    unlockChosen(container);
  } else {
    unlockListed(1);
  }
  fs::resetStepsForTesting();
  ASSERT_TRUE(made);
  if (!replacement.renamedOver && !appended) {
    std::ofstream(container, std::ios::binary | std::ios::app) << "more";
  }

  EXPECT_EQ(test::snapshotTree(folder), original);
  std::string there;
  ASSERT_TRUE(fs::readWholeFile(container, there));
  EXPECT_TRUE(there == expected) << "what was put at the container's name is kept";
  // A newer file that came only once the unsealed one was out of the way replaced nothing of
  // the unlock's: it simply stands there afterwards.
  const bool named = !(replacement.renamedOver && moment.containerAside);
  const auto texts = window.messages.texts();
  const std::string notice = texts::containerReplacedDuringUnlock(folder, container, "");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), notice), named ? 1 : 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), texts::unlockSucceeded(container)), 1);
  EXPECT_EQ(listed(), named ? std::vector<std::string>{folder} : std::vector<std::string>{});
  for (const auto& item : stdfs::directory_iterator(data)) {
    EXPECT_NE(item.path().filename().string().rfind(".qelvarin-", 0), 0u) << item.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, ContainerReplaced, ::testing::ValuesIn(allCases()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name +
                                  (std::get<2>(info.param) == Op::Chosen ? "_chosen" : "_listed");
                         });

}  // namespace
}  // namespace qelvarin
