// The threads that make small files make each one as unpacking makes any file: exact bytes with
// holes for zero blocks, the permission bits the archive gives whatever the umask (never setuid or
// setgid), the time to the nanosecond; the earliest failure in the archive's order is the one told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/SmallFileWriter.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

using Result = SmallFileWriter::Result;

TEST(SmallFileWriter, MakesEveryFileExactlyWithOrWithoutThreads) {
  const struct {
    const char* name;
    unsigned archivedMode;
    std::string data;
    unsigned mode;  // as made
    bool hole;      // of one block of zeros: no block on disk
  } files[] = {
      {"plain", 0100644, "plain", 0644, false},
      {"read-only", 0100444, std::string(5000, 'r'), 0444, false},
      {"setuid and setgid", 0106755, "#!/bin/sh\n", 0755, false},
      {"open to all", 0100666, "open", 0666, false},
      {"empty", 0100600, "", 0600, false},
      {"zeros", 0100640, std::string(4096, '\0'), 0640, true},
      {"largest", 0100640, test::randomBytes(SmallFileWriter::kLargest, 9), 0640, false},
  };
  for (unsigned threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    test::TempDir dir;
    const int target = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(target, 0);
    {
      // A umask that would take every bit but the owner's: the modes come back all the same.
      SmallFileWriter writer(target, 4096, 077, threads);
      std::uint64_t index = 0;
      for (int round = 0; round < 40; ++round) {
        for (const auto& file : files) {
          const std::string name = file.name + std::string(" ") + std::to_string(round);
          ASSERT_TRUE(writer.add({index++,
                                  name,
                                  file.archivedMode,
                                  {1700000000 + round, 123456789 - round},
                                  file.data}));
        }
      }
      EXPECT_EQ(writer.settle(), Result::Ok);
    }
    for (int round = 0; round < 40; ++round) {
      for (const auto& file : files) {
        const std::string path = dir.path() + "/" + file.name + " " + std::to_string(round);
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mode & 07777, file.mode) << path;
        EXPECT_EQ(status.st_mtim.tv_sec, 1700000000 + round) << path;
        EXPECT_EQ(status.st_mtim.tv_nsec, 123456789 - round) << path;
        if (file.hole) {
          EXPECT_EQ(status.st_blocks, 0) << path;
        }
        std::string bytes;
        ASSERT_TRUE(fs::readWholeFile(path, bytes));
        EXPECT_TRUE(bytes == file.data) << path;
      }
    }
    close(target);
  }
}

TEST(SmallFileWriter, TellsAFailureAndTakesNothingMoreAfterIt) {
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    test::TempDir dir;
    const int target = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(target, 0);
    // Two names taken, and one file whose directory does not stand.
    for (int taken : {120, 700}) {
      test::writeFile(dir.path() + "/f" + std::to_string(taken), "someone else's");
    }
    SmallFileWriter writer(target, 4096, 022, threads);
    bool refused = false;
    for (std::uint64_t i = 0; i < 1000 && !refused; ++i) {
      const std::string name = i == 500 ? "missing/f" : "f" + std::to_string(i);
      refused = !writer.add({i, name, 0100644, {0, 0}, std::string(2000, 'x')});
    }
    EXPECT_EQ(writer.settle(), Result::CannotWrite);
    EXPECT_TRUE(writer.failed());
    EXPECT_FALSE(writer.add({2000, "later", 0100644, {0, 0}, "x"}));
    EXPECT_FALSE(fs::exists(dir.path() + "/later"));
    std::string kept;
    ASSERT_TRUE(fs::readWholeFile(dir.path() + "/f120", kept));
    EXPECT_EQ(kept, "someone else's");
    close(target);
  }
}

}  // namespace
}  // namespace qelvarin
