#include "operations/OutcomeTexts.h"

#include "container/ContainerFile.h"
#include "operations/OperationTexts.h"

namespace qelvarin {

MessageRequest OutcomeTexts::message(const Outcome& o) {
  using K = OutcomeKind;
  switch (o.kind) {
    case K::NoPassword:
      return plainMessage(kEnterPassword);
    case K::PasswordsDiffer:
      return plainMessage(kPasswordsDiffer);
    case K::NotAFolder:
      return errorMessage(texts::notAFolder(o.folder));
    case K::RootFolder:
      return errorMessage(texts::rootFolder(o.folder));
    case K::HoldsOwnFiles:
      return errorMessage(texts::holdsOwnFiles(o.folder, o.what));
    case K::ContainerNameTooLong:
      return errorMessage(texts::containerNameTooLong(o.folder));
    case K::ContainerExists:
      return errorMessage(texts::containerExists(o.container, o.folder));
    case K::LeftoverExists:
      return errorMessage(texts::leftoverExists(o.path));
    case K::EntryCannotBePacked:
      return plainMessage(texts::entryCannotBePacked(o.folder, o.entry, o.fileType));
    case K::EntryPathTooLong:
      return plainMessage(texts::entryPathTooLong(o.folder, o.entry));
    case K::NoSpaceToLock:
      return plainMessage(texts::noSpaceToLock(o.needed, o.path, o.available));
    case K::EntryNotKeptExactly:
      return plainMessage(texts::entryNotKeptExactly(o.folder, o.entry));
    case K::FolderUnreadable:
      return plainMessage(texts::folderUnreadable(o.folder, o.error));
    case K::EntryUnreadable:
      return plainMessage(texts::entryUnreadable(o.folder, o.entry, o.error));
    case K::EntryChanged:
      return plainMessage(texts::entryChanged(o.folder, o.entry));
    case K::DiskFullWhilePacking:
      return plainMessage(texts::diskFullWhilePacking(o.folder));
    case K::PackingFailed:
      return plainMessage("压缩文件时出错，请重启动本软件！");
    case K::CannotCreateContainer:
      return errorMessage(kCannotCreateMessage);
    case K::ContainerNotRenamed:
      return errorMessage(texts::containerNotRenamed(o.path, o.container, o.folder));
    case K::FolderChangedWhileLocking:
      return plainMessage(texts::folderChangedWhileLocking(o.folder, o.entry));
    case K::LockStopped:
      return plainMessage(texts::lockStopped(o.folder));
    case K::Locked:
      return {texts::lockSucceeded(o.folder), MessageIcon::Information, "成功", MessageButtons::Ok};
    case K::FolderKeptUnsure:
      return plainMessage(texts::folderKeptUnsure(o.container, o.folder));
    case K::ChangesLeftInFolder:
      return plainMessage(texts::changesLeftInFolder(o.folder, o.container, o.entries));
    case K::FolderNotRemoved:
      return plainMessage(texts::folderNotRemoved(o.folder));
    case K::ListMade:
    case K::ListFailed:
      return o.message;
    case K::ProgramPathNotRegistered:
      return plainMessage(texts::programPathNotRegistered(o.path));
  }
  return plainMessage(std::string());
}

void OutcomeTexts::tell(const Outcomes& outcomes, WindowPort& port, const Show& show) {
  for (const Outcome& outcome : outcomes) {
    show(outcome, message(outcome));
    if (outcome.kind == OutcomeKind::Locked) {
      port.setStatusText("");
      port.setProgress(0);
    }
  }
}

void OutcomeTexts::tell(const Outcomes& outcomes, WindowPort& port) {
  tell(outcomes, port, [&port](const Outcome&, const MessageRequest& request) {
    return port.showMessage(request);
  });
}

}  // namespace qelvarin
