#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  // Test-only: the most bytes a backup keeps, so that a test can go past it with a small file.
  static void setSizeLimitForTesting(std::uint64_t bytes);

 private:
  // The rest of makeBackup, on FILE open as fd.
  ExitStatus backUpOpened(const std::string& file, int fd);
  ExitStatus writeBackup(const std::string& file, const std::string& backup,
                         const std::string& bytes, std::string_view password);
  ExitStatus notAFile(const std::string& file);
  ExitStatus tooBig(const std::string& file);
  ExitStatus unreadable(const std::string& file);

  CliApplication& application_;
};

}  // namespace qelvarin::cli
