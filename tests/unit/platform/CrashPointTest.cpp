// The crash points must bracket every change: at the step before it the change has not happened,
// at the step after it has. A kill test relies on exactly that to see both sides of each change.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

// One hook call: the action's name and whether the watched path existed while the hook was
// running. A list of these shows between which two steps the path appeared or vanished.
struct Seen {
  std::string action;
  bool present;  // whether the watched path existed at that step
  // Comparing two vectors of Seen with EXPECT_EQ needs this.
  bool operator==(const Seen&) const = default;
};

// Makes a failed list comparison readable: a rename that brings the path into being prints as
// "rename-" and then "rename+".
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.action << (seen.present ? "+" : "-");
}

// One row of the table. prepare runs before the hook is set, so the setup leaves no steps in the
// list; change runs under the hook and must return true.
struct Change {
  const char* label;
  std::function<void(const std::string& dir)> prepare;
  std::function<bool(const std::string& dir)> change;
  const char* watched;  // relative to dir
  std::vector<Seen> expected;
};

class CrashPointTest : public testing::TestWithParam<Change> {
 protected:
  // The hook captures locals of the test body by reference, so it must be gone once the body ends,
  // and before dir is destroyed.
  ~CrashPointTest() override { fs::resetStepsForTesting(); }
  test::TempDir dir;
};

std::ostream& operator<<(std::ostream& out, const Change& change) {
  return out << change.label;
}

void put(const std::string& path) {
  std::ofstream(path) << "bytes";
}

TEST_P(CrashPointTest, EveryChangeLiesBetweenTwoSteps) {
  const Change& c = GetParam();
  c.prepare(dir.path());
  const std::string watched = dir / c.watched;
  std::vector<Seen> seen;
  // Existence is sampled inside the hook, at the moment of the step; sampling after the change had
  // returned would show just the final state.
  fs::setStepHookForTesting([&](std::int64_t, std::string_view action, const std::string&) {
    seen.push_back({std::string(action), fs::exists(watched)});
  });
  EXPECT_TRUE(c.change(dir.path()));
  EXPECT_EQ(seen, c.expected);
  // The library's own count must agree with the list. It is compared as an absolute number, so
  // steps left over from an earlier test would fail it.
  EXPECT_EQ(fs::stepCountForTesting(), static_cast<std::int64_t>(c.expected.size()));
}

// Steps come in pairs, one before and one after an operation, so each list has an even length. In
// atomic_write the name "whole" stays absent through create, fsync, chmod and close, and appears
// between the ninth and tenth steps, the two sides of the rename.
INSTANTIATE_TEST_SUITE_P(
    Changes, CrashPointTest,
    testing::Values(
        Change{"create",
               [](const std::string&) {},
               [](const std::string& d) {
                 // Writing adds no step of its own: only opening, syncing and closing show up in
                 // the list.
                 fs::FileWriter writer;
                 return writer.open(d + "/new") && writer.write("x") && writer.sync() &&
                        writer.close();
               },
               "new",
               {{"create", false},
                {"create", true},
                {"fsync", true},
                {"fsync", true},
                {"close", true},
                {"close", true}}},
        Change{"rename",
               [](const std::string& d) { put(d + "/from"); },
               [](const std::string& d) { return fs::renameNoReplace(d + "/from", d + "/to"); },
               "to",
               {{"rename", false}, {"rename", true}}},
        Change{"remove_file",
               [](const std::string& d) { put(d + "/gone"); },
               [](const std::string& d) { return fs::removeFile(d + "/gone"); },
               "gone",
               {{"unlink", true}, {"unlink", false}}},
        Change{"make_directory",
               [](const std::string&) {},
               [](const std::string& d) { return fs::makeDirectory(d + "/新", 0700); },
               "新",
               {{"mkdir", false}, {"mkdir", true}}},
        Change{"remove_tree",
               [](const std::string& d) {
                 // One file and two nested directories give three pairs. The file goes first
                 // because a directory must be empty before rmdir can take it.
                 std::filesystem::create_directories(d + "/tree/sub");
                 put(d + "/tree/sub/file");
               },
               [](const std::string& d) { return fs::removeTree(d + "/tree"); },
               "tree/sub/file",
               {{"unlink", true},
                {"unlink", false},
                {"rmdir", false},
                {"rmdir", false},
                {"rmdir", false},
                {"rmdir", false}}},
        Change{"attributes",
               [](const std::string& d) { put(d + "/file"); },
               [](const std::string& d) { return setFileAttributes(d + "/file", kAttrReadOnly); },
               "file",
               {{"chmod", true}, {"chmod", true}}},
        Change{"atomic_write",
               [](const std::string&) {},
               [](const std::string& d) { return fs::writeWholeFileAtomically(d + "/whole", "x"); },
               "whole",
               {{"create", false},
                {"create", false},
                {"fsync", false},
                {"fsync", false},
                {"chmod", false},
                {"chmod", false},
                {"close", false},
                {"close", false},
                {"rename", false},
                {"rename", true},
                {"fsync", true},
                {"fsync", true}}}),
    [](const auto& info) { return std::string(info.param.label); });

// A crash at step n runs the change of steps before it and nothing after: here the first of two
// files is removed, the second is not.
TEST(CrashAtStep, KillsTheProcessBetweenTwoChanges) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "tree");
  put(dir / "tree/a");
  put(dir / "tree/b");
  // The statement runs in a child process, so the kill spares the test, which then inspects the
  // shared directory. Steps count from 1: steps 1 and 2 surround the first unlink, and step 3
  // comes just before the second. Reaching exit(0) would mean that no crash happened, and fails
  // the expectation.
  EXPECT_EXIT(
      {
        fs::setCrashAtStepForTesting(3);
        fs::removeTree(dir / "tree");
        std::exit(0);
      },
      testing::KilledBySignal(SIGKILL), "");
  // Entries are counted, not named, because the order in which a directory is read is not fixed:
  // either a or b may be the survivor.
  int left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "tree")) {
    (void)entry;
    ++left;
  }
  EXPECT_EQ(left, 1);
}

}  // namespace
}  // namespace qelvarin
