// Records every change a lock, an unlock, a password change, a list update, a backup and the
// storing of the backup password make to files and directories, builds the states a power cut
// may leave (CrashStates.h) and follows the README's recovery in each (StateChecker.h). CI
// explores a sample; the full exploration runs with QELVARIN_CRASH_STATES=full
// (tests/crash/README.md).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CrashStates.h"
#include "StateChecker.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"

extern char** environ;

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;

constexpr char kPassword[] = "崩溃 测试 pw";       // what the driver types
constexpr char kNewPassword[] = "崩溃 新密码 pw";  // and the new one of a password change
constexpr char kFolder[] = "报表 文件夹";
constexpr char kBackedUp[] = "报表.xlsx";
// Limits the failures printed in full; with 20 failing states, 8 are shown and the message before
// them gives the total.
constexpr std::size_t kFailuresShown = 8;

// A small folder that still takes every path: a file of over 1 MiB (unsealed straight into a
// file of its own), small files in nested directories, an empty file and directory, a link,
// Chinese names, private modes, user.* attributes (on the folder, a file and a directory) and set
// times.
void makeStateTree(const std::string& root) {
  stdfs::create_directories(root + "/子目录/更深");
  stdfs::create_directories(root + "/空 文件夹");
  writeFile(root + "/大文件.bin", randomBytes((1 << 20) + 5000, 3));
  writeFile(root + "/说明.txt", textBytes(9000));
  writeFile(root + "/空文件", "");
  writeFile(root + "/子目录/数据.dat", randomBytes(700, 4));
  writeFile(root + "/子目录/更深/最深.txt", "bottom");
  chmod((root + "/子目录/数据.dat").c_str(), 0600);
  symlink("子目录/数据.dat", (root + "/链接").c_str());
  // The explicit length keeps the zero byte in the last value: 9 bytes for the first three
  // characters, 1 for the zero and 3 for the last character make 13. Without it the string would
  // end after 9.
  const std::pair<std::string, std::string> attributes[] = {
      {"", "文件夹 标签"}, {"/说明.txt", "作者 张三"}, {"/子目录", std::string("二进制\0值", 13)}};
  for (const auto& [path, value] : attributes) {
    ASSERT_EQ(setxattr((root + path).c_str(), "user.qelvarin.测试", value.data(), value.size(), 0),
              0)
        << root + path << ": the file system keeps no user.* attributes";
  }
  // Times are set last, because creating an entry changes the modification time of its directory.
  long long stamp = 1600000000;
  std::vector<std::string> paths;
  for (auto& item : stdfs::recursive_directory_iterator(root))
    paths.push_back(item.path().string());
  // Directory iteration has no fixed order, so sorting is what gives the same path the same time
  // in each tree built here. The Lock case depends on that: it locks a second tree, while the
  // expected snapshot comes from the first. The nine paths get 1600000000 to 1600000008, entries
  // before the directory that holds them.
  std::sort(paths.rbegin(), paths.rend());
  for (const auto& path : paths) setMtime(path, stamp++);
}

struct Operation {
  const char* name;
  const char* driver;  // the crash driver's operation
  // Selects both the starting files and the checks. Operations that differ only in the driver's
  // steps share a kind, as the three unlocks do.
  StateChecker::Kind kind;
};

const Operation kOperations[] = {
    {"Lock", "lock", StateChecker::Kind::Lock},
    {"Unlock", "unlock", StateChecker::Kind::Unlock},
    {"UnlockListed", "unlock-listed", StateChecker::Kind::Unlock},
    {"UnlockEachFile", "unlock-each-file", StateChecker::Kind::Unlock},
    {"Passwd", "passwd", StateChecker::Kind::Passwd},
    {"Record", "record", StateChecker::Kind::Record},
    {"Forget", "forget", StateChecker::Kind::Record},
    {"Backup", "backup", StateChecker::Kind::Backup},
    {"BackupPassword", "backup-password", StateChecker::Kind::BackupPassword},
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(const Operation& operation, std::ostream* out) {
  *out << operation.name;
}

// Runs the driver; true when it finished on its own with status 0.
bool runDriver(const std::vector<std::string>& arguments, const std::vector<std::string>& env,
               const std::string& outputFile, std::string& output) {
  std::vector<const char*> args = {QELVARIN_CRASH_DRIVER};
  for (const auto& argument : arguments) args.push_back(argument.c_str());
  args.push_back(nullptr);
  std::vector<std::string> environment(env);
  // Inherited settings go after the given ones and duplicates stay in, so a getenv that scans from
  // the front finds the given value first.
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, QELVARIN_CRASH_DRIVER, &actions, nullptr,
                            const_cast<char* const*>(args.data()), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // output is left as the caller passed it when the driver could not be started.
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  output = text.str();
  // Exit status 0 alone is not enough: output that contains "status " also counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         output.find("status ") == std::string::npos;
}

class CrashStateExplorer : public ::testing::TestWithParam<Operation> {
 protected:
  static void SetUpTestSuite() {
    // Recorded on the disk's file system (ext4 on the CI machine), never in memory, unless
    // QELVARIN_CRASH_STATES_DIR names another place; the states themselves follow POSIX, whatever
    // the file system recorded on.
    const char* place = std::getenv("QELVARIN_CRASH_STATES_DIR");
    // Has to be set before the TempDir is made; the final 1 replaces a TMPDIR that is already set.
    setenv("TMPDIR", place != nullptr ? place : "/var/tmp", 1);
    base_ = new TempDir;
    struct statfs status {};
    // Used just for the printed summary; if statfs fails it stays 0 and is printed as that number.
    if (statfs(base_->path().c_str(), &status) == 0) fileSystem_ = status.f_type;
    const std::string pristine = base_->path() + "/pristine";
    makeStateTree(pristine + "/" + kFolder);
    // The expected content and attributes are taken before the driver runs below, because that run
    // locks this very tree.
    original_ = new TreeSnapshot(snapshotTree(pristine + "/" + kFolder));
    attributes_ = new Recovery::Attributes(Recovery::userAttributesOf(pristine + "/" + kFolder));
    // makeStateTree sets three attributes: on the folder, a file and a directory. A smaller set
    // would weaken the comparison in every later state.
    ASSERT_EQ(attributes_->size(), 3u);
    stdfs::create_directories(base_->path() + "/pristine-program");
    std::string output;
    // Makes the container that the unlock and password-change cases copy. No recording is asked
    // for here.
    ASSERT_TRUE(runDriver({"lock", pristine + "/" + kFolder, base_->path() + "/pristine-program"},
                          {}, base_->path() + "/pristine-output", output))
        << output;
  }
  static void TearDownTestSuite() {
    delete original_;
    delete attributes_;
    delete base_;
  }

  // Built once for the suite and shared by its cases, which must leave them unchanged; each case
  // works in a run directory of its own.
  static TempDir* base_;
  static TreeSnapshot* original_;
  static Recovery::Attributes* attributes_;
  static long fileSystem_;
};

long CrashStateExplorer::fileSystem_ = 0;
TempDir* CrashStateExplorer::base_ = nullptr;
TreeSnapshot* CrashStateExplorer::original_ = nullptr;
Recovery::Attributes* CrashStateExplorer::attributes_ = nullptr;

TEST_P(CrashStateExplorer, EveryStateAPowerCutMayLeaveIsRecovered) {
  const Operation& operation = GetParam();
  const std::string run = base_->path() + "/run-" + operation.name;
  const std::string data = run + "/data";
  const std::string program = run + "/program";
  const std::string config = program + "/home/.config";
  stdfs::create_directories(data);
  stdfs::create_directories(config);
  stdfs::create_directories(run + "/scratch");
  const std::string folder = data + "/" + kFolder;
  // Stays the folder's path for the list and backup-password operations too, though this test
  // creates nothing there for them.
  std::string target = folder;
  std::string backedUp;
  switch (operation.kind) {
    case StateChecker::Kind::Lock:
      makeStateTree(folder);
      break;
    case StateChecker::Kind::Unlock:
    case StateChecker::Kind::Passwd:
      target = folder + ".lcw";
      stdfs::copy_file(base_->path() + "/pristine/" + kFolder + ".lcw", target);
      break;
    case StateChecker::Kind::Backup:
      target = data + "/" + kBackedUp;
      // Kept in memory because the operation works on the file itself; the checker gets this copy
      // as the expected content. It stays empty for the other kinds.
      backedUp = randomBytes(20000, 9);
      writeFile(target, backedUp);
      break;
    default:
      break;
  }
  // The log and the driver's output lie beside data and program, outside the recorded roots, so
  // writing them does not add to the changes under test.
  const std::string log = run + "/changes.log";
  // The stored password lives below the program directory's home; everything else beside the
  // folder and in the program directory.
  const std::string roots =
      operation.kind == StateChecker::Kind::BackupPassword ? config : data + ":" + program;
  std::string output;
  ASSERT_TRUE(runDriver({operation.driver, target, program},
                        {"QELVARIN_RECORD=" + log, "QELVARIN_RECORD_ROOTS=" + roots},
                        run + "/output", output))
      << output;

  std::string error;
  auto recording = Recording::read(log, error);
  ASSERT_TRUE(recording) << error;
  CrashStates states(*recording);
  StateChecker::Setup setup;
  setup.kind = operation.kind;
  setup.folderName = operation.kind == StateChecker::Kind::Backup ? kBackedUp : kFolder;
  setup.password = kPassword;
  if (operation.kind == StateChecker::Kind::Passwd) setup.newPassword = kNewPassword;
  setup.original = *original_;
  setup.attributes = *attributes_;
  setup.backedUp = backedUp;
  setup.scratch = run + "/scratch";
  // The backup-password case records below config alone, so the checker is told not to count on a
  // list in the program directory.
  setup.listInProgram = operation.kind != StateChecker::Kind::BackupPassword;
  StateChecker checker(states, setup);

  // QELVARIN_CRASH_STATES_SHOW=1 lists the recording: each change and the sync that covers it.
  if (std::getenv("QELVARIN_CRASH_STATES_SHOW") != nullptr) {
    const auto names = recording->nodeNames();
    for (std::size_t j = 0; j < recording->ops.size(); ++j) {
      // The index of the sync that makes change j durable; a value of ops.size() or more means
      // that no sync in the recording does.
      const std::size_t covered = states.coveredAt()[j];
      // The c_str() pointers belong to temporaries that last until the end of this statement, so
      // the text cannot be moved out into a pointer variable.
      std::printf("%4zu %s%s%s\n", j, states.relevant(j) ? "" : "(never shows) ",
                  recording->ops[j].describe(names).c_str(),
                  recording->ops[j].isSync() || !states.relevant(j) ? ""
                  : covered < recording->ops.size()
                      ? (" [covered by " + std::to_string(covered) + "]").c_str()
                      : " [never covered]");
    }
  }
  const char* depthSetting = std::getenv("QELVARIN_CRASH_STATES");
  // Any value other than exactly "full" gives the sample, as does leaving the variable unset.
  const bool full = depthSetting != nullptr && std::string(depthSetting) == "full";
  std::vector<std::string> failures;
  const auto start = std::chrono::steady_clock::now();
  // An empty verdict means the state passed. Failures are collected rather than asserted in the
  // callback, so the exploration reaches its end and the count covers every visited state.
  const std::size_t visited =
      states.explore(full ? CrashStates::Depth::Full : CrashStates::Depth::Sample,
                     [&](const CrashStates::State& state) {
                       std::string failure = checker.verdict(state);
                       if (!failure.empty())
                         failures.push_back(failure + "\n  " + state.describe(states));
                     });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::size_t relevant = 0, syncs = 0;
  for (std::size_t j = 0; j < recording->ops.size(); ++j) {
    // The bool adds 0 or 1, and syncs are left out: a write that can show, a sync and a change
    // that cannot show give relevant 1 and syncs 1.
    relevant += states.relevant(j) && !recording->ops[j].isSync();
    syncs += recording->ops[j].isSync();
  }
  // ext2 and ext3 share this magic number and are printed as ext4 too; an unlisted file system
  // appears as its number in decimal.
  const std::string recordedOn = fileSystem_ == EXT4_SUPER_MAGIC ? "ext4"
                                 : fileSystem_ == TMPFS_MAGIC    ? "tmpfs"
                                                                 : std::to_string(fileSystem_);
  std::printf(
      "%s (%s, recorded on %s): %zu changes (%zu that can show after a crash), %zu syncs; %zu "
      "distinct states, %zu materialised, %zu failing, %.1f s\n",
      operation.name, full ? "full" : "sample", recordedOn.c_str(), recording->ops.size(), relevant,
      syncs, visited, checker.materialised(), failures.size(), seconds);
  // Guards against an empty pass: with no change that can show, there would be no damaged state to
  // find.
  EXPECT_GT(relevant, 0u);
  // For these kinds the list must differ after the run, or the states would say nothing about a
  // list caught in the middle of an update.
  if (operation.kind == StateChecker::Kind::Lock || operation.kind == StateChecker::Kind::Record) {
    EXPECT_TRUE(checker.listChanged()) << "the operation left the list as it was";
  }
  if (operation.kind == StateChecker::Kind::Passwd) {
    EXPECT_FALSE(checker.listChanged()) << "a password change changed the list";
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " states lose data, the first:";
  for (std::size_t i = 0; i < failures.size() && i < kFailuresShown; ++i)
    ADD_FAILURE() << failures[i];
}

// GoogleTest needs unique test names of letters, digits and underscores, which is why this uses
// name and not driver, whose values contain hyphens.
INSTANTIATE_TEST_SUITE_P(Operations, CrashStateExplorer, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvarin::test
