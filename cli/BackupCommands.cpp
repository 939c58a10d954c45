#include "cli/BackupCommands.h"

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/CliApplication.h"
#include "cli/PathArgument.h"
#include "pipelines/BackupFile.h"
#include "platform/BackupPassword.h"
#include "platform/BackupPasswordStore.h"
#include "platform/FileSystem.h"

namespace qelvarin::cli {

namespace {

constexpr char kBackupPrompt[] = "请输入备份密码：";
constexpr char kBackupRepeatPrompt[] = "请再次输入备份密码：";
// What the backup keeps besides the file's bytes stays well under a mebibyte.
constexpr std::uint64_t kMaxKeptBytes = kMaxBackupDatabaseBytes - (std::uint64_t{1} << 20);

VerifierCost gVerifierCost;

}  // namespace

void BackupCommands::setCheapVerifierForTesting() {
  gVerifierCost = {1, crypto_pwhash_MEMLIMIT_MIN};
}

std::string BackupCommands::backupName(const std::string& file) {
  return file + "已加密备份.edb";
}

ExitStatus BackupCommands::storePassword() {
  CliWindowPort& window = application_.window();
  SecretString password, repeat;
  ExitStatus failure = ExitStatus::Failed;
  if (!application_.ask(kBackupPrompt, password, failure) ||
      !application_.ask(kBackupRepeatPrompt, repeat, failure)) {
    return failure;
  }
  if (password.view().empty()) {
    window.say("请输入密码！");
    return ExitStatus::Usage;
  }
  if (!(password == repeat)) {
    window.say("两次输入的密码不相同，请重新输入！");
    return ExitStatus::Usage;
  }
  switch (storeBackupPassword(password.view(), gVerifierCost)) {
    case StoreResult::Stored:
      window.tell("备份密码已经保存。");
      return ExitStatus::Done;
    case StoreResult::NoLocation:
      window.say("找不到保存备份密码的地方：HOME 和 XDG_CONFIG_HOME 都没有设置。");
      return ExitStatus::Failed;
    case StoreResult::CannotHash:
      window.say("不能计算备份密码的验证串（内存不够？）。");
      return ExitStatus::Failed;
    case StoreResult::CannotWrite:
      break;
  }
  window.say("不能保存备份密码到“" + backupPasswordFile() + "”。");
  return ExitStatus::Failed;
}

ExitStatus BackupCommands::makeBackup(const std::string& argument) {
  CliWindowPort& window = application_.window();
  const std::string file = absolutePath(argument);
  const std::string backup = backupName(file);
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    window.say("“" + file + "”不是文件，不能备份。");
    return ExitStatus::Refused;
  }
  if (static_cast<std::uint64_t>(status.st_size) > kMaxKeptBytes) {
    window.say("文件“" + file + "”太大：一个备份最多保存 1023 MiB。");
    return ExitStatus::Refused;
  }
  if (fs::exists(backup)) {
    window.say("备份文件“" + backup + "”已经存在。为免覆盖它，请先移走它。");
    return ExitStatus::Refused;
  }

  SecretString password;
  ExitStatus failure = ExitStatus::Failed;
  if (!application_.ask(kBackupPrompt, password, failure)) return failure;
  if (password.view().empty()) {
    window.say("请输入密码！");
    return ExitStatus::Usage;
  }
  switch (checkBackupPassword(password.view())) {
    case BackupPasswordCheck::Matches:
      break;
    case BackupPasswordCheck::Differs:
      window.say("打开备份文件的密码不正确！");
      return ExitStatus::WrongPassword;
    case BackupPasswordCheck::NotStored:
      window.say("还没有设置备份密码：请先运行 qelvarin backup-password。");
      return ExitStatus::Failed;
  }

  std::string bytes;
  if (!fs::readWholeFile(file, bytes) || bytes.size() > kMaxKeptBytes) {
    window.say("读不出文件“" + file + "”。");
    return ExitStatus::Failed;
  }
  // The backup is made inside a fresh private directory beside the file, then moved to its name
  // without ever replacing what stands there.
  std::string scratch = fs::parentDirectory(backup) + "/.qelvarin-backup-XXXXXX";
  if (::mkdtemp(scratch.data()) == nullptr) {
    window.say("不能在“" + fs::parentDirectory(backup) + "”中写入备份。");
    return ExitStatus::Failed;
  }
  const std::string made = scratch + "/backup.edb";
  bool written = makeBackupFile(made, bytes, password.view()) && fs::fsyncPath(made);
  bool placed = written && fs::renameNoReplace(made, backup);
  if (!placed) fs::removeFile(made);
  ::rmdir(scratch.c_str());
  if (!placed) {
    if (written && fs::exists(backup)) {
      window.say("备份文件“" + backup + "”已经存在。为免覆盖它，请先移走它。");
      return ExitStatus::Refused;
    }
    window.say("不能写入备份文件“" + backup + "”。");
    return ExitStatus::Failed;
  }
  fs::fsyncPath(fs::parentDirectory(backup));
  window.tell("已经为“" + file + "”做好备份“" + backup + "”。");
  return ExitStatus::Done;
}

}  // namespace qelvarin::cli
