// Kills a lock or an unlock with SIGKILL at every file-system step and at spread times, and after
// each kill proves that the folder's complete content can still be got back from what is on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CrashTree.h"
#include "Recovery.h"
#include "platform/FileSystem.h"
#include "platform/GuardedRemoval.h"
#include "support/TempDir.h"

extern char** environ;

namespace qelvarin::test {
namespace {

constexpr char kPassword[] = "崩溃 测试 pw";       // what the driver types
constexpr char kNewPassword[] = "崩溃 新密码 pw";  // what passwd changes it to
constexpr long long kMinimumKillPoints = 50;
constexpr int kTimedKills = 24;

struct DriverRun {
  bool killed = false;  // by SIGKILL, from inside or from the test
  bool exited = false;  // finished on its own with status 0
  std::string output;
  double seconds = 0;
};

// Runs the driver on path; with killAfterSeconds > 0 the test kills it after that long.
DriverRun runDriver(const std::string& operation, const std::string& path,
                    const std::string& programDirectory, long long crashStep,
                    double killAfterSeconds, const std::string& outputFile) {
  const std::string step = std::to_string(crashStep);
  std::vector<const char*> args = {QELVARIN_CRASH_DRIVER,    operation.c_str(), path.c_str(),
                                   programDirectory.c_str(), step.c_str(),      nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  DriverRun run;
  int spawned = posix_spawn(&pid, QELVARIN_CRASH_DRIVER, &actions, nullptr,
                            const_cast<char* const*>(args.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  if (killAfterSeconds > 0) {
    auto nanos = static_cast<long long>(killAfterSeconds * 1e9);
    timespec pause{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

long long stepsOf(const std::string& output) {
  auto at = output.rfind("steps ");
  return at == std::string::npos ? -1 : std::stoll(output.substr(at + 6));
}

// UnlockEachFile: a chosen container, as on a file system that syncfs does not reach (every file
// and directory gets its own fsync before the container goes). Passwd: the container sealed again
// under a new password, which must open under one of the two at every moment.
enum class Operation { Lock, Unlock, UnlockListed, UnlockEachFile, Passwd };

class CrashRecovery : public ::testing::TestWithParam<Operation> {
 protected:
  static void SetUpTestSuite() {
    // A kill of the process tests the order of the program's steps, not the disk: on a memory file
    // system every fsync is free, which lets over a thousand runs fit in the time of a CI job.
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    base_ = new TempDir;
    const std::string folder = base_->path() + "/pristine/资料 文件夹";
    makeCrashTree(folder);
    original_ = new TreeSnapshot(snapshotTree(folder));
    // The container every unlock starts from, made by the driver itself.
    std::filesystem::create_directories(base_->path() + "/pristine-program");
    DriverRun made = runDriver("lock", folder, base_->path() + "/pristine-program", 0, 0,
                               base_->path() + "/pristine-output");
    ASSERT_TRUE(made.exited) << made.output;
    ASSERT_TRUE(std::filesystem::exists(folder + ".lcw")) << made.output;
  }
  static void TearDownTestSuite() {
    delete original_;
    delete base_;
  }

  std::string run() const { return base_->path() + "/run"; }
  std::string data() const { return run() + "/data"; }
  std::string folder() const { return data() + "/资料 文件夹"; }
  std::string container() const { return folder() + ".lcw"; }
  std::string program() const { return run() + "/program"; }
  std::string operationName() const {
    switch (GetParam()) {
      case Operation::Lock:
        return "lock";
      case Operation::Unlock:
        return "unlock";
      case Operation::UnlockEachFile:
        return "unlock-each-file";
      case Operation::Passwd:
        return "passwd";
      default:
        return "unlock-listed";
    }
  }

  // A fresh run directory holding what the operation starts from.
  void prepare() {
    std::filesystem::remove_all(run());
    std::filesystem::create_directories(data());
    std::filesystem::create_directories(program());
    std::filesystem::create_directories(run() + "/scratch");
    if (GetParam() == Operation::Lock) {
      makeCrashTree(folder());
    } else {
      std::filesystem::copy_file(base_->path() + "/pristine/资料 文件夹.lcw", container());
    }
  }

  DriverRun drive(long long crashStep, double killAfterSeconds) {
    const std::string target = GetParam() == Operation::Lock ? folder() : container();
    return runDriver(operationName(), target, program(), crashStep, killAfterSeconds,
                     run() + "/output");
  }

  // After a kill: the folder's content is somewhere on disk, and a file under a final name is never
  // half written. Returns the name that holds the folder, first in name order.
  std::string checkRecoverable(const std::string& what, const DriverRun& driven) {
    Recovery recovery(*original_, kPassword, run() + "/scratch");
    recovery.alsoTry(kNewPassword);
    std::vector<std::string> sources = recovery.sourcesIn(data());
    std::string listing;
    for (const auto& item : std::filesystem::directory_iterator(data())) {
      listing += " [" + item.path().filename().string() + "]";
    }
    EXPECT_FALSE(sources.empty()) << what << ": the folder is lost; on disk:" << listing << "\n"
                                  << driven.output;
    // The final names appear only complete: the container by a rename of a finished one, the
    // restored folder by a rename of a finished extraction.
    // A password change keeps the container under its name whole at every moment, under the old
    // password or the new one.
    const std::string finalName =
        GetParam() == Operation::Lock || GetParam() == Operation::Passwd ? container() : folder();
    if (GetParam() == Operation::Passwd) {
      // In the instant the old container is checked before it gives its name to the new one, it
      // stands aside, and the README says to rename it back.
      std::string holder = finalName;
      for (const auto& item : std::filesystem::directory_iterator(data())) {
        if (!std::filesystem::exists(finalName) &&
            fs::GuardedRemoval::isAsideName(item.path().filename().string(),
                                            fs::baseName(finalName))) {
          holder = item.path().string();
        }
      }
      EXPECT_TRUE(recovery.holdsFolder(holder))
          << what << ": " << holder << " does not open; on disk:" << listing;
    } else if (std::filesystem::exists(std::filesystem::symlink_status(finalName))) {
      EXPECT_TRUE(recovery.holdsFolder(finalName))
          << what << ": " << finalName << " is incomplete; on disk:" << listing;
    }
    return sources.empty() ? std::string("(lost)") : sources.front();
  }

  static TempDir* base_;
  static TreeSnapshot* original_;
};

TempDir* CrashRecovery::base_ = nullptr;
TreeSnapshot* CrashRecovery::original_ = nullptr;

TEST_P(CrashRecovery, FolderSurvivesAKillAtEveryStepAndAtAnyMoment) {
  prepare();
  DriverRun dry = drive(0, 0);
  ASSERT_TRUE(dry.exited) << dry.output;
  // The operation itself went through: every kill below lands inside a run that would succeed.
  const bool succeeded = dry.output.find("成功") != std::string::npos ||
                         dry.output.find("密码已更改") != std::string::npos;
  EXPECT_TRUE(succeeded) << dry.output;
  const long long steps = stepsOf(dry.output);
  ASSERT_GT(steps, 0) << dry.output;
  checkRecoverable("after a run without a kill", dry);

  // Every step in a normal build; a sanitizer build, several times slower, takes every n-th.
  const char* strideSetting = std::getenv("QELVARIN_CRASH_STRIDE");
  const long long stride = std::max(1LL, strideSetting ? std::atoll(strideSetting) : 1LL);
  std::map<std::string, int> recoveredFrom;
  long long points = 0;
  for (long long step = 1; step <= steps; step += stride) {
    prepare();
    DriverRun driven = drive(step, 0);
    const std::string what = operationName() + " killed at step " + std::to_string(step);
    EXPECT_TRUE(driven.killed) << what << " did not die there:\n" << driven.output;
    ++recoveredFrom[checkRecoverable(what, driven)];
    ++points;
  }

  // Kills from outside at spread moments reach inside the writes between two steps, too; more of
  // them when the operation has few steps.
  int timed = static_cast<int>(std::max<long long>(kTimedKills, kMinimumKillPoints - points));
  int landedMidRun = 0;
  for (int i = 0; i < timed; ++i) {
    prepare();
    double at = dry.seconds * (i + 0.5) / timed;
    DriverRun driven = drive(0, at);
    if (driven.killed) ++landedMidRun;
    ++recoveredFrom[checkRecoverable(operationName() + " killed after " + std::to_string(at) + " s",
                                     driven)];
    ++points;
  }
  EXPECT_GE(points, kMinimumKillPoints);

  std::string summary;
  for (const auto& [name, count] : recoveredFrom)
    summary += " " + name + "×" + std::to_string(count);
  std::printf(
      "%s: %lld steps, %lld injected kill points, %d timed kills (%d mid-run), run %.2f s; "
      "recovered from:%s\n",
      operationName().c_str(), steps, points - timed, timed, landedMidRun, dry.seconds,
      summary.c_str());
  EXPECT_EQ(recoveredFrom.count("(lost)"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashRecovery,
                         ::testing::Values(Operation::Lock, Operation::Unlock,
                                           Operation::UnlockListed, Operation::UnlockEachFile,
                                           Operation::Passwd),
                         [](const auto& info) {
                           switch (info.param) {
                             case Operation::Lock:
                               return "Lock";
                             case Operation::Unlock:
                               return "Unlock";
                             case Operation::UnlockEachFile:
                               return "UnlockEachFile";
                             case Operation::Passwd:
                               return "Passwd";
                             default:
                               return "UnlockListed";
                           }
                         });

}  // namespace
}  // namespace qelvarin::test
