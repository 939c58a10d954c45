#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/MessagePort.h"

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
  Locked,                    // folder
  FolderKeptUnsure,          // container, folder
  ChangesLeftInFolder,       // folder, container, entries
  FolderNotRemoved,          // folder
  ListMade,                  // path: the program directory; message: the list's notice
  ListFailed,                // message: the list's own words
  ProgramPathNotRegistered,  // path: the program
};

// The number of kinds, for tables over all of them.
inline constexpr int kOutcomeKinds = static_cast<int>(OutcomeKind::ProgramPathNotRegistered) + 1;

struct Outcome {
  OutcomeKind kind = OutcomeKind::NoPassword;
  std::string folder{};
  std::string container{};
  std::string path{};
  std::string entry{};
  std::string what{};
  std::vector<std::string> entries{};
  int error = 0;
  mode_t fileType = 0;
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
  // Only for the list's messages, which the list words itself.
  MessageRequest message{};
};

using Outcomes = std::vector<Outcome>;

}  // namespace qelvarin
