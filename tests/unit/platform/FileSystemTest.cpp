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

std::string get(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(fs::readWholeFile(path, bytes)) << path;
  return bytes;
}

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    result.insert(entry.path().filename().string());
  }
  return result;
}

class FileSystemTest : public testing::Test {
 protected:
  void TearDown() override { fs::resetFaultsForTesting(); }
  TempDir dir;
};

TEST_F(FileSystemTest, RenameNeverReplacesAnExistingTarget) {
  put(dir / "a", "A");
  put(dir / "b", "B");
  ASSERT_TRUE(std::filesystem::create_directory(dir / "d"));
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

TEST_F(FileSystemTest, RemoveTreeStaysInsideAndNeverFollowsLinks) {
  const std::string outside = dir / "outside";
  std::filesystem::create_directories(outside + "/keep");
  put(outside + "/keep/file", "precious");
  const std::string tree = dir / "tree";
  std::filesystem::create_directories(tree + "/a/b/c");
  put(tree + "/a/b/c/f", "x");
  put(tree + "/top", "y");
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

  EXPECT_FALSE(fs::removeTree(dir / "missing"));
}

TEST_F(FileSystemTest, ExistenceCountsDanglingLinks) {
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(fs::exists(dir / "dangling"));
  EXPECT_FALSE(fs::isDirectory(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(fs::isDirectory(dir.path()));
  std::string bytes = "old";
  EXPECT_FALSE(fs::readWholeFile(dir / "nowhere", bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(ParentDirectory, OfPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/报表", "/data"}, {"/data/报表/", "/data"},
      {"/data", "/"},          {"/", "/"},
      {"报表", "."},           {"a/b", "a"}};
  for (const auto& [path, parent] : cases) EXPECT_EQ(fs::parentDirectory(path), parent) << path;
}

TEST_F(FileSystemTest, WriterOpensExclusivelyOrTruncates) {
  put(dir / "f", "existing content");
  fs::FileWriter writer;
  EXPECT_FALSE(writer.open(dir / "f", true));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(get(dir / "f"), "existing content");
  ASSERT_TRUE(writer.open(dir / "f", false));
  ASSERT_TRUE(writer.write("new"));
  ASSERT_TRUE(writer.sync());
  ASSERT_TRUE(writer.close());
  EXPECT_FALSE(writer.close());
  EXPECT_EQ(get(dir / "f"), "new");
  EXPECT_FALSE(writer.open(dir / "f" + "/child", false));  // parent is a regular file
  EXPECT_EQ(errno, ENOTDIR);
}

// The seam lets exactly N bytes through across all writes, then fails as a full disk does.
TEST_F(FileSystemTest, FaultSeamFailsAfterExactlyNBytes) {
  for (std::int64_t limit : {0, 3, 5, 6, 10, 11}) {
    SCOPED_TRACE(limit);
    fs::setFaultsForTesting({.failWritesAfterBytes = limit});
    fs::FileWriter writer;
    ASSERT_TRUE(writer.open(dir / "f", false));
    bool first = writer.write("hello");
    bool second = first && writer.write("world");
    EXPECT_EQ(first, limit >= 5);
    EXPECT_EQ(second, limit >= 10);
    if (!second) {
      EXPECT_EQ(errno, ENOSPC);
    }
    writer.close();
    EXPECT_EQ(get(dir / "f"),
              std::string("helloworld").substr(0, std::min<std::int64_t>(limit, 10)));
  }
}

TEST_F(FileSystemTest, FaultSeamFailsFsyncRenameAndRemove) {
  put(dir / "a", "A");
  fs::setFaultsForTesting({.failRename = true, .failFsync = true, .failRemove = true});
  fs::FileWriter writer;
  ASSERT_TRUE(writer.open(dir / "w", false));
  EXPECT_FALSE(writer.sync());
  EXPECT_FALSE(fs::fsyncPath(dir / "a"));
  EXPECT_FALSE(fs::syncFilesystemOf(dir.path()));
  EXPECT_FALSE(fs::renameNoReplace(dir / "a", dir / "b"));
  EXPECT_FALSE(fs::removeFile(dir / "a"));
  EXPECT_FALSE(fs::removeTree(dir / "a"));
  EXPECT_TRUE(fs::exists(dir / "a"));
  fs::resetFaultsForTesting();
  EXPECT_TRUE(fs::fsyncPath(dir / "a"));
  EXPECT_TRUE(fs::fsyncPath(dir.path()));
  EXPECT_TRUE(fs::removeFile(dir / "a"));
}

TEST_F(FileSystemTest, AtomicWriteKeepsTheOldContentOnEveryFailure) {
  put(dir / "picture", "old picture");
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
  EXPECT_TRUE(fs::writeWholeFileAtomically(dir / "fresh", ""));
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"fresh", "picture"}));
  EXPECT_FALSE(fs::writeWholeFileAtomically(dir / "picture" + "/x", "y"));
}

}  // namespace
}  // namespace qelvarin
