#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

namespace qelvarin::fs {

class DescriptorCloser;

// Removes one entry of a directory only while it is the very object expected, whatever other
// programs rename onto its name at any moment (an editor saves by writing a new file and renaming
// it over the old name; a sync client does the same).
//
// The entry is first taken out of every other program's path: renamed, never replacing anything,
// to a private name in the same directory that nobody else uses. What that rename moved is then
// checked under the private name (the same device, inode and kind as the status the caller
// accepted, and for a file or link the same size and modification time; a rename changes the
// change time, so the caller checks that one before the move) and removed. A file is checked
// through a descriptor that holds a read lease while it is removed: the system grants none while
// any process holds the file open for writing, so a file that a program keeps open to write to
// later stays; one that opens it for writing while the lease is held breaks it, which is asked at
// the last moment before the removal (the SIGIO a break sends, which would end the process, is
// ignored). Where no lease can be taken, the other checks are all there is. Anything else is
// renamed back under its name, never replacing what came there meanwhile: then it is kept under its
// name with kKeptSuffix (or at the private name when even that cannot be made), and the result says
// where.
//
// A crash between the steps can leave the entry under its private name, which starts with
// kAsidePrefix and ends with the entry's own name where that fits in a name.
class GuardedRemoval {
 public:
  enum class Outcome {
    Removed,         // the expected object was removed
    Gone,            // nothing stood at the name
    Changed,         // something else stood at the name, or it changed: it stays
    OpenForWriting,  // the expected file, but a process holds it open for writing: it stays
    Failed,          // a call failed (errno in error): what stood at the name stays
  };
  struct Result {
    Outcome outcome = Outcome::Failed;
    // Where what stood at the name stays when it could not go back under it (its name in the same
    // directory); empty when it stands under its own name.
    std::string keptAs;
    int error = 0;
  };

  static constexpr std::string_view kAsidePrefix = ".qelvarin-removing-";
  static constexpr std::string_view kKeptSuffix = "（加密期间的另一版本）";

  // Removes `name` from the directory open as dirFd (a directory only when empty) when
  // accepts(status at the name, taken just before it moves) says it is the entry to remove.
  // `shownAs` names the entry for the steps.
  // With `first`, called once the object is known to be the expected one and only it is held,
  // before it is removed: the place to give its name to its successor. False (errno set) keeps
  // it, put back under its name where that is still free.
  // With `closer`, the descriptor of a removed file is closed there, so that freeing its blocks
  // does not hold up the next removal.
  static Result remove(int dirFd, const std::string& name, const std::string& shownAs,
                       const std::function<bool(const struct stat&)>& accepts,
                       const std::function<bool()>& first = {}, DescriptorCloser* closer = nullptr);

  // Whether `name` is a private name that `entry` (a name in the same directory) was given here.
  static bool isAsideName(const std::string& name, const std::string& entry);
};

}  // namespace qelvarin::fs
