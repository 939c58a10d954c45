// Names at the limits: a folder whose container name just fits locks and unlocks with working
// names cut to fit, one whose container name cannot fit is refused, and a path longer than a ZIP
// name can hold is refused before anything is made.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "OperationFixture.h"
#include "archive/FreshName.h"
#include "operations/ChangePassword.h"
#include "operations/ContainerInspection.h"
#include "operations/OperationTexts.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::size_t lastComponentBytes(const std::string& path) {
  return path.size() - path.rfind('/') - 1;
}

TEST(FittingName, CutsTheLastComponentAtACharacterToLeaveRoomForTheSuffix) {
  struct Case {
    std::string name, suffix;
    std::size_t reserve;
    std::string expected;
  };
  const std::string a250(250, 'a');
  const std::string han = repeated("报", 84);  // 252 bytes
  const std::vector<Case> cases = {
      {"/d/short", "压密", 0, "/d/short压密"},
      {"/d/" + std::string(249, 'a'), "压密", 0, "/d/" + std::string(249, 'a') + "压密"},
      {"/d/" + a250, "压密", 0, "/d/" + std::string(246, 'a') + "…压密"},
      {"/d/" + std::string(255, 'a'), "8", 5, "/d/" + std::string(246, 'a') + "…8"},
      {"/d/" + std::string(250, 'a'), "8", 5, "/d/" + std::string(246, 'a') + "…8"},
      {"/d/" + std::string(249, 'a'), "8", 5, "/d/" + std::string(249, 'a') + "8"},
      {"/d/" + std::string(248, 'a'), "8", 5, "/d/" + std::string(248, 'a') + "8"},
      // Never half a character: 246 bytes would end inside the 83rd "报".
      {"/d/" + han, "压密", 0, "/d/" + repeated("报", 82) + "…压密"},
      {"relative" + a250, "新", 5, "relative" + std::string(236, 'a') + "…新"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string fitted = fittingName(c.name, c.suffix, c.reserve);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(lastComponentBytes(fitted) + c.reserve, kMostNameBytes);
  }
}

// A folder name of each length around the limit, in ASCII and in three-byte characters.
class LongFolderName : public ::testing::TestWithParam<std::size_t> {};

std::string folderNameOf(std::size_t bytes, bool chinese) {
  if (!chinese) return std::string(bytes, 'n');
  return repeated("报", bytes / 3) + std::string(bytes % 3, 'x');
}

TEST_P(LongFolderName, LocksUnlocksAndChangesPasswordWhenTheContainerNameFits) {
  const std::size_t bytes = GetParam();
  for (bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "chinese" : "ascii");
    test::OperationFixture f;
    const std::string folder = f.data + "/" + folderNameOf(bytes, chinese);
    stdfs::create_directories(folder + "/子");
    test::writeFile(folder + "/子/a.txt", "a");
    test::writeFile(folder + "/big", test::randomBytes(3 << 20, 7));
    const auto original = test::snapshotTree(folder);
    f.lock(folder);
    if (bytes + 4 > kMostNameBytes) {
      // Refused before anything was made, and the message says why.
      EXPECT_EQ(f.window.messages.texts(),
                std::vector<std::string>{texts::containerNameTooLong(folder)});
      EXPECT_EQ(test::snapshotTree(folder), original);
      EXPECT_EQ(std::distance(stdfs::directory_iterator(f.data), {}), 1);
      continue;
    }
    ASSERT_EQ(f.window.messages.texts().front(), texts::lockSucceeded(folder));
    EXPECT_EQ(std::distance(stdfs::directory_iterator(f.data), {}), 1);

    // A leftover of the cut working name refuses the next lock.
    const std::string sealing = fittingName(folder, "压密");
    f.unlockChosen(folder + ".lcw");
    ASSERT_EQ(test::snapshotTree(folder), original);
    test::writeFile(sealing, "left over");
    f.clearWindow();
    f.lock(folder);
    EXPECT_EQ(f.window.messages.texts(), std::vector<std::string>{texts::leftoverExists(sealing)});
    stdfs::remove(sealing);
    f.clearWindow();
    f.lock(folder);
    ASSERT_EQ(f.window.messages.texts().front(), texts::lockSucceeded(folder));

    // The password change's working name fits too.
    ASSERT_TRUE(changeContainerPassword(f.window, folder + ".lcw", "密码 pw", "新密码"));

    // An unlock beside a leftover working directory works in the next fresh name.
    const std::string working = fittingName(folder + ".lcw", "8", kFreshSuffixBytes);
    stdfs::create_directory(working);
    f.clearWindow();
    f.unlockChosen(folder + ".lcw", "新密码");
    ASSERT_EQ(f.window.messages.texts().front(), texts::unlockSucceeded(folder + ".lcw"));
    EXPECT_EQ(test::snapshotTree(folder), original);
    EXPECT_TRUE(stdfs::is_directory(working));
    EXPECT_FALSE(stdfs::exists(working + "-2"));
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, LongFolderName, ::testing::Values(247, 249, 250, 251, 252, 255));

// A chain of directories `depth` deep, each named by `width` bytes, with a file at the bottom;
// made and removed through descriptors, as its paths are longer than a path may be.
class DeepTree {
 public:
  DeepTree(const std::string& root, int depth, std::size_t width) : root_(root) {
    stdfs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < depth; ++level) {
      const std::string name = std::to_string(level % 10) + std::string(width - 1, 'd');
      EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_EQ(::write(file, "deep", 4), 4);
    ::close(file);
    ::close(fd);
  }
  ~DeepTree() {
    const int parent = ::open(stdfs::path(root_).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    removeAt(parent, stdfs::path(root_).filename().string());
    ::close(parent);
  }
  // Whether the file at the bottom is still there, with its bytes.
  bool bottomIntact() const {
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::string name; fd >= 0 && !(name = onlyDirectory(fd)).empty();) {
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    const int file = fd >= 0 ? ::openat(fd, "bottom.txt", O_RDONLY) : -1;
    char bytes[8] = {};
    const bool intact =
        file >= 0 && ::read(file, bytes, sizeof bytes) == 4 && std::string(bytes) == "deep";
    if (file >= 0) ::close(file);
    if (fd >= 0) ::close(fd);
    return intact;
  }

 private:
  static std::vector<std::string> names(int fd) {
    std::vector<std::string> found;
    DIR* listing = ::fdopendir(::dup(fd));
    while (dirent* item = ::readdir(listing)) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    ::closedir(listing);
    return found;
  }
  static std::string onlyDirectory(int fd) {
    for (const auto& name : names(fd)) {
      struct stat status {};
      if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(status.st_mode)) {
        return name;
      }
    }
    return {};
  }
  static void removeAt(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
      ::unlinkat(parent, name.c_str(), 0);
      return;
    }
    for (const auto& inner : names(fd)) removeAt(fd, inner);
    ::close(fd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }

  std::string root_;
};

TEST(DeepPaths, APathLongerThanAnUnlockCanMakeIsRefusedBeforeAnythingIsMade) {
  // Directories of 255 bytes: the 17th is the first whose path passes the 4,095 bytes a path may
  // have, 16 deep only the file at the bottom does. From 256 deep a name no longer fits in a ZIP
  // either; deeper trees overran libarchive's central directory before.
  struct Row {
    int depth;
    std::string first;  // the entry named, by its ending
    std::size_t bytes;
  };
  for (const Row& row : {Row{16, "/bottom.txt", 16 * 256 + 10}, Row{17, "d", 17 * 256 - 1},
                         Row{256, "d", 17 * 256 - 1}, Row{300, "d", 17 * 256 - 1}}) {
    SCOPED_TRACE(row.depth);
    test::OperationFixture f;
    const std::string folder = f.data + "/深";
    DeepTree tree(folder, row.depth, 255);
    f.lock(folder);
    const auto shown = f.window.messages.texts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(
        shown.front().rfind("不能加密文件夹“" + folder + "”：其中的“0" + std::string(119, 'd'), 0),
        0u)
        << shown.front().substr(0, 400);
    EXPECT_NE(shown.front().find(row.first + "”的路径长 " + std::to_string(row.bytes) +
                                 " 字节，超过了解密时能创建的 4095 字节"),
              std::string::npos)
        << shown.front().substr(0, 400);
    EXPECT_LT(shown.front().size(), 1000u);
    EXPECT_TRUE(tree.bottomIntact());
    EXPECT_EQ(std::distance(stdfs::directory_iterator(f.data), {}), 1);
    EXPECT_TRUE(f.listed().empty());
  }
}

// The deepest tree an unlock can make is locked, reads back with every entry and the deepest name
// exactly as long as it is, and comes back whole.
TEST(DeepPaths, TheDeepestTreeAnUnlockCanMakeComesBackWhole) {
  test::OperationFixture f;
  const std::string folder = f.data + "/深";
  DeepTree tree(folder, 15, 255);
  f.lock(folder);
  ASSERT_EQ(f.window.messages.texts().front(), texts::lockSucceeded(folder));
  f.clearWindow();
  std::size_t longest = 0, entries = 0;
  ContainerSummary summary;
  ASSERT_TRUE(inspectContainer(
      f.window, folder + ".lcw", "密码 pw",
      [&](const CentralEntry& entry) {
        longest = std::max(longest, entry.name.size());
        ++entries;
      },
      summary))
      << testing::PrintToString(f.window.messages.texts());
  EXPECT_EQ(entries, 16u);
  EXPECT_EQ(longest, 256u * 15 + 10);  // "…/bottom.txt": 3,850 bytes
  f.clearWindow();
  f.unlockChosen(folder + ".lcw");
  ASSERT_EQ(f.window.messages.texts().front(), texts::unlockSucceeded(folder + ".lcw"));
  EXPECT_TRUE(tree.bottomIntact());
}

}  // namespace
}  // namespace qelvarin
