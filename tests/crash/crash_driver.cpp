// Runs one lock or unlock (of a chosen container, or of a listed entry) headless, with the answers
// a user would give, optionally killing itself with SIGKILL at a numbered file-system step. Prints
// the messages shown and the number of steps passed, so that a dry run tells a test how many crash
// points the operation has.
//
//   crash_driver OPERATION PATH PROGRAM_DIRECTORY [CRASH_STEP] [--list]
//   OPERATION: lock, unlock, unlock-listed, unlock-each-file, passwd, record, forget, backup or
//   backup-password
//
// unlock-each-file unlocks a chosen container as on a file system where syncfs does not reach the
// disk: every restored file and directory is fsynced on its own. passwd seals the container again
// under kNewPassword. record adds PATH to a list that
// already holds one entry; forget removes it again from such a list as "删除" does; backup backs up
// the file PATH from the command line, with a backup password stored beforehand; backup-password
// stores that password.
//
// With QELVARIN_RECORD=LOG in the environment, every change the operation makes to files and
// directories is recorded into LOG (FsRecorder.h), starting from the state of the directories
// named in QELVARIN_RECORD_ROOTS (separated by ':').
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FsRecorder.h"
#include "cli/BackupCommands.h"
#include "cli/CliApplication.h"
#include "container/EncryptedFileLayer.h"
#include "list/ListProcedures.h"
#include "operations/ChangePassword.h"
#include "operations/ListReportTeller.h"
#include "operations/Operations.h"
#include "platform/Durability.h"
#include "platform/FileSystem.h"
#include "support/FakeListView.h"
#include "support/ScriptedWindow.h"

namespace {

constexpr char kPassword[] = "崩溃 测试 pw";
constexpr char kNewPassword[] = "崩溃 新密码 pw";

int usage() {
  std::fprintf(
      stderr,
      "usage: crash_driver lock|unlock|unlock-listed|unlock-each-file|passwd|record|forget|backup|"
      "backup-password PATH PROGRAM_DIRECTORY [STEP] [--list]\n");
  return 2;
}

// Runs the command line with the password on a pipe.
int runCli(std::vector<std::string> arguments) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const std::string line = std::string(kPassword) + "\n";
  if (write(pipeFds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
  close(pipeFds[1]);
  arguments.insert(arguments.begin(),
                   {"qelvarin", "--quiet", "--password-fd", std::to_string(pipeFds[0])});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int status = qelvarin::cli::runCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  close(pipeFds[0]);
  return status;
}

std::vector<std::string> splitRoots(const char* text) {
  std::vector<std::string> roots;
  std::string rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    roots.push_back(rest.substr(0, colon));
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return roots;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qelvarin;
  if (argc < 4) return usage();
  const std::string operation = argv[1];
  const std::string path = argv[2];
  const std::string programDirectory = argv[3];
  const long long crashStep = argc > 4 ? std::atoll(argv[4]) : 0;
  const bool list = argc > 5 && std::string_view(argv[5]) == "--list";
  const std::vector<std::string> operations = {
      "lock",   "unlock", "unlock-listed", "unlock-each-file", "passwd",
      "record", "forget", "backup",        "backup-password"};
  if (std::find(operations.begin(), operations.end(), operation) == operations.end()) {
    return usage();
  }
  fs::setEachFileSyncForTesting(operation == "unlock-each-file");

  // The association and the stored settings go below the program directory, never to a real home.
  const std::string home = programDirectory + "/home";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setFastKdfForTesting(true);
  cli::BackupCommands::setCheapVerifierForTesting();

  test::ScriptedWindow window;
  test::FakeListView view(programDirectory + "/已加密库");
  test::RecordingPlatform platform(programDirectory);
  OperationContext context{window, view, platform};
  ListReportTeller listReports(window, programDirectory);

  // A listed entry names the folder; the list is written before the steps are counted.
  if (operation == "unlock-listed") {
    recordFolder(ListContext{listReports, view, programDirectory},
                 path.substr(0, path.size() - std::string_view(".lcw").size()));
    view.reload();
    view.select(1);
  }
  // The list already holds another folder; the one at PATH is added, or for forget, was added
  // before and is removed as "删除" removes it.
  if (operation == "record" || operation == "forget") {
    recordFolder(ListContext{listReports, view, programDirectory},
                 programDirectory + "/其他 文件夹");
  }
  if (operation == "forget") {
    recordFolder(ListContext{listReports, view, programDirectory}, path);
    view.reload();
    view.select(2);
  }
  if (operation == "backup" && runCli({"backup-password"}) != 0) return 1;

  const char* recording = std::getenv("QELVARIN_RECORD");
  if (recording != nullptr) {
    if (!test::recorder::start(recording, splitRoots(std::getenv("QELVARIN_RECORD_ROOTS"))))
      return 1;
    fs::setStepHookForTesting([](std::int64_t step, std::string_view action, const std::string&) {
      test::recorder::setStep(step, action);
    });
  } else if (crashStep > 0) {
    fs::setCrashAtStepForTesting(crashStep);
  } else if (list) {
    fs::setStepHookForTesting(
        [](std::int64_t step, std::string_view action, const std::string& at) {
          std::printf("step %lld %.*s %s\n", static_cast<long long>(step),
                      static_cast<int>(action.size()), action.data(), at.c_str());
        });
  } else {
    fs::resetStepsForTesting();
  }

  int status = 0;
  if (operation == "record") {
    recordFolder(ListContext{listReports, view, programDirectory}, path);
  } else if (operation == "forget") {
    deleteSelectedEntry(ListContext{listReports, view, programDirectory});
  } else if (operation == "backup") {
    status = runCli({"backup", path});
  } else if (operation == "backup-password") {
    status = runCli({"backup-password"});
  } else if (operation == "lock") {
    window.password = window.repeatPassword = kPassword;
    window.folders.push_back(path);
    encryptFolder(context, window);
  } else if (operation == "passwd") {
    changeContainerPassword(window, path, kPassword, kNewPassword);
  } else if (operation == "unlock-listed") {
    window.textAnswers.push_back({true, kPassword});
    window.messages.answers.push_back(MessageAnswer::No);
    decryptListedEntry(context);
  } else {
    window.decryptPassword = kPassword;
    window.files.push_back(path);
    window.messages.answers.push_back(MessageAnswer::No);  // do not open the restored folder
    decryptContainer(context, window);
  }
  if (recording != nullptr) test::recorder::stop();
  if (status != 0) std::printf("status %d\n", status);
  for (const auto& message : window.messages.shown)
    std::printf("message %s\n", message.text.c_str());
  std::printf("steps %lld\n", static_cast<long long>(fs::stepCountForTesting()));
  return 0;
}
