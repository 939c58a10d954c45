/*
 * Runs the file system helpers against a real temporary directory and judges them by their return
 * value, errno and what is left on disk. The thread through the tests is that a refused or failed
 * call leaves whatever already stood at a name as it was, links included. Failures that a disk
 * seldom gives are injected with a fault plan, which stays in force until it is reset, so the
 * fixture clears it after each of its tests. Files to be threatened are planted with standard
 * library or POSIX calls, outside the helpers being tested.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

using test::TempDir;

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A failed read is reported here without stopping the test; the caller's comparison then still
// runs on whatever bytes came back.
std::string get(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(fs::readWholeFile(path, bytes)) << path;
  return bytes;
}

// Lists one level only, as a set because directory order is not fixed. Comparing the whole set
// also catches stray files that a test did not think to look for.
std::set<std::string> names(const std::string& dir) {
  std::set<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    result.insert(entry.path().filename().string());
  }
  return result;
}

class FileSystemTest : public testing::Test {
 protected:
  // Runs even when an ASSERT has left the test early, so a fault plan cannot leak into the next
  // test.
  void TearDown() override { fs::resetFaultsForTesting(); }
  TempDir dir;
};

TEST_F(FileSystemTest, RenameNeverReplacesAnExistingTarget) {
  put(dir / "a", "A");
  put(dir / "b", "B");
  ASSERT_TRUE(std::filesystem::create_directory(dir / "d"));
  // A plain POSIX rename would silently replace the file b, and would refuse the directory d with
  // a different error; both must give EEXIST here.
  for (const char* target : {"b", "d"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(fs::renameNoReplace(dir / "a", dir / target));
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(get(dir / "a"), "A");
  EXPECT_EQ(get(dir / "b"), "B");
  EXPECT_TRUE(fs::renameNoReplace(dir / "a", dir / "c"));
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"b", "c", "d"}));
  // Directories move too.
  EXPECT_TRUE(fs::renameNoReplace(dir / "d", dir / "e"));
  EXPECT_TRUE(fs::isDirectory(dir / "e"));
}

TEST_F(FileSystemTest, LinkNeverReplacesAnExistingTarget) {
  put(dir / "a", "A");
  put(dir / "b", "B");
  ASSERT_TRUE(std::filesystem::create_directory(dir / "d"));
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  // The dangling link is the case that a check following links would miss: its target does not
  // exist, yet the name is taken.
  for (const char* target : {"b", "d", "dangling"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(fs::linkNoReplace(dir / "a", dir / target));
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(get(dir / "b"), "B");
  // Had the link been followed, the file would have turned up under this name.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // Placed, the file has only its new name.
  EXPECT_TRUE(fs::linkNoReplace(dir / "a", dir / "c"));
  EXPECT_EQ(get(dir / "c"), "A");
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"b", "c", "d", "dangling"}));
}

TEST_F(FileSystemTest, RemoveTreeStaysInsideAndNeverFollowsLinks) {
  const std::string outside = dir / "outside";
  std::filesystem::create_directories(outside + "/keep");
  put(outside + "/keep/file", "precious");
  const std::string tree = dir / "tree";
  std::filesystem::create_directories(tree + "/a/b/c");
  put(tree + "/a/b/c/f", "x");
  put(tree + "/top", "y");
  // The links sit at two depths, so both the top level and the recursion are tested. Following
  // this one would delete the contents of outside.
  std::filesystem::create_directory_symlink(outside, tree + "/a/link-to-dir");
  std::filesystem::create_symlink(outside + "/keep/file", tree + "/link-to-file");
  std::filesystem::create_symlink(dir / "nowhere", tree + "/dangling");

  EXPECT_TRUE(fs::removeTree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(get(outside + "/keep/file"), "precious");

  // A link given as the tree itself: only the link goes.
  std::filesystem::create_directory_symlink(outside, dir / "link");
  EXPECT_TRUE(fs::removeTree(dir / "link"));
  EXPECT_FALSE(fs::exists(dir / "link"));
  EXPECT_EQ(get(outside + "/keep/file"), "precious");

  // Removing nothing counts as failure, so callers must expect false when the tree is already
  // gone.
  EXPECT_FALSE(fs::removeTree(dir / "missing"));
}

TEST_F(FileSystemTest, ExistenceCountsDanglingLinks) {
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  // The question is whether the name is taken, not whether a link leads anywhere;
  // std::filesystem::exists would say false here. Other tests rely on this to notice leftover
  // links.
  EXPECT_TRUE(fs::exists(dir / "dangling"));
  EXPECT_FALSE(fs::isDirectory(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(fs::isDirectory(dir.path()));
  std::string bytes = "old";
  EXPECT_FALSE(fs::readWholeFile(dir / "nowhere", bytes));
  // A failed read empties the string, so old content cannot be mistaken for the file's.
  EXPECT_TRUE(bytes.empty());
}

TEST(ParentDirectory, OfPaths) {
  // A trailing slash is ignored, so "/data/报表/" gives "/data" and not "/data/报表". A bare name
  // gives ".", and the root is its own parent, so a loop walking upwards must stop there.
  const std::pair<const char*, const char*> cases[] = {
      {"/data/报表", "/data"}, {"/data/报表/", "/data"},
      {"/data", "/"},          {"/", "/"},
      {"报表", "."},           {"a/b", "a"}};
  for (const auto& [path, parent] : cases) EXPECT_EQ(fs::parentDirectory(path), parent) << path;
}

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission and special bits.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Whatever stands at the name, the writer neither truncates nor follows it: only a fresh name is
// ever written.
TEST_F(FileSystemTest, WriterMakesOnlyFreshPrivateFiles) {
  put(dir / "target", "the user's file");
  chmod((dir / "target").c_str(), 0644);
  const std::string target = dir / "target";
  // plant is a plain function pointer, so the lambdas cannot capture anything and get the target
  // as an argument.
  struct Standing {
    const char* name;
    void (*plant)(const std::string& at, const std::string& target);
  };
  const Standing cases[] = {
      {"file", [](const std::string& at, const std::string&) { put(at, "existing content"); }},
      {"link_to_file", [](const std::string& at,
                          const std::string& target) { symlink(target.c_str(), at.c_str()); }},
      {"dangling_link",
       [](const std::string& at, const std::string& target) {
         // An open that followed this link could create the missing "-new" file; its absence is
         // checked after the loop.
         symlink((target + "-new").c_str(), at.c_str());
       }},
      {"directory", [](const std::string& at, const std::string&) { mkdir(at.c_str(), 0755); }},
      {"fifo", [](const std::string& at, const std::string&) { mkfifo(at.c_str(), 0600); }},
  };
  // Inode, mode and size are compared before and after: a changed inode would mean the entry was
  // replaced, a changed size that it was truncated. The fifo has no reader, so a writer that
  // really opened it could block; EEXIST shows that the name alone was enough to refuse.
  for (const Standing& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = dir / c.name;
    c.plant(at, target);
    struct stat before {};
    ASSERT_EQ(lstat(at.c_str(), &before), 0);
    fs::FileWriter writer;
    EXPECT_FALSE(writer.open(at));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(writer.isOpen());
    struct stat after {};
    ASSERT_EQ(lstat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
  }
  EXPECT_EQ(get(target), "the user's file");
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_FALSE(fs::exists(target + "-new"));
  EXPECT_EQ(get(dir / "file"), "existing content");

  // A fresh name is made owner-only whatever the umask allows, and can be given its final mode.
  const mode_t oldMask = umask(0);
  fs::FileWriter writer;
  ASSERT_TRUE(writer.open(dir / "fresh"));
  EXPECT_EQ(modeOf(dir / "fresh"), 0600u);
  ASSERT_TRUE(writer.write("new"));
  ASSERT_TRUE(writer.sync());
  ASSERT_TRUE(writer.setMode(0644));
  ASSERT_TRUE(writer.close());
  umask(oldMask);
  // The first close gave up the file, so a second one has nothing to close and returns false.
  EXPECT_FALSE(writer.close());
  EXPECT_EQ(get(dir / "fresh"), "new");
  EXPECT_EQ(modeOf(dir / "fresh"), 0644u);
  EXPECT_FALSE(writer.open(dir / "file" + "/child"));  // parent is a regular file
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(FileSystemTest, DirectoriesAreMadeFreshAndPrivate) {
  const mode_t oldMask = umask(0);
  EXPECT_TRUE(fs::makeDirectory(dir / "asked 0777", 0777));
  // With the umask at 0 nothing is masked from outside, so it is the function itself that drops
  // the group and other bits: 0777 becomes 0700.
  EXPECT_EQ(modeOf(dir / "asked 0777"), 0700u);
  // An existing directory is an error for makeDirectory, while makeDirectories below accepts one.
  EXPECT_FALSE(fs::makeDirectory(dir / "asked 0777"));
  EXPECT_EQ(errno, EEXIST);

  EXPECT_TRUE(fs::makeDirectories(dir / "a/b/c"));
  for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir / made), 0700u) << made;
  EXPECT_TRUE(fs::makeDirectories(dir / "a/b/c"));  // already there
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  umask(oldMask);

  // Something else standing on the way is never replaced.
  put(dir / "file", "x");
  // A regular file is refused both as the last part of the path and as a parent on the way.
  EXPECT_FALSE(fs::makeDirectories(dir / "file"));
  EXPECT_FALSE(fs::makeDirectories(dir / "file/below"));
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(fs::makeDirectories(dir / "dangling/below"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(get(dir / "file"), "x");
}

// The seam lets exactly N bytes through across all writes, then fails as a full disk does.
TEST_F(FileSystemTest, FaultSeamFailsAfterExactlyNBytes) {
  // The limits lie on and around the ends of the two five-byte writes. With 6, "hello" uses five
  // bytes, "world" gets one through and fails, and the file holds "hellow".
  for (std::int64_t limit : {0, 3, 5, 6, 10, 11}) {
    SCOPED_TRACE(limit);
    // Setting the plan again must also restart the byte count; otherwise the bytes of earlier
    // rounds would eat into this limit.
    fs::setFaultsForTesting({.failWritesAfterBytes = limit});
    // The writer refuses a name that is taken, so the previous round's file has to go first.
    std::filesystem::remove(dir / "f");
    fs::FileWriter writer;
    ASSERT_TRUE(writer.open(dir / "f"));
    bool first = writer.write("hello");
    bool second = first && writer.write("world");
    EXPECT_EQ(first, limit >= 5);
    EXPECT_EQ(second, limit >= 10);
    if (!second) {
      EXPECT_EQ(errno, ENOSPC);
    }
    writer.close();
    // Bytes let through before the failure stay in the file. The cap at 10 is for limit 11, which
    // exceeds all that is written.
    EXPECT_EQ(get(dir / "f"),
              std::string("helloworld").substr(0, std::min<std::int64_t>(limit, 10)));
  }
}

TEST_F(FileSystemTest, FaultSeamFailsFsyncRenameAndRemove) {
  put(dir / "a", "A");
  fs::setFaultsForTesting({.failRename = true, .failFsync = true, .failRemove = true});
  fs::FileWriter writer;
  // None of the three faults touches creation, so opening still works.
  ASSERT_TRUE(writer.open(dir / "w"));
  EXPECT_FALSE(writer.sync());
  EXPECT_FALSE(fs::fsyncPath(dir / "a"));
  EXPECT_FALSE(fs::syncFilesystemOf(dir.path()));
  EXPECT_FALSE(fs::renameNoReplace(dir / "a", dir / "b"));
  EXPECT_FALSE(fs::linkNoReplace(dir / "a", dir / "b"));
  EXPECT_FALSE(fs::removeFile(dir / "a"));
  EXPECT_FALSE(fs::removeTree(dir / "a"));
  // The faults must stop the change itself, not merely report failure after making it.
  EXPECT_TRUE(fs::exists(dir / "a"));
  fs::resetFaultsForTesting();
  // The same calls succeed once the plan is cleared, so the failures above came from the plan and
  // not from the files.
  EXPECT_TRUE(fs::fsyncPath(dir / "a"));
  EXPECT_TRUE(fs::fsyncPath(dir.path()));
  EXPECT_TRUE(fs::removeFile(dir / "a"));
}

TEST_F(FileSystemTest, AtomicWriteKeepsTheOldContentOnEveryFailure) {
  put(dir / "picture", "old picture");
  // Each plan breaks the write at another stage: before the first byte, after the four bytes "new
  // ", at the rename, and at a sync.
  const fs::FaultPlan failures[] = {{.failWritesAfterBytes = 0},
                                    {.failWritesAfterBytes = 4},
                                    {.failRename = true},
                                    {.failFsync = true}};
  for (const fs::FaultPlan& plan : failures) {
    fs::setFaultsForTesting(plan);
    EXPECT_FALSE(fs::writeWholeFileAtomically(dir / "picture", "new picture"));
    fs::resetFaultsForTesting();
    EXPECT_EQ(get(dir / "picture"), "old picture");
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"picture"});  // no temporary left
  }
  EXPECT_TRUE(fs::writeWholeFileAtomically(dir / "picture", "new picture"));
  EXPECT_EQ(get(dir / "picture"), "new picture");
  // The mode belongs to the new file and is not taken from the one replaced; with no mode given it
  // is 0600.
  EXPECT_EQ(modeOf(dir / "picture"), 0600u);
  // Empty content is valid and still makes a file, here with the mode asked for.
  EXPECT_TRUE(fs::writeWholeFileAtomically(dir / "fresh", "", 0644));
  EXPECT_EQ(modeOf(dir / "fresh"), 0644u);
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"fresh", "picture"}));
  // picture is a regular file, so nothing can be created beneath it.
  EXPECT_FALSE(fs::writeWholeFileAtomically(dir / "picture" + "/x", "y"));

  // A link standing at the name is replaced, never written through.
  put(dir / "elsewhere", "not ours");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "linked");
  EXPECT_TRUE(fs::writeWholeFileAtomically(dir / "linked", "ours"));
  EXPECT_EQ(get(dir / "elsewhere"), "not ours");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "linked"));
  EXPECT_EQ(get(dir / "linked"), "ours");
}

}  // namespace
}  // namespace qelvarin
