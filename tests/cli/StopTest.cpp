// SIGINT and SIGTERM at spread moments of a lock and of an unlock: each run either stops with
// everything as it was before it began, or finishes; the folder can always be got back, as the
// kill tests prove it after a crash.
#include <gtest/gtest.h>

#include <filesystem>

#include "CrashTree.h"
#include "Recovery.h"
#include "support/CliFixture.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;

constexpr int kSpreadStops = 12;

class CliStop : public CliFixture {
 protected:
  std::string folder() const { return data() + "/资料 文件夹"; }
  std::string container() const { return folder() + ".lcw"; }

  // The count the test build prints as "steps N".
  long long stepsOf(const CliResult& result) {
    const auto at = result.err.find("steps ");
    if (at == std::string::npos) return -1;
    const auto digits = at + 6;
    const auto end = result.err.find_first_not_of("0123456789", digits);
    if (end == digits) return -1;
    return std::stoll(result.err.substr(digits, end == std::string::npos ? end : end - digits));
  }

  // Runs the operation with a stop at `step` (0: none) and checks what it left.
  CliResult stopAt(bool lock, long long step, const TreeSnapshot& original, int signal = 2) {
    std::vector<std::string> environment = {"QELVARIN_TEST_COUNT_STEPS=1"};
    if (step > 0) {
      environment.push_back("QELVARIN_TEST_STOP_AT_STEP=" + std::to_string(step));
      environment.push_back("QELVARIN_TEST_STOP_SIGNAL=" + std::to_string(signal));
    }
    CliResult result = run(lock ? std::vector<std::string>{"lock", folder()}
                                : std::vector<std::string>{"unlock", container()},
                           kCliPassword, environment);
    const std::string what = (lock ? "lock" : "unlock") + std::string(" stopped at step ") +
                             std::to_string(step) + "\n" + result.err;
    const std::string scratchDir = scratch() + "/" + std::to_string(step);
    stdfs::create_directories(scratchDir);
    Recovery recovery(original, kCliPassword, scratchDir);
    const bool stopped = result.status == 128 + signal;
    EXPECT_TRUE(stopped || result.status == 0) << what;
    // Stopped: exactly what there was before. Finished: exactly the outcome of a whole run.
    const bool folderLeft = stopped == lock;
    EXPECT_EQ(dataNames(), std::vector<std::string>{folderLeft ? "资料 文件夹" : "资料 文件夹.lcw"})
        << what;
    EXPECT_TRUE(recovery.holdsFolder(folderLeft ? folder() : container())) << what;
    EXPECT_EQ(listed().size(), folderLeft ? 0u : 1u) << what;
    return result;
  }

  // The data directory and the list as the operation starts from them.
  void prepare(bool lock) {
    stdfs::remove_all(data());
    stdfs::create_directories(data());
    stdfs::remove(program() + "/已加密库.EDB");
    if (lock) {
      makeCrashTree(folder());
      return;
    }
    stdfs::copy_file(scratch() + "/sealed.lcw", container());
    // The entry the unlock removes; a stopped unlock leaves it.
    ListDatabase list;
    ASSERT_TRUE(list.create(program() + "/已加密库"));
    list.close();
    ASSERT_TRUE(list.open(program() + "/已加密库.EDB"));
    ASSERT_TRUE(list.addEntry(folder()));
    list.close();
  }
};

TEST_F(CliStop, ALockOrUnlockStoppedAtAnyMomentLeavesTheStateBeforeOrAfterIt) {
  makeCrashTree(folder());
  const TreeSnapshot original = snapshotTree(folder());
  // The container every unlock starts from.
  ASSERT_EQ(run({"lock", folder()}).status, 0);
  stdfs::copy_file(container(), scratch() + "/sealed.lcw");

  for (bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "lock" : "unlock");
    prepare(lock);
    const long long steps = stepsOf(stopAt(lock, 0, original));
    ASSERT_GT(steps, 20);
    int stopped = 0;
    for (int i = 0; i < kSpreadStops; ++i) {
      // Dense at the start, where stopping still leaves things as they were; then spread over
      // the rest of the run.
      long long step = i < 4 ? i + 1 : 1 + (steps - 1) * (i - 3) / (kSpreadStops - 4);
      prepare(lock);
      if (stopAt(lock, step, original).status != 0) ++stopped;
    }
    // The first steps (making the working archive, or the unsealed one) come before the last safe
    // point.
    EXPECT_GE(stopped, 2);
    prepare(lock);
    EXPECT_EQ(stopAt(lock, 1, original, 15).status, 143);  // SIGTERM
  }
}

}  // namespace
}  // namespace qelvarin::test
