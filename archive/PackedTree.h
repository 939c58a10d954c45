#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "archive/PackedEntry.h"

namespace qelvarin {

// What a lock packed, held against the folder as it is now. The folder is not frozen while it is
// locked: an editor saves into it, a download finishes into it. Only what is still exactly as it
// was packed (same device, inode, kind, size, modification and change time) is ever removed, each
// entry through its own directory's descriptor, so that nothing added or changed since is lost.
// Each entry is taken out of other programs' path before it goes (fs::GuardedRemoval): whatever
// they rename onto its name at any moment stays, and so does a file that a process holds open for
// writing when its turn comes.
class PackedTree {
 public:
  // `entries` as the packer gives them: depth first, each directory before its content.
  PackedTree(std::string folder, const struct stat& root, const std::vector<PackedEntry>& entries);

  // The first entry (relative to the folder) that is no longer as packed, or that was added since;
  // an empty name when the folder itself is not the one packed. Nothing when all is as packed. An
  // entry that cannot be examined counts as changed.
  std::optional<std::string> findChange() const;

  struct Removal {
    // Entries left in the folder because they changed, came in after packing or were open for
    // writing; an entry that could not go back under its name is named where it stays.
    std::vector<std::string> changed;
    int error = 0;  // of the first removal that failed for another reason
    bool folderRemoved = false;
  };
  // Removes every entry that is still as packed, content before its directory, and the folder
  // when nothing else is left in it.
  Removal remove() const;

 private:
  struct Walk;
  std::string folder_;
  struct stat root_;
  const std::vector<PackedEntry>& entries_;
  std::vector<std::size_t> ends_;  // for each entry, the index just past its content
  bool shareable_ = true;          // its removal may go on two threads
};

}  // namespace qelvarin
