// The world moves while an unlock works: another program or user makes something under the
// folder's name, or swaps the working directory, at the worst moment. The container stays whenever
// the restored folder is not known to stand under its name on disk, the message says where the
// restored data is, and nothing is written into what someone else put there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "OperationFixture.h"
#include "operations/OperationTexts.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

enum class Op { Chosen, Listed };

// The change moves the working directory to `aside`, and planted links point at `outside`. Both
// are looked into at the end of the test for stray writes.
struct Paths {
  std::string folder, container, working, aside, outside;
};

// One interference and what the unlock must then say and leave behind. Message and location are
// functions of Paths because the fixture's directory is known only once a test runs.
struct Race {
  const char* name;
  const char* action;  // the change is made at the occurrence-th step of this action
  int occurrence;      // (each change passes two steps: the one before and the one after it)
  std::function<void(const Paths&)> change;
  std::function<std::string(const Paths&)> message;
  std::function<std::string(const Paths&)> restoredAt;  // empty: nothing was unpacked
};

std::ostream& operator<<(std::ostream& out, const Race& race) {
  return out << race.name;
}

const Race kRaces[] = {
    {"a folder is made under the folder's name just before the rename", "rename", 1,
     [](const Paths& p) {
       // The file inside matters: a plain rename replaces an empty directory without an error, but
       // fails on one that holds something.
       stdfs::create_directories(p.folder);
       test::writeFile(p.folder + "/theirs", "theirs");
     },
     [](const Paths& p) { return texts::folderAlreadyThere(p.folder, p.working, p.container); },
     [](const Paths& p) { return p.working; }},
    {"a file is made under the folder's name just before the rename", "rename", 1,
     [](const Paths& p) { test::writeFile(p.folder, "theirs"); },
     [](const Paths& p) { return texts::restoredNotRenamed(p.folder, p.working, p.container); },
     [](const Paths& p) { return p.working; }},
    {"a link to a folder elsewhere takes the folder's name just before the rename", "rename", 1,
     [](const Paths& p) { stdfs::create_directory_symlink(p.outside, p.folder); },
     [](const Paths& p) { return texts::restoredNotRenamed(p.folder, p.working, p.container); },
     [](const Paths& p) { return p.working; }},
    {"the working directory is swapped for another just before the rename", "rename", 1,
     [](const Paths& p) {
       // The name still leads to a directory, only not the one with the restored data. The
       // expected message names `aside`, so the unlock has to find out where its own directory
       // went instead of repeating the path it chose.
       stdfs::rename(p.working, p.aside);
       stdfs::create_directory(p.working);
     },
     [](const Paths& p) { return texts::restoredNotRenamed(p.folder, p.aside, p.container); },
     [](const Paths& p) { return p.aside; }},
    {"the rename happens but the directory holding it cannot be synced", "rename", 2,
     [](const Paths&) {
       // At the second rename step the folder already has its final name. Setting the fault only
       // here lets every earlier fsync work, so the failure falls on what comes after the rename.
       fs::FaultPlan plan;
       plan.failFsync = true;
       fs::setFaultsForTesting(plan);
     },
     [](const Paths& p) { return texts::restoredFolderUnsure(p.folder, p.container); },
     [](const Paths& p) { return p.folder; }},
    {"the working directory is swapped for one open to everyone right after it is made", "mkdir", 2,
     [](const Paths& p) {
       // The second mkdir step comes after the directory exists but before it is filled, so
       // neither the moved directory nor its replacement may receive a file.
       stdfs::rename(p.working, p.aside);
       stdfs::create_directory(p.working);
       stdfs::permissions(p.working, stdfs::perms::all);
     },
     [](const Paths& p) { return texts::workingDirectoryReplaced(p.working); },
     [](const Paths&) { return std::string(); }},
    {"the working directory is swapped for a link right after it is made", "mkdir", 2,
     [](const Paths& p) {
       stdfs::rename(p.working, p.aside);
       // Unpacking by path would follow this link and write into `outside`.
       stdfs::create_directory_symlink(p.outside, p.working);
     },
     [](const Paths& p) { return texts::workingDirectoryReplaced(p.working); },
     [](const Paths&) { return std::string(); }},
};

class UnlockRace : public ::testing::TestWithParam<std::tuple<Race, Op>>,
                   public test::OperationFixture {
 protected:
  // The hook refers to locals of the test body, so it must not outlive the test, even when an
  // exception ends the body early.
  ~UnlockRace() override { fs::resetStepsForTesting(); }
};

TEST_P(UnlockRace, KeepsTheContainerAndSaysWhereTheRestoredFolderIs) {
  // Named references, not a structured binding: a lambda below captures them.
  const auto& race = std::get<0>(GetParam());
  const auto& op = std::get<1>(GetParam());
  // The working name is the container's name with an 8 added; the hook recognises the unlock's
  // steps by it.
  const Paths p{data + "/报表", data + "/报表.lcw", data + "/报表.lcw8", data + "/aside",
                dir / "outside"};
  test::makeSampleTree(p.folder);
  const test::TreeSnapshot original = test::snapshotTree(p.folder);
  lock(p.folder, "pw");
  ASSERT_TRUE(stdfs::exists(p.container));
  clearWindow();
  std::string sealed;
  ASSERT_TRUE(fs::readWholeFile(p.container, sealed));
  stdfs::create_directories(p.outside);

  // `seen` lives in the closure and goes up only when action and path both match. For mkdir with
  // occurrence 2, the first match makes it 1 and nothing happens, the second makes it 2 and the
  // change runs. Testing for equality keeps it from running again at a third match.
  fs::setStepHookForTesting(
      [&, seen = 0](std::int64_t, std::string_view action, const std::string& path) mutable {
        // A prefix match is needed because a rename step's path holds both names, as in "报表.lcw8
        // -> 报表".
        if (action == race.action && path.find(p.working) == 0 && ++seen == race.occurrence) {
          race.change(p);
        }
      });
  if (op == Op::Chosen) {
    unlockChosen(p.container, "pw");
  } else {
    unlockListed(1, "pw");
  }
  fs::resetStepsForTesting();
  fs::resetFaultsForTesting();

  // Comparing the whole list also proves that no second message, such as one of success, was
  // shown.
  EXPECT_EQ(window.messages.texts(), std::vector<std::string>{race.message(p)});
  std::string after;
  EXPECT_TRUE(fs::readWholeFile(p.container, after));
  EXPECT_TRUE(after == sealed) << "the container is kept as it was";
  EXPECT_EQ(listed(), std::vector<std::string>{p.folder});
  EXPECT_TRUE(platform.openedFolders.empty());
  const std::string restoredAt = race.restoredAt(p);
  if (!restoredAt.empty()) {
    // The complete tree must lie where the message sends the user, not just a directory of that
    // name.
    EXPECT_EQ(test::snapshotTree(restoredAt), original) << restoredAt;
  }
  // Nothing was written into what someone else put there.
  EXPECT_TRUE(stdfs::is_empty(p.outside));
  // When the restored data is not expected in `aside`, a directory there is the one the unlock
  // made and lost before unpacking.
  if (restoredAt != p.aside && stdfs::exists(p.aside)) {
    EXPECT_TRUE(stdfs::is_empty(p.aside));
  }
  // is_directory follows links, so after the link swap this looks into `outside` through the
  // working name. After a completed rename the name is gone and the check is passed over.
  if (restoredAt != p.working && stdfs::is_directory(p.working)) {
    EXPECT_TRUE(stdfs::is_empty(p.working));
  }
}

// Seven races by two ways of unlocking give fourteen tests.
INSTANTIATE_TEST_SUITE_P(Unlocks, UnlockRace,
                         ::testing::Combine(::testing::ValuesIn(kRaces),
                                            ::testing::Values(Op::Chosen, Op::Listed)),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "folder's name" becomes "folder_s_name". The cast is needed because
                           // isalnum is undefined for negative char values.
                           std::string name = std::get<0>(info.param).name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name +
                                  (std::get<1>(info.param) == Op::Chosen ? "_chosen" : "_listed");
                         });

}  // namespace
}  // namespace qelvarin
