/*
 * Reduces what an operation reported to the one number the process exits with. Each outcome kind
 * maps to a status, and worse folds several statuses into one by the severity that rank assigns,
 * not by their numeric values. The fold over an operation's outcomes also demands a success among
 * them, so a run that reported only side notes does not pass for done. The same worse can then
 * combine the statuses of several operations.
 */
#include "cli/ExitStatus.h"

namespace qelvarin::cli {

namespace {

// Severity, kept apart from the exit numbers because the two orders differ: Refused is 5 and
// WrongPassword 3, yet Refused ranks 1 and WrongPassword 3. A new status needs a place here and in
// the order that --help prints.
int rank(ExitStatus status) {
  switch (status) {
    case ExitStatus::Done:
      return 0;
    case ExitStatus::Refused:
      return 1;
    case ExitStatus::Changed:
      return 2;
    case ExitStatus::WrongPassword:
      return 3;
    case ExitStatus::Usage:
      return 4;
    case ExitStatus::Damaged:
      return 5;
    case ExitStatus::Failed:
      return 6;
    case ExitStatus::Stopped:
      return 7;
  }
  // Reached only by a value that is none of the enumerators; it ranks like Failed.
  return 6;
}

}  // namespace

ExitStatus statusOf(OutcomeKind kind) {
  using K = OutcomeKind;
  // There is no default, so a compiler can warn when a new OutcomeKind is left out. Until it is
  // given a case, such a kind falls through to Failed below.
  switch (kind) {
    case K::Locked:
    case K::ListMade:
    case K::ListEmptied:
    case K::ProgramPathNotRegistered:
    case K::AttributesLost:
    case K::Unlocked:
    case K::GrantsToOthers:
    case K::PasswordChanged:
    case K::AlreadyListed:
    case K::Listed:
    case K::BackupOpened:
    case K::BackupWrittenBeside:
      // Done here means only that the outcome is no failure. ListMade, for one, is not a success
      // by isSuccess and cannot carry a run alone.
      return ExitStatus::Done;
    case K::NoPassword:
    case K::PasswordsDiffer:
    case K::NoPasswordFirst:
      return ExitStatus::Usage;
    case K::WrongPassword:
    case K::BackupPasswordWrong:
      return ExitStatus::WrongPassword;
    case K::NotAContainer:
    case K::Tampered:
    case K::UnpackDamaged:
    case K::UnpackUnsafe:
    case K::NotABackup:
    case K::BackupDamaged:
      return ExitStatus::Damaged;
    case K::NotAFolder:
    case K::RootFolder:
    case K::HoldsOwnFiles:
    case K::ContainerNameTooLong:
    case K::ContainerExists:
    case K::LeftoverExists:
    case K::EntryCannotBePacked:
    case K::EntryPathTooLong:
    case K::NoSpaceToLock:
    case K::EntryNotKeptExactly:
    case K::FolderAlreadyAtTarget:
    case K::NoRoomToUnpack:
      return ExitStatus::Refused;
    case K::FolderUnreadable:
    case K::EntryUnreadable:
    case K::EntryChanged:
    case K::DiskFullWhilePacking:
    case K::PackingFailed:
    case K::CannotCreateContainer:
    case K::ContainerNotRenamed:
    case K::FolderKeptUnsure:
    case K::FolderNotRemoved:
    case K::ListNotCreated:
    case K::ListNotOpenedToRecord:
    case K::ListNotCurrentToRecord:
    case K::ListEntryNotAdded:
    case K::ListNotOpenedToForget:
    case K::ListNotCurrentToForget:
    case K::ListNotOpenedToRead:
    case K::NoEntrySelected:
    case K::ListedContainerMissing:
    case K::CannotOpenContainer:
    case K::UnsealedNotWritten:
    case K::UnpackDiskFull:
    case K::UnpackNotWritable:
    case K::NoFreshName:
    case K::WorkingDirectoryReplaced:
    case K::RestoredNotDurable:
    case K::RestoredNotRenamed:
    case K::FolderAlreadyThere:
    case K::RestoredFolderUnsure:
    case K::ResealedNotRenamed:
    case K::ContainerReplacedDuringChange:
    case K::ResealedNotDurable:
    case K::NotNamedAsContainer:
    case K::BackupNotOpened:
    case K::BackupOutOfMemory:
    case K::BackupTooLarge:
    case K::BackupHoldsNothing:
    case K::BackupNotRemoved:
      return ExitStatus::Failed;
    case K::FolderChangedWhileLocking:
    case K::ChangesLeftInFolder:
    case K::ContainerReplacedDuringUnlock:
      return ExitStatus::Changed;
    case K::LockStopped:
    case K::UnlockStopped:
    case K::PasswordChangeStopped:
    case K::InspectionStopped:
      return ExitStatus::Stopped;
  }
  return ExitStatus::Failed;
}

bool isSuccess(OutcomeKind kind) {
  return kind == OutcomeKind::Locked || kind == OutcomeKind::Unlocked ||
         kind == OutcomeKind::PasswordChanged || kind == OutcomeKind::AlreadyListed ||
         kind == OutcomeKind::Listed;
}

// Outcomes holding Locked and ListMade give Done, while ListMade alone or an empty list gives
// Failed. A status worse than Done is returned as it is, whether or not a success stands beside
// it.
ExitStatus statusOf(const Outcomes& outcomes) {
  ExitStatus worst = ExitStatus::Done;
  bool succeeded = false;
  for (const Outcome& outcome : outcomes) {
    worst = worse(worst, statusOf(outcome.kind));
    succeeded = succeeded || isSuccess(outcome.kind);
  }
  return worst == ExitStatus::Done && !succeeded ? ExitStatus::Failed : worst;
}

// For Refused and WrongPassword the ranks are 1 and 3, so WrongPassword is returned although its
// exit number is the smaller.
ExitStatus worse(ExitStatus a, ExitStatus b) {
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace qelvarin::cli
