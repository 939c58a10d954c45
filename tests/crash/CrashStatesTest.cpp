// The explorer itself, on small recordings written by hand: a replacement made the safe way
// survives every state, and each sync left out shows as a state that loses the data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CrashStates.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"

namespace qelvarin::test {
namespace {

std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// "old" holds "A"; a new version of 8 KiB is written as "tmp", renamed to "file", and "old" is
// removed. Safe only with the file's data synced before the rename and the rename synced before
// the removal.
struct Case {
  const char* label;
  bool syncData;
  bool syncRename;
  bool loses;
};

const Case kCases[] = {
    {"both synced", true, true, false},
    {"data not synced before its rename", false, true, true},
    {"rename not synced before the old copy goes", true, false, true},
};

class CrashStatesTest : public ::testing::TestWithParam<std::tuple<Case, CrashStates::Depth>> {};

TEST_P(CrashStatesTest, FindsTheStateThatLosesTheOnlyCopy) {
  const auto& [c, depth] = GetParam();
  TempDir dir;
  const std::string root = dir.path() + "/root";
  std::filesystem::create_directories(root);
  const std::string fresh(8192, 'B');
  std::ofstream(dir.path() + "/log.data", std::ios::binary) << "A" << fresh;
  std::ofstream log(dir.path() + "/log");
  const std::string step = " 1 " + hex("step") + " ";
  log << "root 0 1:2:0 " << hex(root) << "\n"
      << "node 1:2:0 d 448 100.0 0 0\n"
      << "node 1:3:0 f 384 100.0 0 1\n"
      << "entry 1:2:0 " << hex("old") << " 1:3:0\n"
      << "op 1" << step << "create 1:2:0 " << hex("tmp") << " 1:4:1 384 200.0 200.0\n"
      << "op 2" << step << "write 1:4:1 0 1 8192 201.0\n";
  if (c.syncData) log << "op 3" << step << "fsync 1:4:1\n";
  log << "op 4" << step << "rename 1:2:0 " << hex("tmp") << " 1:2:0 " << hex("file")
      << " 1:4:1 202.0 202.0\n";
  if (c.syncRename) log << "op 5" << step << "fsync 1:2:0\n";
  log << "op 6" << step << "unlink 1:2:0 " << hex("old") << " 1:3:0 203.0\n";
  log.close();

  std::string error;
  auto recording = Recording::read(dir.path() + "/log", error);
  ASSERT_TRUE(recording) << error;
  CrashStates states(*recording);
  int losing = 0, torn = 0, count = 0;
  states.explore(depth, [&](const CrashStates::State& state) {
    const std::string at = dir.path() + "/state-" + std::to_string(++count);
    ASSERT_TRUE(states.materialise(state, 0, at));
    const bool old = std::filesystem::exists(at + "/old") && readAll(at + "/old") == "A";
    const bool file = std::filesystem::exists(at + "/file") && readAll(at + "/file") == fresh;
    if (!old && !file) ++losing;
    if (!state.torn.empty()) ++torn;
    std::filesystem::remove_all(at);
  });
  EXPECT_EQ(losing > 0, c.loses) << c.label << ": " << losing << " of " << count << " states";
  // The 8 KiB write is torn at its one inner block boundary in some state, at least while it is
  // not covered.
  EXPECT_GT(torn, 0) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashStatesTest,
    ::testing::Combine(::testing::ValuesIn(kCases),
                       ::testing::Values(CrashStates::Depth::Sample, CrashStates::Depth::Full)),
    [](const auto& info) {
      std::string name = std::get<0>(info.param).label;
      for (auto& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name + (std::get<1>(info.param) == CrashStates::Depth::Full ? "_full" : "_sample");
    });

}  // namespace
}  // namespace qelvarin::test
