// Files from outside that are not what they claim to be: FIFOs and devices where the program
// expects a regular file, list rows that name no file, fresh-name searches with no end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "BackupTestSupport.h"
#include "OperationFixture.h"
#include "archive/FreshName.h"
#include "list/ListDatabase.h"
#include "list/ListProcedures.h"
#include "operations/ListReportTeller.h"
#include "platform/ReadableFile.h"
#include "support/BoundedRun.h"

namespace qelvarin {
namespace {

using namespace std::chrono_literals;

enum class Special { Fifo, ZeroDevice };

const char* nameOf(Special kind) {
  return kind == Special::Fifo ? "FIFO" : "character device";
}

// Puts a FIFO or a character device reading like /dev/zero at path. A device node can only be made
// by root; false (with the reason printed) where this process cannot.
bool makeSpecial(Special kind, const std::string& path) {
  int rc = kind == Special::Fifo ? ::mkfifo(path.c_str(), 0600)
                                 : ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5));
  if (rc != 0) std::cerr << "cannot make " << path << ": " << std::strerror(errno) << "\n";
  return rc == 0;
}

// Whether the child saw exactly these message texts; prints what it saw otherwise.
bool sawTexts(const std::vector<std::string>& seen, const std::vector<std::string>& expected) {
  if (seen == expected) return true;
  std::cerr << "messages seen:";
  for (const auto& text : seen) std::cerr << " [" << text << "]";
  std::cerr << "\n";
  return false;
}

TEST(ReadableFile, OnlyRegularFilesOpenAndNothingBlocks) {
  test::TempDir dir;
  test::writeBytes(dir / "plain", "bytes");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "plain", dir / "link");
  const struct {
    std::string path;
    fs::Links links;
    int error;  // 0: opens
  } cases[] = {
      {dir / "plain", fs::Links::Refuse, 0},       {dir / "link", fs::Links::Follow, 0},
      {dir / "link", fs::Links::Refuse, ELOOP},    {dir / "fifo", fs::Links::Follow, EINVAL},
      {"/dev/zero", fs::Links::Follow, EINVAL},    {"/dev/null", fs::Links::Follow, EINVAL},
      {dir / "folder", fs::Links::Follow, EISDIR}, {dir / "missing", fs::Links::Follow, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(test::finishesWithin(10s, [&] {
      int fd = fs::openRegularFile(c.path, c.links);
      if (c.error != 0) return fd < 0 && errno == c.error;
      if (fd < 0) return false;
      // Reads block as usual on the descriptor handed out.
      bool blocking = (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
      char buffer[8];
      bool read = ::read(fd, buffer, sizeof buffer) == 5;
      ::close(fd);
      return blocking && read;
    }));
  }
}

// Each place the program reads a file by a path it is given, with a FIFO or a device there: the
// message of a file that cannot be opened, within a bounded time, and the special file still there.
class SpecialFileTest : public ::testing::TestWithParam<Special> {
 protected:
  void SetUp() override {
    test::writeBytes(home_ + "/.config/Qelvarin/backup-password", test::cheapVerifier("pw"));
  }
  bool place(const std::string& path) {
    if (makeSpecial(GetParam(), path)) return true;
    if (GetParam() == Special::ZeroDevice && ::geteuid() != 0) return false;
    ADD_FAILURE() << "cannot place the " << nameOf(GetParam());
    return false;
  }
  bool stillSpecial(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 &&
           (GetParam() == Special::Fifo ? S_ISFIFO(info.st_mode) : S_ISCHR(info.st_mode));
  }

  test::OperationFixture f;
  std::string home_ = f.home;
  test::ScopedEnv config_{"XDG_CONFIG_HOME", f.home + "/.config"};
};

TEST_P(SpecialFileTest, ChosenContainer) {
  const std::string container = f.data + "/报表.lcw";
  if (!place(container)) GTEST_SKIP() << "making a device node needs root";
  EXPECT_TRUE(test::finishesWithin(20s, [&] {
    f.unlockChosen(container, "pw");
    return sawTexts(f.window.messages.texts(), {"打开指定加密文件失败！"}) &&
           !fs::exists(f.data + "/报表");
  }));
  EXPECT_TRUE(stillSpecial(container));
}

TEST_P(SpecialFileTest, ListedContainer) {
  const std::string folder = f.data + "/报表";
  if (!place(folder + ".lcw")) GTEST_SKIP() << "making a device node needs root";
  ListDatabase db;
  ASSERT_TRUE(db.create(f.programDirectory + "/已加密库"));
  ASSERT_TRUE(db.open(f.programDirectory + "/已加密库"));
  ASSERT_TRUE(db.addEntry(folder));
  db.close();
  EXPECT_TRUE(test::finishesWithin(20s, [&] {
    f.unlockListed(1, "pw");
    return sawTexts(f.window.messages.texts(), {"打开指定加密文件失败！"}) && !fs::exists(folder);
  }));
  EXPECT_TRUE(stillSpecial(folder + ".lcw"));
}

TEST_P(SpecialFileTest, Backup) {
  const std::string backup = f.data + "/报表已加密备份.edb";
  if (!place(backup)) GTEST_SKIP() << "making a device node needs root";
  EXPECT_TRUE(test::finishesWithin(20s, [&] {
    f.window.files.push_back(backup);
    f.window.textAnswers.push_back({true, "pw"});
    openBackup(f.context);
    return sawTexts(f.window.messages.texts(), {"打开备份文件失败！"});
  }));
  EXPECT_TRUE(stillSpecial(backup));
}

// At start-up the grid reads the list, and locking records into it: neither may hang, and the
// special file is never replaced by a new list.
TEST_P(SpecialFileTest, ListDatabase) {
  const std::string list = f.programDirectory + "/已加密库.EDB";
  if (!place(list)) GTEST_SKIP() << "making a device node needs root";
  EXPECT_TRUE(test::finishesWithin(20s, [&] {
    if (ListDatabase::tryReadAllPaths(list)) return false;
    test::FakeListView view(f.programDirectory + "/已加密库.edb");
    ListReportTeller told(f.window, f.programDirectory);
    ListContext context{told, view, f.programDirectory};
    recordFolder(context, f.data + "/报表");
    return sawTexts(f.window.messages.texts(),
                    {"打开数据库不成功", "置当前库失败", "加记录不成功"});
  }));
  EXPECT_TRUE(stillSpecial(list));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileTest,
                         ::testing::Values(Special::Fifo, Special::ZeroDevice),
                         [](const auto& info) {
                           return std::string(info.param == Special::Fifo ? "Fifo" : "Device");
                         });

// A list row is input from outside too: one that names no file is refused before anything is
// asked or touched.
TEST(ListedEntryRows, RowsThatNameNoFileAreRefused) {
  const struct {
    const char* label;
    std::string row;
  } cases[] = {
      {"NUL inside", std::string("/tmp\0/../etc/passwd", 19)},
      {"NUL at the end", std::string("/tmp/x\0", 7)},
      {"relative", "报表"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::OperationFixture f;
    ListDatabase db;
    ASSERT_TRUE(db.create(f.programDirectory + "/已加密库"));
    ASSERT_TRUE(db.open(f.programDirectory + "/已加密库"));
    ASSERT_TRUE(db.addEntry(c.row));
    db.close();
    EXPECT_TRUE(test::finishesWithin(20s, [&] {
      f.unlockListed(1, "pw");
      return sawTexts(f.window.messages.texts(), {"打开指定加密文件失败！"});
    }));
    EXPECT_EQ(f.listed().size(), 1u) << "the row stays listed";
  }
}

TEST(FreshName, TriesABoundedNumberOfNames) {
  test::TempDir dir;
  const std::string base = dir / "报表.lcw密";
  EXPECT_EQ(freshName(base), base);
  test::writeBytes(base, "");
  EXPECT_EQ(freshName(base), base + "-2");
  for (int n = 2; n <= kMaxFreshNameTries - 1; ++n)
    test::writeBytes(base + "-" + std::to_string(n), "");
  EXPECT_EQ(freshName(base), base + "-" + std::to_string(kMaxFreshNameTries));
  test::writeBytes(base + "-" + std::to_string(kMaxFreshNameTries), "");
  EXPECT_EQ(freshName(base), "") << "every name taken";
  // A NUL byte cuts the name where the system sees it: "base" and "base<NUL>-2" name one file.
  EXPECT_TRUE(test::finishesWithin(10s, [&] {
    return freshName(dir.path() + std::string("\0x", 2)).empty() && freshName("").empty();
  }));
}

// With every name for the extraction directory taken, unlocking stops before it writes anything.
TEST(FreshName, UnlockStopsWhenNoNameIsFree) {
  test::OperationFixture f;
  const std::string folder = f.data + "/报表";
  std::filesystem::create_directories(folder);
  test::writeBytes(folder + "/a.txt", "a");
  f.lock(folder, "pw");
  const std::string container = folder + ".lcw";
  ASSERT_TRUE(fs::exists(container));
  const std::string base = container + "8";
  test::writeBytes(base, "");
  for (int n = 2; n <= kMaxFreshNameTries; ++n)
    test::writeBytes(base + "-" + std::to_string(n), "");
  const auto before = test::snapshot(f.data);
  f.clearWindow();
  f.unlockChosen(container, "pw");
  ASSERT_EQ(f.window.messages.texts().size(), 1u);
  EXPECT_NE(f.window.messages.texts()[0].find(base), std::string::npos);
  EXPECT_EQ(test::snapshot(f.data), before);
}

}  // namespace
}  // namespace qelvarin
