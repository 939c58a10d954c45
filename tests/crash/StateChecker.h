#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CrashStates.h"
#include "Recovery.h"

namespace qelvarin::test {

// Follows the README's recovery in a crash state and says what went wrong, if anything: the
// folder must be whole in the folder or in a container that unlocks to it, and nothing the README
// tells the user to delete may hold the only copy. The list of locked folders must open and be as
// it was before the operation or as the operation left it; a backup or a stored password under
// its name must be complete. A state of the complete recording must also keep what the operation
// promised when it said it succeeded.
class StateChecker {
 public:
  enum class Kind { Lock, Unlock, Passwd, Record, Backup, BackupPassword };
  struct Setup {
    Kind kind = Kind::Lock;
    std::string folderName;  // in the data root (root 0): the folder, or the file backed up
    std::string password;
    std::string newPassword;          // a password change: the container's new password
    TreeSnapshot original;            // the folder
    Recovery::Attributes attributes;  // and its user.* attributes
    std::string backedUp;             // the bytes backed up
    std::string scratch;              // an empty directory to materialise into
    bool listInProgram = true;        // root 1 holds the list database
  };

  StateChecker(const CrashStates& states, Setup setup);

  // Empty when the state is one the README recovers from.
  std::string verdict(const CrashStates::State& state);

  std::size_t materialised() const { return materialised_; }
  // Whether the operation changed the list at all, as its complete recording shows.
  bool listChanged() const { return before_ != after_; }

 private:
  // What the list database of a state holds: nullopt when it is missing, {"(unreadable)"} when it
  // cannot be read.
  using ListContent = std::optional<std::vector<std::string>>;
  ListContent listOf(const CrashStates::State& state);
  bool holds(const CrashStates::State& state, const std::string& name, std::uint64_t digest);
  // Whether the entry is a container that opens with the new password to the folder.
  bool holdsWithNew(const CrashStates::State& state, const std::string& name, std::uint64_t digest);
  bool backupComplete(const CrashStates::State& state, const std::string& name,
                      std::uint64_t digest);
  // 1 when the stored password matches, 0 when none is stored, -1 when one that does not match
  // stands under its name.
  int passwordStored(const CrashStates::State& state, std::uint64_t digest);
  std::string fresh();
  // The mode of an entry of the data root (0 when it cannot be materialised).
  mode_t modeOf(const CrashStates::State& state, const std::string& name);
  std::string folderVerdict(const CrashStates::State& state, bool complete);
  std::string passwdVerdict(const CrashStates::State& state, bool complete);

  const CrashStates& states_;
  Setup setup_;
  Recovery recovery_;
  Recovery newRecovery_;  // opens containers with the new password only
  std::map<std::pair<std::string, std::uint64_t>, bool> holds_, holdsWithNew_;
  std::map<std::uint64_t, ListContent> lists_;
  std::map<std::uint64_t, int> passwords_;
  ListContent before_, after_;
  std::size_t materialised_ = 0;
  int counter_ = 0;
};

}  // namespace qelvarin::test
