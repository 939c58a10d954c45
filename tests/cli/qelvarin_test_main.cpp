// The test build of the command line: the same program with a cheap key derivation and cheap
// backup verifiers, plus hooks that the tests drive through the environment. Never installed.
//
//   QELVARIN_TEST_STOP_AT_STEP=N   raise SIGINT (or QELVARIN_TEST_STOP_SIGNAL) at file-system step
//   N QELVARIN_TEST_PAUSE_AT_STEP=N  at step N write "paused" to stderr and wait (up to 20 s) for a
//                                  stop request, so that a test can press Ctrl-C mid-operation
//   QELVARIN_TEST_PAUSE_AT=ACTION:SUFFIX  the same at the first step of that action whose path
//                                  ends with SUFFIX (e.g. "create:压密", sealing begins)
//   QELVARIN_TEST_COUNT_STEPS=1    write "steps N" to stderr at the end
//   QELVARIN_TEST_BACKUP_LIMIT=N   a backup keeps at most N bytes
//   QELVARIN_TEST_FREE_BYTES=N     every file system has N bytes free
//   QELVARIN_TEST_MKDIR_AT=ACTION:PATH  make the directory PATH at the first step of ACTION, as
//                                  another program would at that moment
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/BackupCommands.h"
#include "cli/CliApplication.h"
#include "cli/StopSignal.h"
#include "container/EncryptedFileLayer.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"

namespace {

long long setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoll(value) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qelvarin;
  setFastKdfForTesting(true);
  cli::BackupCommands::setCheapVerifierForTesting();
  // A file system that reports no room of its own (ramfs) is given this much.
  if (setting("QELVARIN_TEST_FREE_BYTES") > 0) {
    fs::setDiskSpaceForTesting(
        fs::DiskSpace{static_cast<std::uint64_t>(setting("QELVARIN_TEST_FREE_BYTES")), 4096});
  }
  if (setting("QELVARIN_TEST_BACKUP_LIMIT") > 0) {
    cli::BackupCommands::setSizeLimitForTesting(
        static_cast<std::uint64_t>(setting("QELVARIN_TEST_BACKUP_LIMIT")));
  }

  const long long stopAt = setting("QELVARIN_TEST_STOP_AT_STEP");
  const long long pauseAt = setting("QELVARIN_TEST_PAUSE_AT_STEP");
  const int stopSignal = setting("QELVARIN_TEST_STOP_SIGNAL") != 0
                             ? static_cast<int>(setting("QELVARIN_TEST_STOP_SIGNAL"))
                             : SIGINT;
  const char* pauseSetting = std::getenv("QELVARIN_TEST_PAUSE_AT");
  const std::string pauseAtAction = pauseSetting ? pauseSetting : "";
  const auto pauseColon = pauseAtAction.find(':');
  bool pausedOnce = false;
  const char* mkdirSetting = std::getenv("QELVARIN_TEST_MKDIR_AT");
  std::string mkdirAt = mkdirSetting != nullptr ? mkdirSetting : "";
  const auto colon = mkdirAt.find(':');
  const std::string mkdirAction = colon == std::string::npos ? "" : mkdirAt.substr(0, colon);
  const std::string mkdirPath = colon == std::string::npos ? "" : mkdirAt.substr(colon + 1);
  fs::setStepHookForTesting([=, made = false](std::int64_t step, std::string_view action,
                                              const std::string& path) mutable {
    if (!made && !mkdirAction.empty() && action == mkdirAction) {
      made = true;
      ::mkdir(mkdirPath.c_str(), 0755);
    }
    if (step == stopAt) ::raise(stopSignal);
    const bool pauseHere = !pausedOnce && pauseColon != std::string::npos &&
                           action == std::string_view(pauseAtAction).substr(0, pauseColon) &&
                           path.ends_with(pauseAtAction.substr(pauseColon + 1));
    if (pauseHere) pausedOnce = true;
    if (step == pauseAt || pauseHere) {
      static const char kPaused[] = "paused\n";
      (void)!::write(STDERR_FILENO, kPaused, sizeof kPaused - 1);
      // Another thread may take the signal: watch the flag rather than wait for an EINTR.
      for (int i = 0; i < 2000 && !cli::StopSignal::requested(); ++i) {
        timespec slice{0, 10 * 1000 * 1000};
        ::nanosleep(&slice, nullptr);
      }
    }
  });

  int status = cli::runCommandLine(argc, argv);
  if (setting("QELVARIN_TEST_COUNT_STEPS") != 0) {
    std::fprintf(stderr, "steps %lld\n", static_cast<long long>(fs::stepCountForTesting()));
  }
  return status;
}
