#pragma once

#include <string>

#include "cli/ExitStatus.h"

namespace qelvarin::cli {

class CliApplication;

// The two commands around backups: setting the stored backup password, and making the backup of a
// file that the window's "打开备份文件" opens.
class BackupCommands {
 public:
  explicit BackupCommands(CliApplication& application) : application_(application) {}

  ExitStatus storePassword();
  ExitStatus makeBackup(const std::string& file);

  // The name of FILE's backup: beside it, FILE + "已加密备份.edb".
  static std::string backupName(const std::string& file);

  // Test-only: a cheap verifier, as setFastKdfForTesting gives cheap containers.
  static void setCheapVerifierForTesting();

 private:
  CliApplication& application_;
};

}  // namespace qelvarin::cli
