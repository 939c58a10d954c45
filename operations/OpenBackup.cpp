#include <string>
#include <string_view>

#include "operations/BackupFile.h"
#include "operations/BackupNames.h"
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

std::string openFailureText(BackupOpenResult result) {
  switch (result) {
    case BackupOpenResult::CannotOpen:
      return "打开备份文件失败！";
    case BackupOpenResult::NotBackup:
      return "指定文件不是备份文件！";
    case BackupOpenResult::WrongPassword:
      return OutcomeTexts::kBackupPasswordWrong;
    case BackupOpenResult::OutOfMemory:
      return "内存不足，无法打开备份文件！";
    case BackupOpenResult::TooLarge:
      return "备份文件太大，无法打开！";
    case BackupOpenResult::NoBackupField:
      return "备份文件中没有备份的内容！";
    case BackupOpenResult::Damaged:
    case BackupOpenResult::Ok:
      break;
  }
  return "备份文件已经损坏！";
}

std::string fileName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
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

void openBackup(OperationContext& context) {
  WindowPort& window = context.window;

  // 通用对话框2 starts in the program directory and lists every file.
  std::string backupPath =
      window.chooseFile(FileDialogId::Backup, std::string(), context.platform.programDirectory());
  if (backupPath.empty()) return;

  SecretString password;
  // Cancelling the request ends the operation as quietly as cancelling the dialog.
  if (!window.askText(kPasswordPrompt, kPasswordTitle, /*masked=*/true, password)) return;
  if (password.empty()) {
    window.showMessage(plainMessage(OutcomeTexts::kEnterPassword));
    return;
  }

  // With no password stored, every password differs from it.
  if (checkBackupPassword(password.view()) != BackupPasswordCheck::Matches) {
    window.showMessage(errorMessage(OutcomeTexts::kBackupPasswordWrong, std::string()));
    return;
  }

  // Nothing is written, hidden or deleted unless the backup opens and keeps its field.
  BackupFile backup;
  BackupOpenResult result = backup.open(backupPath, password.view());
  std::string keptBytes;
  if (result == BackupOpenResult::Ok) result = backup.readKeptBytes(keptBytes);
  if (result != BackupOpenResult::Ok) {
    window.showMessage(errorMessage(openFailureText(result), std::string()));
    return;
  }

  BackupNames names = backupNames(backupPath);
  if (!names.companion.empty()) setFileAttributes(names.companion, kAttrHidden);

  // A failed write ends without a message; the backup stays.
  std::string written = writeOutputFile(names.output, keptBytes);
  if (written.empty()) return;

  window.showMessage(plainMessage("打开加密备份文件成功！"));
  backup.close();
  if (!fs::removeFile(backupPath)) window.showMessage(plainMessage("删除数据失败！"));
  if (!names.companion.empty()) fs::removeFile(names.companion);

  if (written != names.output) {
    window.showMessage(plainMessage("“" + fileName(names.output) + "”已经存在，备份的内容写入了“" +
                                    fileName(written) + "”。"));
  }
}

}  // namespace qelvarin
