/*
 * Runs fs::PrivateDirectory against a real temporary directory: making it, emptying it and moving
 * it to another name, also while the names on disk change in the middle of a call. The fixture
 * installs a step hook that makes such a change at a chosen mkdir or rename step, so each
 * interleaving is repeatable without sleeps or a second thread. The tests then compare the
 * returned status with what is on disk. The hook outlives the object under test, so the looping
 * tests clear it in each round and the fixture clears it at the end.
 */
#include "platform/PrivateDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

class PrivateDirectoryTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a leftover hook cannot fire in a later test,
  // when the locals it captured by reference are gone.
  ~PrivateDirectoryTest() override {
    fs::resetStepsForTesting();
    fs::resetFaultsForTesting();
  }
  // Runs change at the occurrence-th step of action (each change passes two: before and after).
  void atStep(const std::string& action, int occurrence, std::function<void()> change) {
    fs::setStepHookForTesting(
        [=, seen = 0](std::int64_t, std::string_view stepAction, const std::string&) mutable {
          // seen lives in the closure and starts at 0 with each atStep call; only matching actions
          // raise it. With occurrence 2 the first match makes it 1 and does nothing, the second
          // runs change, and a third makes it 3 and does nothing.
          if (stepAction == action && ++seen == occurrence) change();
        });
  }
  bool isEmpty(const std::string& path) { return stdfs::is_empty(path); }

  // Stays first: members are initialised in declaration order, and the paths below are built from
  // it.
  test::TempDir dir;
  const std::string work = dir / "报表.lcw8";
  const std::string aside = dir / "aside";
  const std::string outside = dir / "outside";
};

TEST_F(PrivateDirectoryTest, IsMadeOwnerOnlyAndWrittenThroughItsDescriptor) {
  fs::PrivateDirectory made;
  ASSERT_EQ(made.make(work), fs::PrivateDirectory::Made::Ok);
  struct stat status {};
  ASSERT_EQ(lstat(work.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The mask keeps the setuid, setgid and sticky bits too, so any of them would fail the
  // comparison.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  const int file = openat(made.descriptor(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  close(file);
  EXPECT_TRUE(stdfs::exists(work + "/f"));
  EXPECT_EQ(made.whereNow(), work);
  // Something under the name already: nothing is made, nothing there is touched.
  fs::PrivateDirectory again;
  EXPECT_EQ(again.make(work), fs::PrivateDirectory::Made::Failed);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(stdfs::exists(work + "/f"));
}

// Another user who can write into the parent swaps the fresh directory for one of their own right
// after the mkdir: it is never used, and whatever they put there stays empty.
TEST_F(PrivateDirectoryTest, ADirectorySwappedRightAfterItWasMadeIsRefused) {
  const struct {
    const char* name;
    std::function<void(const std::string& work, const std::string& outside)> swapIn;
  } cases[] = {
      {"a directory open to everyone",
       [](const std::string& w, const std::string&) {
         mkdir(w.c_str(), 0777);
         // mkdir's mode is cut down by the umask and chmod's is not, so this is what makes the
         // directory really open to everyone.
         chmod(w.c_str(), 0777);
       }},
      {"a private directory that only looks the same",
       [](const std::string& w, const std::string&) { mkdir(w.c_str(), 0700); }},
      {"a link to a directory elsewhere",
       [](const std::string& w, const std::string& o) { symlink(o.c_str(), w.c_str()); }},
      {"a file", [](const std::string& w, const std::string&) { std::ofstream(w) << ""; }},
      {"nothing", [](const std::string&, const std::string&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After the link case work is a symlink to outside; remove_all deletes the link itself and
    // does not follow it.
    stdfs::remove_all(work);
    stdfs::remove_all(aside);
    stdfs::remove_all(outside);
    stdfs::create_directories(outside);
    // Occurrence 2 is the step after the mkdir, when the fresh directory exists and can be renamed
    // away; at step 1 the rename would find nothing.
    atStep("mkdir", 2, [&] {
      ASSERT_EQ(rename(work.c_str(), aside.c_str()), 0);
      c.swapIn(work, outside);
    });
    fs::PrivateDirectory made;
    EXPECT_EQ(made.make(work), fs::PrivateDirectory::Made::NotOurs);
    fs::resetStepsForTesting();
    EXPECT_FALSE(made.isOpen());
    EXPECT_TRUE(isEmpty(outside));
    EXPECT_TRUE(isEmpty(aside));
    // symlink_status does not follow links, so only the two cases that put a real directory there
    // are checked; is_empty would throw on a missing name.
    if (stdfs::is_directory(stdfs::symlink_status(work))) {
      EXPECT_TRUE(isEmpty(work));
    }
  }
}

TEST_F(PrivateDirectoryTest, RemovingTakesOnlyWhatIsInsideAndItsOwnName) {
  stdfs::create_directories(outside);
  std::ofstream(outside + "/keep") << "keep";
  fs::PrivateDirectory made;
  ASSERT_EQ(made.make(work), fs::PrivateDirectory::Made::Ok);
  stdfs::create_directories(work + "/a/b");
  std::ofstream(work + "/a/b/f") << "f";
  // Removal has to unlink this without going through it, which the surviving keep file shows at
  // the end.
  symlink(outside.c_str(), (work + "/link").c_str());
  // Its name now leads to someone else's directory: only its own content goes.
  ASSERT_EQ(rename(work.c_str(), aside.c_str()), 0);
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  EXPECT_FALSE(made.remove());
  EXPECT_TRUE(stdfs::is_directory(work));
  EXPECT_TRUE(isEmpty(aside));
  EXPECT_TRUE(stdfs::exists(outside + "/keep"));

  fs::PrivateDirectory second;
  ASSERT_EQ(second.make(dir / "second"), fs::PrivateDirectory::Made::Ok);
  std::ofstream(dir / "second/f") << "f";
  EXPECT_TRUE(second.remove());
  EXPECT_FALSE(stdfs::exists(dir / "second"));
}

// Only a rename that happened counts, and only one that moved this directory.
TEST_F(PrivateDirectoryTest, MovingNeverReplacesAndTellsWhatHappened) {
  const std::string folder = dir / "报表";
  const struct {
    const char* name;
    std::function<void()> before;  // at the step just before the rename
    fs::PrivateDirectory::Moved moved;
    bool folderIsOurs;
  } cases[] = {
      {"a free name", [] {}, fs::PrivateDirectory::Moved::Ok, true},
      {"a folder took the name", [&] { mkdir(folder.c_str(), 0755); },
       fs::PrivateDirectory::Moved::Failed, false},
      {"a file took the name", [&] { std::ofstream(folder) << "x"; },
       fs::PrivateDirectory::Moved::Failed, false},
      {"a dangling link took the name", [&] { symlink("nowhere", folder.c_str()); },
       fs::PrivateDirectory::Moved::Failed, false},
      {"its own name was swapped",
       [&] {
         // mine travels to aside with the real directory, and work becomes an empty one that must
         // not pass for it.
         rename(work.c_str(), aside.c_str());
         mkdir(work.c_str(), 0755);
       },
       fs::PrivateDirectory::Moved::NotThisDirectory, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : {work, aside, folder}) stdfs::remove_all(name);
    fs::PrivateDirectory made;
    ASSERT_EQ(made.make(work), fs::PrivateDirectory::Made::Ok);
    std::ofstream(work + "/mine") << "mine";
    atStep("rename", 1, c.before);
    EXPECT_EQ(made.moveTo(folder), c.moved);
    if (c.moved == fs::PrivateDirectory::Moved::Failed) {
      // The dangling link gives EEXIST as well: the name itself is taken, though following it
      // finds nothing.
      EXPECT_EQ(errno, EEXIST);
    }
    fs::resetStepsForTesting();
    EXPECT_EQ(stdfs::exists(folder + "/mine"), c.folderIsOurs);
    // The marker exists only in the directory made above, so whereNow() must give folder after Ok,
    // work after Failed and aside after the swap.
    EXPECT_TRUE(stdfs::exists(made.whereNow() + "/mine")) << made.whereNow();
    if (c.moved == fs::PrivateDirectory::Moved::Ok) {
      EXPECT_TRUE(made.syncNames());
    }
  }
}

}  // namespace
}  // namespace qelvarin
