// The unlock bar moves with the bytes unsealed, from 50 to where unpacking takes over, and
// unpacking then takes it to 100; how far unsealing takes it depends on what is left to unpack.
#include "operations/UnlockBar.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "OperationFixture.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

TEST(UnlockBar, UnsealingTakesItsShareOfTheWork) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    const char* what;
    std::uint64_t done, total, staged, entries;
    int expected;
  };
  const Case cases[] = {
      {"nothing unsealed yet", 0, 100 * MiB, 0, 0, 50},
      {"large files, half unsealed", 50 * MiB, 100 * MiB, 50 * MiB, 1, 74},
      {"large files, all unsealed", 100 * MiB, 100 * MiB, 100 * MiB, 2, 99},
      // Everything is written again by unpacking: unsealing is half the work.
      {"small files, all unsealed", 100 * MiB, 100 * MiB, 0, 0, 75},
      // Many entries weigh on unpacking as the unpacking counts them.
      {"many tiny files, all unsealed", 4 * MiB, 4 * MiB, 0, 1024, 62},
      {"more than the total", 200, 100, 100, 0, 99},
  };
  for (const Case& each : cases) {
    UnlockBar bar;
    EXPECT_EQ(bar.unsealing(each.done, each.total, each.staged, each.entries), each.expected)
        << each.what;
    EXPECT_EQ(bar.unpacking(0), each.expected) << each.what;
    EXPECT_EQ(bar.unpacking(100), 100) << each.what;
  }
}

TEST(UnlockBar, NeverMovesBack) {
  constexpr std::uint64_t MiB = 1 << 20;
  UnlockBar bar;
  const int early = bar.unsealing(10 * MiB, 100 * MiB, 10 * MiB, 1);  // large files only so far
  EXPECT_EQ(early, 54);
  // Then it turns out to be mostly small ones: the estimate of what is left grows, the bar stands.
  EXPECT_EQ(bar.unsealing(11 * MiB, 100 * MiB, 1 * MiB, 0), early);
  const int end = bar.unsealing(100 * MiB, 100 * MiB, 10 * MiB, 50);
  EXPECT_GT(end, early);
  EXPECT_EQ(bar.unpacking(50), end + (100 - end) / 2);
}

// Seen from the window: while a large file is unsealed, the bar climbs well past 50.
class UnlockBarRoundTrip : public ::testing::Test, public test::OperationFixture {};

TEST_F(UnlockBarRoundTrip, TheBarMovesWhileALargeFileIsUnsealed) {
  struct Seen {
    int progress;
    std::uint64_t done, total;
  };
  struct Window : test::ScriptedWindow {
    std::vector<Seen> seen;
    void reportBytes(std::uint64_t done, std::uint64_t total) override {
      seen.push_back({progress, done, total});
    }
  } recording;
  const std::string folder = data + "/大文件";
  std::filesystem::create_directories(folder);
  test::writeFile(folder + "/big.bin", test::randomBytes(24 << 20, 3));
  lock(folder);
  recording.decryptPassword = "密码 pw";
  recording.files.push_back(folder + ".lcw");
  OperationContext recordingContext{recording, list, platform};
  decryptContainer(recordingContext, recording);
  ASSERT_TRUE(std::filesystem::exists(folder + "/big.bin"));

  // The unsealing reports count the container's bytes, the largest total of the unlock.
  std::uint64_t unsealTotal = 0;
  for (const Seen& each : recording.seen) unsealTotal = std::max(unsealTotal, each.total);
  std::vector<int> during;
  for (const Seen& each : recording.seen) {
    if (each.total == unsealTotal) during.push_back(each.progress);
  }
  ASSERT_GT(during.size(), 10u);
  EXPECT_LE(during.front(), 52);
  EXPECT_GE(during.back(), 90);
  EXPECT_TRUE(std::is_sorted(during.begin(), during.end()));
}

}  // namespace
}  // namespace qelvarin
