#include <string>
#include <string_view>

#include "operations/BackupFile.h"
#include "operations/BackupNames.h"
#include "operations/OpenBackup.h"
#include "operations/Operations.h"
#include "operations/OutcomeTexts.h"
#include "platform/BackupPassword.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"

namespace qelvarin {

namespace {

constexpr char kPasswordPrompt[] = "请输入打开备份文件的密码：";
constexpr char kPasswordTitle[] = "打开备份文件";
// How many "(2)", "(3)", ... names are tried beside an output file that already exists.
constexpr int kMaxFreshNames = 999;

OutcomeKind openFailure(BackupOpenResult result) {
  using K = OutcomeKind;
  switch (result) {
    case BackupOpenResult::CannotOpen:
      return K::BackupNotOpened;
    case BackupOpenResult::NotBackup:
      return K::NotABackup;
    case BackupOpenResult::WrongPassword:
      return K::BackupPasswordWrong;
    case BackupOpenResult::OutOfMemory:
      return K::BackupOutOfMemory;
    case BackupOpenResult::TooLarge:
      return K::BackupTooLarge;
    case BackupOpenResult::NoBackupField:
      return K::BackupHoldsNothing;
    case BackupOpenResult::Damaged:
    case BackupOpenResult::Ok:
      break;
  }
  return K::BackupDamaged;
}

// Writes the bytes to a temporary name beside the output file, puts them on disk, then gives them
// the output name, or "<output>(2)", "(3)", ... when that name is taken: a file already there is
// never replaced. Returns the name written, or empty when nothing could be written (and nothing is
// left behind).
std::string writeOutputFile(const std::string& output, std::string_view bytes) {
  fs::FileWriter writer;
  std::string temporary;
  for (int attempt = 1; attempt <= kMaxFreshNames && !writer.isOpen(); ++attempt) {
    temporary = output + ".part" + std::to_string(attempt);
    if (!writer.open(temporary) && !fs::exists(temporary)) return {};
  }
  if (!writer.isOpen()) return {};
  bool written = writer.write(bytes) && writer.sync();
  written = writer.close() && written;
  if (!written) {
    fs::removeFile(temporary);
    return {};
  }

  std::string target;
  for (int number = 1; number <= kMaxFreshNames; ++number) {
    std::string candidate = number == 1 ? output : output + "(" + std::to_string(number) + ")";
    if (fs::renameNoReplace(temporary, candidate)) {
      target = candidate;
      break;
    }
    if (!fs::exists(candidate)) break;  // the rename failed for another reason
  }
  if (target.empty()) {
    fs::removeFile(temporary);
    return {};
  }
  // The new name must be on disk before the backup goes.
  if (!fs::fsyncPath(fs::parentDirectory(target))) {
    fs::removeFile(target);
    return {};
  }
  return target;
}

}  // namespace

Outcomes openChosenBackup(OperationContext& context) {
  using K = OutcomeKind;
  WindowPort& window = context.window;

  // 通用对话框2 starts in the program directory and lists every file.
  std::string backupPath =
      window.chooseFile(FileDialogId::Backup, std::string(), context.platform.programDirectory());
  if (backupPath.empty()) return {};

  SecretString password;
  // Cancelling the request ends the operation as quietly as cancelling the dialog.
  if (!window.askText(kPasswordPrompt, kPasswordTitle, /*masked=*/true, password)) return {};
  if (password.empty()) return {{.kind = K::NoPassword}};

  // With no password stored, every password differs from it.
  if (checkBackupPassword(password.view()) != BackupPasswordCheck::Matches) {
    return {{.kind = K::BackupPasswordWrong}};
  }

  // Nothing is written, hidden or deleted unless the backup opens and keeps its field.
  BackupFile backup;
  BackupOpenResult result = backup.open(backupPath, password.view());
  std::string keptBytes;
  if (result == BackupOpenResult::Ok) result = backup.readKeptBytes(keptBytes);
  if (result != BackupOpenResult::Ok) return {{.kind = openFailure(result)}};

  BackupNames names = backupNames(backupPath);
  if (!names.companion.empty()) setFileAttributes(names.companion, kAttrHidden);

  // A failed write ends without a message; the backup stays.
  std::string written = writeOutputFile(names.output, keptBytes);
  if (written.empty()) return {};
  backup.close();

  Outcomes outcomes = {
      {.kind = K::BackupOpened, .path = backupPath, .what = names.companion, .removeBackup = true}};
  if (written != names.output) {
    outcomes.push_back({.kind = K::BackupWrittenBeside, .path = names.output, .entry = written});
  }
  return outcomes;
}

void openBackup(OperationContext& context) {
  OutcomeTexts::tell(openChosenBackup(context), context);
}

}  // namespace qelvarin
