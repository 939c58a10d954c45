// How a folder comes back: privately, under a fresh name, beside the target until it is complete;
// with its own mode and time; and only when its file system has room for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "OperationFixture.h"
#include "archive/FolderStamp.h"
#include "archive/ZipPacker.h"
#include "container/ContainerFile.h"
#include "operations/ContainerInspection.h"
#include "operations/OperationTexts.h"
#include "platform/DiskSpace.h"
#include "support/FolderTree.h"
#include "support/HostileZip.h"
#include "support/RecordingMessages.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// Every TEST_P below runs once for each value, so both ways to start an unlock, from the file
// dialog and from the list, must give the same result.
enum class Op { Chosen, Listed };

// The helpers unlock with the password "pw", so a test has to lock with "pw" too.
class UnlockRestore : public ::testing::TestWithParam<Op>, public test::OperationFixture {
 protected:
  // The step hook, the disk space override and the umask belong to the whole process and would
  // leak into later tests. They are undone here rather than at the end of a test body, because a
  // failed ASSERT leaves the body early while gtest still destroys the fixture.
  ~UnlockRestore() override {
    fs::resetStepsForTesting();
    fs::setDiskSpaceForTesting(std::nullopt);
    umask(mask_);
  }
  void SetUp() override {
    stdfs::create_directories(folder);
    // The size matters to the disk space test: 10,000 bytes fill three blocks of 4096, that is
    // 12,288 bytes on disk.
    test::writeFile(folder + "/内容.txt", std::string(10000, 'x'));
  }
  void unlock() {
    if (GetParam() == Op::Chosen) {
      unlockChosen(container, "pw");
    } else {
      unlockListed(1, "pw");
    }
  }
  // Seals a ZIP file written by another tool, without the folder's stamp, as the container.
  void sealForeignZip() {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(test::writeZip(dir / "plain.zip", {{"内容.txt", 'f', "plain"}}));
    // Only the file that lock() made goes. The list still names the folder, so the listed unlock
    // reaches the replacement at the same path.
    fs::removeFile(container);
    // A separate recorder keeps messages from the sealing out of the window, whose messages the
    // tests count.
    test::RecordingMessages quiet;
    ASSERT_TRUE(writeContainer(quiet, container, "pw", dir / "plain.zip"));
  }
  // Gives 0 when stat fails. No test expects mode 0, so a missing path fails the comparison
  // instead of passing unnoticed.
  unsigned modeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }

  const std::string folder = data + "/报表";
  // Built from `folder`, so it must stay declared after it: members are initialised in order of
  // declaration.
  const std::string container = folder + ".lcw";
  // umask() sets the new mask and returns the old one, which the destructor puts back. With 022 a
  // new directory asked for as 0777 becomes 0755, whatever mask the test run was started with.
  const mode_t mask_ = umask(022);
};

TEST_P(UnlockRestore, TheFolderGetsItsOwnModeAndTimeBackExactlyUnderTheUmask) {
  const struct {
    // Setgid (02770) and sticky (01777) come back, setuid does not: 04755 returns as 0755. The
    // cases 0777 and 02770 hold group or other write bits that the umask 022 would strip from a
    // plain mkdir, so they show that the mode is set explicitly.
    unsigned locked;
    unsigned restored;
  } cases[] = {{0700, 0700}, {0750, 0750},   {02770, 02770}, {0755, 0755},
               {0777, 0777}, {01777, 01777}, {04755, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.locked));
    // Normally each round locks the folder that the round before restored; it is built anew only
    // if it is gone.
    if (!stdfs::exists(folder)) SetUp();
    ASSERT_EQ(chmod(folder.c_str(), c.locked), 0);
    // UTIME_OMIT leaves the access time alone. The odd nanoseconds show that the modification time
    // survives in full and is not cut to whole seconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    lock(folder, "pw");
    ASSERT_TRUE(stdfs::exists(container));
    clearWindow();
    unlock();
    ASSERT_EQ(window.messages.shown.size(), 1u) << window.messages.texts()[0];
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.restored);
    EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(status.st_mtim.tv_nsec, 123456789);
    EXPECT_TRUE(stdfs::exists(folder + "/内容.txt"));
  }
}

TEST_P(UnlockRestore, AnArchiveWithoutTheStampGivesTheFolderTheModeOfANewOne) {
  lock(folder, "pw");
  sealForeignZip();
  clearWindow();
  unlock();
  ASSERT_EQ(window.messages.shown.size(), 1u) << window.messages.texts()[0];
  EXPECT_EQ(modeOf(folder), 0755u);
  std::string content;
  ASSERT_TRUE(fs::readWholeFile(folder + "/内容.txt", content));
  // The original file held 10,000 times "x", so "plain" proves that the replaced container was the
  // one unpacked.
  EXPECT_EQ(content, "plain");
}

TEST_P(UnlockRestore, NothingStandsUnderTheFolderNameAndNobodyElseCanLookInWhileUnpacking) {
  lock(folder, "pw");
  clearWindow();
  int seen = 0;
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string&) {
    if (action != "extract") return;
    ++seen;
    EXPECT_FALSE(fs::exists(folder));
    // The working directory stays at 0700 during unpacking, although the folder itself was 0755
    // when it was locked.
    EXPECT_EQ(modeOf(container + "8"), 0700u);
  });
  unlock();
  fs::resetStepsForTesting();
  // Without this the test would pass even if no extract step ever reached the hook.
  EXPECT_GT(seen, 0);
  EXPECT_TRUE(stdfs::exists(folder + "/内容.txt"));
  EXPECT_FALSE(fs::exists(container + "8"));
}

// The files are written as they are unsealed into a directory of their own inside the folder being
// restored; a folder that holds an entry of that very name, large files in it and beside it, comes
// back whole all the same, and nothing of the staging is left in it.
TEST_P(UnlockRestore, AFolderHoldingTheStagingDirectorysOwnNameComesBackWhole) {
  // Two of the names are taken by directories and the third by a plain file, so a numbered
  // substitute for the first name can collide as well.
  for (const char* name : {".qelvarin-staged", ".qelvarin-staged-2"}) {
    stdfs::create_directories(folder + "/" + name);
    test::writeFile(folder + "/" + name + "/大.bin", test::randomBytes(70000, 3));
  }
  test::writeFile(folder + "/.qelvarin-staged-3", test::randomBytes(50000, 4));
  test::writeFile(folder + "/旁边.bin", test::randomBytes(90000, 5));
  const auto original = test::snapshotTree(folder);
  lock(folder, "pw");
  ASSERT_FALSE(stdfs::exists(folder));
  clearWindow();
  unlock();
  EXPECT_EQ(window.messages.texts(), std::vector<std::string>{texts::unlockSucceeded(container)});
  EXPECT_EQ(test::snapshotTree(folder), original);
  EXPECT_FALSE(stdfs::exists(container));
}

TEST_P(UnlockRestore, TooLittleRoomIsRefusedBeforeAnythingIsMadeWithBothSizes) {
  lock(folder, "pw");
  // Kept to compare with the container after the refusal, which must not change a byte of it.
  std::string sealed;
  ASSERT_TRUE(fs::readWholeFile(container, sealed));
  clearWindow();
  fs::setDiskSpaceForTesting(fs::DiskSpace{1000, 4096});
  int made = 0;
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string& path) {
    if (action == "mkdir" || action == "extract") ++made;
    (void)path;
  });
  // The archive does not fit: nothing is written, and the figure is the one check gives: the
  // archive and one file of 10,000 bytes in three blocks of 4 KiB.
  ContainerSummary summary;
  ASSERT_TRUE(inspectContainer(window, container, "pw", {}, summary));
  EXPECT_GT(summary.roomNeeded, 12288u + 10000u);
  clearWindow();
  unlock();
  // Built from the figure of the inspection, so the unlock has to arrive at the same number by
  // itself.
  const std::string expected = texts::noRoomToUnpack(summary.roomNeeded, 1000, data);
  EXPECT_EQ(window.messages.texts(), std::vector<std::string>{expected});
  // The expected text comes from the same function as the message, so the literal amount is
  // checked separately.
  EXPECT_NE(expected.find("只有 1000 字节 可用"), std::string::npos) << expected;
  EXPECT_EQ(made, 0);
  for (const char* leftover : {"", ".lcw密", ".lcw8"}) {
    EXPECT_FALSE(fs::exists(folder + leftover)) << leftover;
  }
  std::string after;
  ASSERT_TRUE(fs::readWholeFile(container, after));
  // EXPECT_TRUE on the comparison keeps a mismatch from printing two binary containers.
  EXPECT_TRUE(after == sealed);
  EXPECT_EQ(listed(), std::vector<std::string>{folder});

  // With room enough it goes through.
  fs::setDiskSpaceForTesting(fs::DiskSpace{12288, 4096});
  clearWindow();
  // The 12,288 bytes now free are less than roomNeeded, which was above 22,288. The unlock must
  // still succeed, so it may not insist on the whole figure being free.
  unlock();
  EXPECT_TRUE(stdfs::exists(folder + "/内容.txt"));
}

INSTANTIATE_TEST_SUITE_P(Unlocks, UnlockRestore, ::testing::Values(Op::Chosen, Op::Listed),
                         [](const auto& info) {
                           return info.param == Op::Chosen ? "ChosenFile" : "ListedEntry";
                         });

TEST(FolderStampText, OnlyTheExactFormIsRead) {
  // The mode is four octal digits (0800 fails) that give the owner all of read, write and search
  // (0500 and 0600 fail). The time needs exactly nine decimals, so 1.1000000000 with ten fails,
  // and seconds too large for 64 bits are refused.
  const struct {
    const char* comment;
    bool accepted;
  } cases[] = {
      {"qelvarin-folder mode=0700 mtime=1500000000.123456789", true},
      {"qelvarin-folder mode=2750 mtime=-5.000000000", true},
      {"", false},
      {"made by another tool", false},
      {"qelvarin-folder mode=0700 mtime=1500000000", false},
      {"qelvarin-folder mode=0700 mtime=1500000000.123456789 and more", false},
      {"qelvarin-folder mode=0800 mtime=1.000000000", false},
      {"qelvarin-folder mode=0700 mtime=1.1000000000", false},
      {"qelvarin-folder mode=3777 mtime=0.000000000", true},
      {"qelvarin-folder mode=0700 mtime=-9223372036.000000000", true},
      // The owner keeps read, write and search on the folder, or it is no stamp of ours.
      {"qelvarin-folder mode=0000 mtime=1.000000000", false},
      {"qelvarin-folder mode=0500 mtime=1.000000000", false},
      {"qelvarin-folder mode=0600 mtime=1.000000000", false},
      {"qelvarin-folder mode=4077 mtime=1.000000000", false},
      // Exact keywords, one space, octal and decimal digits only.
      {"qelvarin-folder\nmode= +777\tmtime=  -5.5", false},
      {"qelvarin-folder mode= 700 mtime=1.000000000", false},
      {"qelvarin-folder mode=+700 mtime=1.000000000", false},
      {"qelvarin-folder mode=700 mtime=1.000000000", false},
      {"qelvarin-folder mode=00700 mtime=1.000000000", false},
      {"qelvarin-folder  mode=0700 mtime=1.000000000", false},
      {"qelvarin-folder mode=0700  mtime=1.000000000", false},
      {"qelvarin-folder mode=0700\tmtime=1.000000000", false},
      {"qelvarin-folder mode=0700 mtime=+1.000000000", false},
      {"qelvarin-folder mode=0700 mtime= 1.000000000", false},
      {"qelvarin-folder mode=0700 mtime=--1.000000000", false},
      {"qelvarin-folder mode=0700 mtime=1.-00000000", false},
      {"qelvarin-folder mode=0700 mtime=1.00000000 ", false},
      {"qelvarin-folder mode=0700 mtime=0x10.000000000", false},
      {"qelvarin-folder mode=0700 mtime=99999999999999999999.000000000", false},
      {"QELVARIN-FOLDER MODE=0700 MTIME=1.000000000", false},
      {"qelvarin-folder mode=0700 mtime=1.000000000\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto stamp = FolderStamp::parse(c.comment);
    EXPECT_EQ(stamp.has_value(), c.accepted);
    if (stamp) {
      // An accepted text must be reproduced character for character, so each stamp has one
      // spelling only.
      EXPECT_EQ(FolderStamp::comment(*stamp), c.comment);
    }
  }
}

TEST(FolderStampText, OtherZipToolsReadAStampedArchiveAndUnpackTheSameFiles) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unzip here";
  test::TempDir dir;
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty folder" : "folder with files");
    const std::string folder = dir / (empty ? "空" : "满");
    stdfs::create_directories(folder);
    if (!empty) test::makeSampleTree(folder);
    // An unusual mode, so that a default such as 0755 cannot pass for the one read from the stamp.
    chmod(folder.c_str(), 0710);
    const std::string zip = folder + ".zip";
    ASSERT_EQ(ZipPacker::pack(folder, zip, {}), ZipPacker::Result::Ok);
    auto stamp = FolderStamp::read(zip);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->mode, 0710u);
    // unzip shows the comment and ignores it; an empty archive is a warning (exit 1) for it.
    const std::string command = "cd '" + dir.path() + "' && unzip -q -o '" + zip + "' -d '" +
                                folder + ".unzip' >/dev/null 2>&1";
    // The paths stand in single quotes in the shell command, so the folder names used here must
    // not contain one. The result is a wait status, hence the macros below.
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= (empty ? 1 : 0)) << status;
    if (!empty) {
      EXPECT_TRUE(stdfs::exists(folder + ".unzip/报表 2024.txt"));
    }
  }
}

TEST(ReadableSize, UsesTheLargestUnitThatKeepsAWholeNumber) {
  // The unit is chosen after rounding: 1,048,575 bytes are 1023.999 KB, which would print as
  // 1024.0 KB, so 1.0 MB is expected. Plain bytes carry no decimal.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 字节"},
               {1023, "1023 字节"},
               {1024, "1.0 KB"},
               {1536, "1.5 KB"},
               {(1 << 20) - 1, "1.0 MB"},
               {20ull << 30, "20.0 GB"},
               {(3ull << 40) + (1ull << 39), "3.5 TB"}};
  for (const auto& c : cases) EXPECT_EQ(texts::readableSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace qelvarin
