/*
 * Turns what the operations return into message boxes and carries out the steps that wait for the
 * telling. message picks text, icon, title and buttons by kind; namedPaths picks the fields whose
 * paths that text quotes, so the two switches must agree kind by kind. The tell overloads all end
 * in walk, which shows each outcome through the caller's function, reads the answer, deletes an
 * opened backup and resets the window's status. The overload taking both an OperationContext and a
 * show function then has the list forget unlocked folders and tells what the list reports. No
 * state is kept between calls.
 */
#include "operations/OutcomeTexts.h"

#include "container/ContainerFile.h"
#include "list/ListProcedures.h"
#include "operations/ListOutcomes.h"
#include "operations/OperationTexts.h"
#include "platform/FileSystem.h"

namespace qelvarin {

// Reads just the fields that belong to the outcome's kind and passes them on in the order the text
// function takes them. Several functions take two or three strings in a row, so a swapped pair
// would still compile and put the wrong path into the sentence. Nothing is shown or changed here;
// walk does that with the result.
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
      // The successes spell out the whole request in the order text, icon, title, buttons. Among
      // those spelled out, only Unlocked asks a question; the others just wait for Ok.
      return {texts::lockSucceeded(o.folder), MessageIcon::Information, "成功", MessageButtons::Ok};
    case K::FolderKeptUnsure:
      return plainMessage(texts::folderKeptUnsure(o.container, o.folder));
    case K::ChangesLeftInFolder:
      return plainMessage(texts::changesLeftInFolder(o.folder, o.container, o.entries));
    case K::FolderNotRemoved:
      return plainMessage(texts::folderNotRemoved(o.folder));
    case K::ListMade:
      // The path is the program directory, and the list's name follows after a slash: for
      // "/home/u/p" the text begins with "/home/u/p/". The notice is told like any other outcome
      // and does not mean that recording the folder failed.
      return plainMessage(o.path + "/已加密库不存在");
    case K::ListNotCreated:
      return plainMessage("创建数据库失败！");
    case K::ListNotOpenedToRecord:
      return plainMessage("打开数据库不成功");
    case K::ListNotCurrentToRecord:
      return plainMessage("置当前库失败");
    case K::ListEntryNotAdded:
      return plainMessage("加记录不成功");
    case K::ListNotOpenedToForget:
      return plainMessage("打开数据库失败");
    case K::ListNotCurrentToForget:
      return plainMessage("置当前库失败！");
    case K::ListNotOpenedToRead:
      return plainMessage("打开已加密库失败！");
    case K::ListEmptied:
      return plainMessage("先看一下美图");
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
      // YesNo makes this a question: walk compares the answer with Yes and then opens
      // outcome.folder, although the text is built from the container. Both fields must therefore
      // be filled in an Unlocked outcome.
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
    case K::BackupPasswordWrong:
      return errorMessage(kBackupPasswordWrong, std::string());
    case K::BackupNotOpened:
      return errorMessage("打开备份文件失败！", std::string());
    case K::NotABackup:
      return errorMessage("指定文件不是备份文件！", std::string());
    case K::BackupOutOfMemory:
      return errorMessage("内存不足，无法打开备份文件！", std::string());
    case K::BackupTooLarge:
      return errorMessage("备份文件太大，无法打开！", std::string());
    case K::BackupHoldsNothing:
      return errorMessage("备份文件中没有备份的内容！", std::string());
    case K::BackupDamaged:
      return errorMessage("备份文件已经损坏！", std::string());
    case K::BackupOpened:
      return plainMessage("打开加密备份文件成功！");
    case K::BackupNotRemoved:
      return plainMessage("删除数据失败！");
    case K::BackupWrittenBeside:
      return plainMessage(texts::backupWrittenBeside(o.path, o.entry));
  }
  // Reached only by a value outside the enum, since each kind above returns. The switch has no
  // default on purpose of checking: a compiler that warns about unhandled enum values can then
  // point at a new kind that still has no text.
  return plainMessage(std::string());
}

// Works from the kind and not from which fields are filled, because an outcome may carry a path
// that its text does not show. Unlocked is such a case: it needs folder for opening it, yet only
// container is returned. When a text in message starts or stops quoting a path, its kind must move
// to the matching group here.
std::vector<std::string> OutcomeTexts::namedPaths(const Outcome& o) {
  using K = OutcomeKind;
  // Stays empty for kinds whose text quotes no whole path, so an empty result is a normal answer
  // and not a failure.
  std::vector<std::string> shown;
  switch (o.kind) {
    case K::NoPassword:
    case K::PasswordsDiffer:
    case K::PackingFailed:
    case K::CannotCreateContainer:
    case K::ListMade:  // the list's name is shown, not quoted
    case K::ListNotCreated:
    case K::ListNotOpenedToRecord:
    case K::ListNotCurrentToRecord:
    case K::ListEntryNotAdded:
    case K::ListNotOpenedToForget:
    case K::ListNotCurrentToForget:
    case K::ListNotOpenedToRead:
    case K::ListEmptied:
    case K::NoPasswordFirst:
    case K::NoEntrySelected:
    case K::CannotOpenContainer:
    case K::NotAContainer:
    case K::WrongPassword:
    case K::Tampered:
    case K::UnsealedNotWritten:
    case K::UnpackDamaged:
    case K::UnpackUnsafe:
    case K::UnpackDiskFull:
    case K::BackupPasswordWrong:
    case K::BackupNotOpened:
    case K::NotABackup:
    case K::BackupOutOfMemory:
    case K::BackupTooLarge:
    case K::BackupHoldsNothing:
    case K::BackupDamaged:
    case K::BackupOpened:
    case K::BackupNotRemoved:
    case K::BackupWrittenBeside:  // names without their directory
      break;
    // Entries are named relative to their folder; the folder itself by its path.
    case K::NotAFolder:
    case K::RootFolder:
    case K::HoldsOwnFiles:
    case K::ContainerNameTooLong:
    case K::EntryCannotBePacked:
    case K::EntryPathTooLong:
    case K::EntryNotKeptExactly:
    case K::FolderUnreadable:
    case K::EntryUnreadable:
    case K::EntryChanged:
    case K::DiskFullWhilePacking:
    case K::FolderChangedWhileLocking:
    case K::LockStopped:
    case K::Locked:
    case K::FolderNotRemoved:
    case K::AttributesLost:
    case K::GrantsToOthers:
    case K::AlreadyListed:
    case K::Listed:
      shown = {o.folder};
      break;
    case K::LeftoverExists:
    case K::NoSpaceToLock:
    case K::ProgramPathNotRegistered:
    case K::NoRoomToUnpack:
    case K::UnpackNotWritable:
    case K::NoFreshName:
    case K::WorkingDirectoryReplaced:
      // What path stands for differs by kind: a leftover file, a mount point, the program, or a
      // place for unpacking. A caller that compares these with the file it works on must not take
      // them for the folder or the container.
      shown = {o.path};
      break;
    case K::ListedContainerMissing:
    case K::UnlockStopped:
    case K::Unlocked:
    case K::PasswordChangeStopped:
    case K::ResealedNotRenamed:
    case K::ResealedNotDurable:
    case K::PasswordChanged:
    case K::InspectionStopped:
    case K::NotNamedAsContainer:
      shown = {o.container};
      break;
    case K::ContainerExists:
    case K::FolderKeptUnsure:
    case K::ChangesLeftInFolder:
    case K::FolderAlreadyAtTarget:
    case K::RestoredFolderUnsure:
      shown = {o.folder, o.container};
      break;
    case K::RestoredNotDurable:
    case K::ContainerReplacedDuringChange:
      shown = {o.path, o.container};
      break;
    case K::ContainerNotRenamed:
    case K::FolderAlreadyThere:
    case K::RestoredNotRenamed:
    case K::ContainerReplacedDuringUnlock:  // path: only when the container was renamed
      // All three fields are offered, and the erase below drops those that are empty. With folder
      // "/a/b", container "/a/b.lcw" and an empty path, the result is just the first two, in that
      // order.
      shown = {o.folder, o.container, o.path};
      break;
  }
  // Removes every empty element and keeps the order of the rest. Without it a caller would get an
  // empty string as if the text had quoted a path.
  std::erase(shown, std::string());
  return shown;
}

// Two passes: first everything in outcomes is told, including the question after an unlock, and
// only then is the list changed. Doing the removal inside the first pass would take the entry out
// of the grid before the later notices were shown.
Outcomes OutcomeTexts::tell(const Outcomes& outcomes, OperationContext& context, const Show& show) {
  Outcomes told = walk(outcomes, context.window, &context.platform, show);
  // Goes over the outcomes passed in, not over told, so what the list itself reports cannot start
  // another removal.
  for (const Outcome& outcome : outcomes) {
    if (!outcome.forgetListed) continue;
    // A fresh collector for each folder. With one shared by two folders, the messages of the first
    // would be turned into outcomes and told again after the second.
    DeferredMessages listMessages;
    // The list procedure writes its messages into listMessages instead of showing them, so they
    // can be turned into outcomes below and go through the same show function as the rest.
    removeFolderEntries(
        ListContext{listMessages, context.list, context.platform.programDirectory()},
        outcome.folder);
    // The second walk gives the list's outcomes the same treatment as the first ones, and
    // appending its result keeps told in the order in which things were shown.
    const Outcomes fromList = walk(listOutcomes(listMessages, context.platform.programDirectory()),
                                   context.window, &context.platform, show);
    told.insert(told.end(), fromList.begin(), fromList.end());
  }
  return told;
}

// Passes no platform, so a Yes to an unlock's question opens nothing, and forgetListed is not
// looked at. Outcomes that need either must go through an overload with an OperationContext. A
// backup's removal still happens, because walk does that without the platform.
void OutcomeTexts::tell(const Outcomes& outcomes, WindowPort& port, const Show& show) {
  walk(outcomes, port, nullptr, show);
}

// The lambda holds port by reference, which is sound because show is used only while this call
// runs and is not stored.
void OutcomeTexts::tell(const Outcomes& outcomes, WindowPort& port) {
  tell(outcomes, port, [&port](const Outcome&, const MessageRequest& request) {
    return port.showMessage(request);
  });
}

// Strictly in order: show an outcome, note it as told, then act on it. The actions depend on the
// answer or must come after the message, so nothing may be moved ahead of show. platform may be
// null; port is needed in either case.
Outcomes OutcomeTexts::walk(const Outcomes& outcomes, WindowPort& port, PlatformPort* platform,
                            const Show& show) {
  using K = OutcomeKind;
  Outcomes told;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& outcome = outcomes[i];
    const MessageAnswer answer = show(outcome, message(outcome));
    told.push_back(outcome);
    // The folder opens at once, before the next outcome is told, so a following notice appears
    // after it. The answer matters for Unlocked alone; for other kinds it is ignored.
    if (outcome.kind == K::Unlocked && answer == MessageAnswer::Yes && platform != nullptr) {
      platform->openFolder(outcome.folder);
    }
    if (outcome.removeBackup) {
      if (!fs::removeFile(outcome.path)) {
        // Made on the spot because the failure is known only now. It is told directly and is not
        // part of outcomes, so the lookahead below does not see it.
        const Outcome notRemoved{.kind = K::BackupNotRemoved, .path = outcome.path};
        show(notRemoved, message(notRemoved));
        told.push_back(notRemoved);
      }
      // An empty what means that the backup has no companion, and then there is nothing more to
      // delete.
      if (!outcome.what.empty()) fs::removeFile(outcome.what);
    }
    // Looks one outcome ahead. For Unlocked followed by GrantsToOthers, the first round finds the
    // notice and leaves the window alone, and the second round clears it; for Unlocked as the last
    // outcome, the first round clears it. The size test comes first, so the element after the last
    // is never read. The notice has to stand directly behind Unlocked for this to work.
    const bool noticeFollows = i + 1 < outcomes.size() && outcomes[i + 1].kind == K::GrantsToOthers;
    const bool successTold = outcome.kind == K::Locked || outcome.kind == K::GrantsToOthers ||
                             (outcome.kind == K::Unlocked && !noticeFollows);
    if (successTold) {
      port.setStatusText("");
      // Zero empties the bar, so that the window is ready for the next operation.
      port.setProgress(0);
    } else if (outcome.kind == K::NoEntrySelected || outcome.kind == K::ListedContainerMissing) {
      // These two refusals clear the text alone and leave the bar as it is; a changed password
      // does the reverse. Other failures touch neither.
      port.setStatusText("");
    } else if (outcome.kind == K::PasswordChanged) {
      port.setProgress(0);
    }
  }
  return told;
}

// Drops the list of what was told, since the message boxes have already shown it. The lambda's
// reference to context lives no longer than this call.
void OutcomeTexts::tell(const Outcomes& outcomes, OperationContext& context) {
  tell(outcomes, context, [&context](const Outcome&, const MessageRequest& request) {
    return context.window.showMessage(request);
  });
}

}  // namespace qelvarin
