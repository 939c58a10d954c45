// Runs one lock or unlock (of a chosen container, or of a listed entry) headless, with the answers
// a user would give, optionally killing itself with SIGKILL at a numbered file-system step. Prints
// the messages shown and the number of steps passed, so that a dry run tells a test how many crash
// points the operation has.
//
//   crash_driver OPERATION PATH PROGRAM_DIRECTORY [CRASH_STEP] [--list]
//   OPERATION: lock, unlock, unlock-listed, unlock-each-file or passwd
//
// unlock-each-file unlocks a chosen container as on a file system where syncfs does not reach the
// disk: every restored file and directory is fsynced on its own. passwd seals the container again
// under kNewPassword.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "container/EncryptedFileLayer.h"
#include "list/ListProcedures.h"
#include "pipelines/ChangePassword.h"
#include "pipelines/Operations.h"
#include "platform/Durability.h"
#include "platform/FileSystem.h"
#include "support/FakeListView.h"
#include "support/ScriptedWindow.h"

namespace {

constexpr char kPassword[] = "崩溃 测试 pw";
constexpr char kNewPassword[] = "崩溃 新密码 pw";

int usage() {
  std::fprintf(stderr,
               "usage: crash_driver lock|unlock|unlock-listed|unlock-each-file|passwd PATH "
               "PROGRAM_DIRECTORY [STEP] [--list]\n");
  return 2;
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
  if (operation != "lock" && operation != "unlock" && operation != "unlock-listed" &&
      operation != "unlock-each-file" && operation != "passwd") {
    return usage();
  }
  fs::setEachFileSyncForTesting(operation == "unlock-each-file");

  // The association and the stored settings go below the program directory, never to a real home.
  const std::string home = programDirectory + "/home";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setFastKdfForTesting(true);

  test::ScriptedWindow window;
  test::FakeListView view(programDirectory + "/已加密库");
  test::RecordingPlatform platform(programDirectory);
  OperationContext context{window, view, platform};

  // A listed entry names the folder; the list is written before the steps are counted.
  if (operation == "unlock-listed") {
    recordFolder(ListContext{window, view, programDirectory},
                 path.substr(0, path.size() - std::string_view(".lcw").size()));
    view.reload();
    view.select(1);
  }

  if (crashStep > 0) {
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

  if (operation == "lock") {
    window.password = window.repeatPassword = kPassword;
    window.folders.push_back(path);
    encryptFolder(context);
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
    decryptContainer(context);
  }
  for (const auto& message : window.messages.shown)
    std::printf("message %s\n", message.text.c_str());
  std::printf("steps %lld\n", static_cast<long long>(fs::stepCountForTesting()));
  return 0;
}
