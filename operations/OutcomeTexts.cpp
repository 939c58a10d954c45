#include "operations/OutcomeTexts.h"

#include "container/ContainerFile.h"
#include "list/ListProcedures.h"
#include "operations/ListOutcomes.h"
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
    case K::NoPasswordFirst:
      return plainMessage(kEnterPasswordFirst);
    case K::NoEntrySelected:
      return plainMessage("请先在列表中单击选定欲解密的文件！");
    case K::ListedContainerMissing:
      return errorMessage(texts::listedContainerMissing(o.container));
    case K::FolderAlreadyAtTarget:
      return plainMessage(texts::folderAlreadyAtTarget(o.folder, o.container));
    case K::CannotOpenContainer:
      return errorMessage(kCannotOpenMessage);
    case K::NotAContainer:
      return errorMessage(kNotContainerMessage);
    case K::WrongPassword:
      return errorMessage(kWrongPasswordMessage);
    case K::Tampered:
      return errorMessage(kTamperedMessage);
    case K::UnsealedNotWritten:
      return plainMessage("写到文件失败！");
    case K::NoRoomToUnpack:
      return plainMessage(texts::noRoomToUnpack(o.needed, o.available, o.path));
    case K::UnpackDamaged:
      return plainMessage(texts::kUnpackDamaged);
    case K::UnpackUnsafe:
      return plainMessage(texts::kUnpackUnsafe);
    case K::UnpackDiskFull:
      return plainMessage(texts::kUnpackDiskFull);
    case K::UnpackNotWritable:
      return plainMessage(texts::unpackNotWritable(o.path));
    case K::NoFreshName:
      return errorMessage(texts::noFreshName(o.path));
    case K::WorkingDirectoryReplaced:
      return plainMessage(texts::workingDirectoryReplaced(o.path));
    case K::UnlockStopped:
      return plainMessage(texts::unlockStopped(o.container));
    case K::RestoredNotDurable:
      return plainMessage(texts::restoredNotDurable(o.path, o.container));
    case K::RestoredNotRenamed:
      return plainMessage(texts::restoredNotRenamed(o.folder, o.path, o.container));
    case K::FolderAlreadyThere:
      return plainMessage(texts::folderAlreadyThere(o.folder, o.path, o.container));
    case K::RestoredFolderUnsure:
      return plainMessage(texts::restoredFolderUnsure(o.folder, o.container));
    case K::ContainerReplacedDuringUnlock:
      return plainMessage(texts::containerReplacedDuringUnlock(o.folder, o.container, o.path));
    case K::AttributesLost:
      return plainMessage(texts::attributesLost(o.folder, o.items, o.closed));
    case K::Unlocked:
      return {texts::unlockSucceeded(o.container), MessageIcon::Information, "成功",
              MessageButtons::YesNo};
    case K::GrantsToOthers:
      return plainMessage(texts::grantsToOthers(o.folder, o.items));
    case K::PasswordChangeStopped:
      return plainMessage(texts::passwordChangeStopped(o.container));
    case K::ResealedNotRenamed:
      return errorMessage(texts::resealedNotRenamed(o.container));
    case K::ContainerReplacedDuringChange:
      return errorMessage(texts::containerReplacedDuringChange(o.container, o.path));
    case K::ResealedNotDurable:
      return errorMessage(texts::resealedNotDurable(o.container));
    case K::PasswordChanged:
      return {texts::passwordChanged(o.container), MessageIcon::Information, "成功",
              MessageButtons::Ok};
    case K::InspectionStopped:
      return plainMessage(texts::inspectionStopped(o.container));
    case K::NotNamedAsContainer:
      return errorMessage(texts::notNamedAsContainer(o.container));
    case K::AlreadyListed:
      return {texts::alreadyListed(o.folder), MessageIcon::Information, "成功", MessageButtons::Ok};
    case K::Listed:
      return {texts::listed(o.folder), MessageIcon::Information, "成功", MessageButtons::Ok};
  }
  return plainMessage(std::string());
}

Outcomes OutcomeTexts::tell(const Outcomes& outcomes, OperationContext& context, const Show& show) {
  walk(outcomes, context.window, &context.platform, show);
  Outcomes told = outcomes;
  for (const Outcome& outcome : outcomes) {
    if (!outcome.forgetListed) continue;
    DeferredMessages listMessages;
    removeFolderEntries(
        ListContext{listMessages, context.list, context.platform.programDirectory()},
        outcome.folder);
    const Outcomes fromList = listOutcomes(listMessages, false, std::string());
    walk(fromList, context.window, &context.platform, show);
    told.insert(told.end(), fromList.begin(), fromList.end());
  }
  return told;
}

void OutcomeTexts::tell(const Outcomes& outcomes, WindowPort& port, const Show& show) {
  walk(outcomes, port, nullptr, show);
}

void OutcomeTexts::tell(const Outcomes& outcomes, WindowPort& port) {
  tell(outcomes, port, [&port](const Outcome&, const MessageRequest& request) {
    return port.showMessage(request);
  });
}

void OutcomeTexts::walk(const Outcomes& outcomes, WindowPort& port, PlatformPort* platform,
                        const Show& show) {
  using K = OutcomeKind;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& outcome = outcomes[i];
    const MessageAnswer answer = show(outcome, message(outcome));
    if (outcome.kind == K::Unlocked && answer == MessageAnswer::Yes && platform != nullptr) {
      platform->openFolder(outcome.folder);
    }
    const bool noticeFollows = i + 1 < outcomes.size() && outcomes[i + 1].kind == K::GrantsToOthers;
    const bool successTold = outcome.kind == K::Locked || outcome.kind == K::GrantsToOthers ||
                             (outcome.kind == K::Unlocked && !noticeFollows);
    if (successTold) {
      port.setStatusText("");
      port.setProgress(0);
    } else if (outcome.kind == K::NoEntrySelected || outcome.kind == K::ListedContainerMissing) {
      port.setStatusText("");
    } else if (outcome.kind == K::PasswordChanged) {
      port.setProgress(0);
    }
  }
}

void OutcomeTexts::tell(const Outcomes& outcomes, OperationContext& context) {
  tell(outcomes, context, [&context](const Outcome&, const MessageRequest& request) {
    return context.window.showMessage(request);
  });
}

}  // namespace qelvarin
