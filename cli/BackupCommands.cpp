/*
 * Sets the stored backup password, and makes a backup of one file beside it under that password.
 * Both commands prompt and print through the application they are given, and return an ExitStatus.
 * A backup goes from opening the file to checks of size, name and password, then reads the bytes
 * and confirms that the path still leads to the opened file before the result is moved into place.
 * The verifier's cost and the size limit are shared by all calls and change only through the test
 * setters.
 */
#include "cli/BackupCommands.h"

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "cli/CliApplication.h"
#include "cli/PathArgument.h"
#include "operations/BackupFile.h"
#include "operations/OutcomeTexts.h"
#include "platform/BackupPassword.h"
#include "platform/BackupPasswordStore.h"
#include "platform/FileSystem.h"
#include "platform/ReadableFile.h"

namespace qelvarin::cli {

namespace {

constexpr char kBackupPrompt[] = "请输入备份密码：";
constexpr char kBackupRepeatPrompt[] = "请再次输入备份密码：";
// What the backup keeps besides the file's bytes stays well under a mebibyte.
constexpr std::uint64_t kMaxKeptBytes = kMaxBackupDatabaseBytes - (std::uint64_t{1} << 20);

VerifierCost gVerifierCost;
std::uint64_t gMaxKeptBytes = kMaxKeptBytes;

}  // namespace

void BackupCommands::setCheapVerifierForTesting() {
  gVerifierCost = {1, crypto_pwhash_MEMLIMIT_MIN};
}

void BackupCommands::setSizeLimitForTesting(std::uint64_t bytes) {
  gMaxKeptBytes = bytes;
}

std::string BackupCommands::backupName(const std::string& file) {
  return file + "已加密备份.edb";
}

// Nothing is stored until both entries have been read, are not empty and are equal.
ExitStatus BackupCommands::storePassword() {
  CliWindowPort& window = application_.window();
  SecretString password, repeat;
  ExitStatus failure = ExitStatus::Failed;
  if (!application_.ask(kBackupPrompt, password, failure) ||
      !application_.ask(kBackupRepeatPrompt, repeat, failure)) {
    return failure;
  }
  // Two empty entries would compare equal, so emptiness is ruled out before the comparison.
  if (password.view().empty()) {
    window.say(OutcomeTexts::kEnterPassword);
    return ExitStatus::Usage;
  }
  if (!(password == repeat)) {
    window.say(OutcomeTexts::kPasswordsDiffer);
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
    // The one case that leaves the switch: its message follows below.
    case StoreResult::CannotWrite:
      break;
  }
  window.say("不能保存备份密码到“" + backupPasswordFile() + "”。");
  return ExitStatus::Failed;
}

// Owns the descriptor: backUpOpened returns from many places, and the single close here serves
// them all.
ExitStatus BackupCommands::makeBackup(const std::string& argument) {
  const std::string file = absolutePath(argument);
  // FILE is opened once, without following a link or waiting on a FIFO, and from then on read only
  // through this descriptor: whatever is put at its name while the password is typed is never
  // opened.
  const int fd = fs::openRegularFile(file, fs::Links::Refuse);
  if (fd < 0) {
    // errno is read before another call can change it. These codes count as "not a file" and give
    // Refused; others, such as EACCES, give Failed.
    if (errno == ELOOP || errno == EINVAL || errno == EISDIR || errno == ENOENT ||
        errno == ENOTDIR) {
      return notAFile(file);
    }
    return unreadable(file);
  }
  ExitStatus status = backUpOpened(file, fd);
  ::close(fd);
  return status;
}

ExitStatus BackupCommands::notAFile(const std::string& file) {
  application_.window().say("“" + file + "”不是文件，不能备份。");
  return ExitStatus::Refused;
}

ExitStatus BackupCommands::unreadable(const std::string& file) {
  application_.window().say("读不出文件“" + file + "”。");
  return ExitStatus::Failed;
}

ExitStatus BackupCommands::tooBig(const std::string& file) {
  application_.window().say("文件“" + file + "”太大：一个备份最多保存 1023 MiB。");
  return ExitStatus::Refused;
}

ExitStatus BackupCommands::backUpOpened(const std::string& file, int fd) {
  CliWindowPort& window = application_.window();
  const std::string backup = backupName(file);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    return unreadable(file);
  }
  // Checked before the prompt, so no password is typed for a file that cannot be kept. A size
  // equal to the limit still passes.
  if (static_cast<std::uint64_t>(opened.st_size) > gMaxKeptBytes) return tooBig(file);
  // An early answer only: the name can still be taken while the password is typed, and
  // renameNoReplace in writeBackup decides then.
  if (fs::exists(backup)) {
    window.say("备份文件“" + backup + "”已经存在。为免覆盖它，请先移走它。");
    return ExitStatus::Refused;
  }

  SecretString password;
  ExitStatus failure = ExitStatus::Failed;
  if (!application_.ask(kBackupPrompt, password, failure)) return failure;
  if (password.view().empty()) {
    window.say(OutcomeTexts::kEnterPassword);
    return ExitStatus::Usage;
  }
  switch (checkBackupPassword(password.view())) {
    case BackupPasswordCheck::Matches:
      break;
    case BackupPasswordCheck::Differs:
      window.say(OutcomeTexts::kBackupPasswordWrong);
      return ExitStatus::WrongPassword;
    case BackupPasswordCheck::NotStored:
      window.say("还没有设置备份密码：请先运行 qelvarin backup-password。");
      return ExitStatus::Failed;
  }

  // The file may have grown since it was checked: never more than one byte past the limit is read.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(opened.st_size) + 1);
  if (!fs::readAtMost(fd, gMaxKeptBytes, bytes)) {
    return unreadable(file);
  }
  // With a limit of 10, a file that has grown to 50 bytes leaves 11 here and is refused instead of
  // being backed up cut short.
  if (bytes.size() > gMaxKeptBytes) return tooBig(file);
  // The backup is named after FILE: it is made only when FILE still is the file that was read.
  struct stat named {};
  // lstat does not follow a link, so one put at the name since the opening is refused too.
  if (::lstat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return notAFile(file);
  // An inode number is unique only within its device, so both are compared. The descriptor is
  // still open here, which keeps the number from being reused for a new file.
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    window.say("“" + file + "”在输入密码时换成了另一个文件，没有备份。请重新备份。");
    return ExitStatus::Refused;
  }
  return writeBackup(file, backup, bytes, password.view());
}

ExitStatus BackupCommands::writeBackup(const std::string& file, const std::string& backup,
                                       const std::string& bytes, std::string_view password) {
  CliWindowPort& window = application_.window();
  // The backup is made inside a fresh private directory beside the file, then moved to its name
  // without ever replacing what stands there.
  std::string scratch = fs::parentDirectory(backup) + "/.qelvarin-backup-XXXXXX";
  // mkdtemp replaces the X's in place, so scratch holds the real directory name from here on.
  if (::mkdtemp(scratch.data()) == nullptr) {
    window.say("不能在“" + fs::parentDirectory(backup) + "”中写入备份。");
    return ExitStatus::Failed;
  }
  const std::string made = scratch + "/backup.edb";
  // The contents are flushed before the rename, so that the final name does not appear ahead of
  // the data on disk.
  bool written = makeBackupFile(made, bytes, password) && fs::fsyncPath(made);
  bool placed = written && fs::renameNoReplace(made, backup);
  // A partly written file goes as well: rmdir removes only an empty directory. After a successful
  // rename it is already empty.
  if (!placed) fs::removeFile(made);
  ::rmdir(scratch.c_str());
  if (!placed) {
    // The file was complete but its name was taken after backUpOpened looked.
    if (written && fs::exists(backup)) {
      window.say("备份文件“" + backup + "”已经存在。为免覆盖它，请先移走它。");
      return ExitStatus::Refused;
    }
    window.say("不能写入备份文件“" + backup + "”。");
    return ExitStatus::Failed;
  }
  // The rename is an entry in the directory, which needs its own flush to outlast a crash.
  fs::fsyncPath(fs::parentDirectory(backup));
  window.tell("已经为“" + file + "”做好备份“" + backup + "”。");
  return ExitStatus::Done;
}

}  // namespace qelvarin::cli
