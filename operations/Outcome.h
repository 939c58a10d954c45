#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qelvarin {

// What an operation found or did, one thing at a time. An operation returns the things the user
// must hear of, in the order they are told: what decided it first, then what followed (the list,
// the leftovers). The words are chosen by OutcomeTexts, the exit statuses by the command line.
enum class OutcomeKind {
  // Before anything is touched: the passwords as typed.
  NoPassword,       // the password box is empty
  PasswordsDiffer,  // the two password boxes differ

  // A lock refused before anything is made.
  NotAFolder,            // folder
  RootFolder,            // folder
  HoldsOwnFiles,         // folder, what: the program's files in it
  ContainerNameTooLong,  // folder
  ContainerExists,       // folder, container
  LeftoverExists,        // path: an earlier run's working file
  EntryCannotBePacked,   // folder, entry, fileType
  EntryPathTooLong,      // folder, entry
  NoSpaceToLock,         // needed, path: the mount point, available
  EntryNotKeptExactly,   // folder, entry (empty: the folder as a whole)

  // A lock that failed and left the folder as it was.
  FolderUnreadable,      // folder, error
  EntryUnreadable,       // folder, entry, error
  EntryChanged,          // folder, entry
  DiskFullWhilePacking,  // folder
  PackingFailed,
  CannotCreateContainer,
  ContainerNotRenamed,        // path: the sealed file, container, folder
  FolderChangedWhileLocking,  // folder, entry (empty: the folder itself)
  LockStopped,                // folder

  // A lock that is done, and what followed it.
  Locked,               // folder
  FolderKeptUnsure,     // container, folder
  ChangesLeftInFolder,  // folder, container, entries
  FolderNotRemoved,     // folder
  // What the list reported (ListReport.h), here or after any operation that touches the list.
  ListMade,                  // path: the program directory: the list is made on first use
  ListNotCreated,            //
  ListNotOpenedToRecord,     //
  ListNotCurrentToRecord,    //
  ListEntryNotAdded,         //
  ListNotOpenedToForget,     //
  ListNotCurrentToForget,    //
  ListNotOpenedToRead,       // to read or delete the selected entry
  ListEmptied,               // every entry is deleted; the window shows its picture
  ProgramPathNotRegistered,  // path: the program

  // An unlock refused or failed; the container stays as it was.
  NoPasswordFirst,           // the unlock's password box is empty
  NoEntrySelected,           // no row of the list is picked
  ListedContainerMissing,    // container
  FolderAlreadyAtTarget,     // folder, container
  CannotOpenContainer,       // the reader's own words
  NotAContainer,             // the reader's own words
  WrongPassword,             // the reader's own words
  Tampered,                  // the reader's own words
  UnsealedNotWritten,        // the unsealed archive could not be written
  NoRoomToUnpack,            // needed, available, path: where it is unpacked
  UnpackDamaged,             //
  UnpackUnsafe,              //
  UnpackDiskFull,            //
  UnpackNotWritable,         // path: where it is unpacked
  NoFreshName,               // path: the name without its number
  WorkingDirectoryReplaced,  // path: the working directory
  UnlockStopped,             // container
  // The folder is unpacked, but the container stays.
  RestoredNotDurable,    // path: where it is, container
  RestoredNotRenamed,    // folder, path: where it is, container
  FolderAlreadyThere,    // folder, path: where it is, container
  RestoredFolderUnsure,  // folder, container
  // The folder is back.
  ContainerReplacedDuringUnlock,  // folder, container, path: where it stays (empty: its name)
  AttributesLost,                 // folder, items: entry and what it lost, closed
  Unlocked,                       // folder, container: asks whether to open the folder
  GrantsToOthers,                 // folder, items: entry and who may do what there

  // A password change; the reader's outcomes, NoFreshName and CannotCreateContainer too.
  PasswordChangeStopped,          // container
  ResealedNotRenamed,             // container
  ContainerReplacedDuringChange,  // container, path: the resealed file
  ResealedNotDurable,             // container
  PasswordChanged,                // container

  // Checking or listing a container; the reader's outcomes and the unpacking's verdicts too.
  InspectionStopped,  // container

  // Putting an existing container into the list; the reader's outcomes and the list's too.
  NotNamedAsContainer,  // container
  AlreadyListed,        // folder
  Listed,               // folder

  // Opening a backup, in the window only; an empty password is NoPassword.
  BackupPasswordWrong,  // the password is not the backup password
  BackupNotOpened,      // the backup file could not be opened
  NotABackup,           //
  BackupOutOfMemory,    //
  BackupTooLarge,       //
  BackupHoldsNothing,   // the backup keeps no content
  BackupDamaged,        //
  BackupOpened,         // path: the backup, what: its companion (empty: none); removeBackup
  BackupNotRemoved,     // the opened backup could not be deleted
  BackupWrittenBeside,  // path: the output name that was taken, entry: the name written
};

// The number of kinds, for tables over all of them.
inline constexpr int kOutcomeKinds = static_cast<int>(OutcomeKind::BackupWrittenBeside) + 1;

struct Outcome {
  OutcomeKind kind = OutcomeKind::NoPassword;
  std::string folder{};
  std::string container{};
  std::string path{};
  std::string entry{};
  std::string what{};
  std::vector<std::string> entries{};
  std::vector<std::pair<std::string, std::string>> items{};
  bool closed = false;
  int error = 0;
  mode_t fileType = 0;
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
  // An unlock's success: the list forgets `folder` once everything is told, as it always has, so
  // that the entry stays in the grid while the question waits.
  bool forgetListed = false;
  // An opened backup: it is deleted, and then its companion, once its success is told, as it
  // always has been; a failure to delete it is told at once.
  bool removeBackup = false;
};

using Outcomes = std::vector<Outcome>;

}  // namespace qelvarin
