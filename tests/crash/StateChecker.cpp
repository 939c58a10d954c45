/*
 * Judges one possible state after a crash: verdict() returns an empty string if the state is
 * acceptable, or else a sentence saying what is wrong. It picks the rules by the kind of
 * operation, looking at entries of root 0, and then, if the setup asks for it, checks the list in
 * root 1. Entries are rebuilt under fresh scratch paths, tested and removed. Results are cached by
 * digest, because many states can share the same entry. Stricter rules apply once a state includes
 * all recorded changes.
 */
#include "StateChecker.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "list/ListDatabase.h"
#include "operations/BackupFile.h"
#include "platform/BackupPassword.h"
#include "platform/GuardedRemoval.h"

namespace qelvarin::test {
namespace {

constexpr char kListName[] = "已加密库";
constexpr char kPasswordFile[] = "backup-password";

// Restored trees can have modes that forbid entering or emptying a directory, so each directory
// gets 0700 before the iterator steps into it. Links are left out because chmod would change their
// target. Errors are ignored; for a plain file the loop does nothing and remove_all deletes it.
void removeAll(const std::string& path) {
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path, ignored);
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

}  // namespace

// Both recoveries read setup_, not the moved-from parameter, so setup_ must be initialised before
// them. The new-password one has its own scratch directory, since both number their unpacked files
// from 1. before_ and after_ are the list with none and with all of the recorded changes.
StateChecker::StateChecker(const CrashStates& states, Setup setup)
    : states_(states),
      setup_(std::move(setup)),
      recovery_(setup_.original, setup_.password, setup_.scratch),
      newRecovery_(setup_.original, setup_.newPassword, setup_.scratch + "/new") {
  if (!setup_.newPassword.empty()) std::filesystem::create_directories(setup_.scratch + "/new");
  recovery_.expectAttributes(setup_.attributes);
  newRecovery_.expectAttributes(setup_.attributes);
  if (setup_.listInProgram) {
    before_ = listOf({0, {}, {}});
    after_ = listOf({states_.recording().ops.size(), {}, {}});
  }
}

// Only makes up a name that was not used before; the caller creates the path and removes it.
std::string StateChecker::fresh() {
  return setup_.scratch + "/state-" + std::to_string(++counter_);
}

// Whether the entry of root 0 yields the folder under the old password. The digest stands for the
// content, so a second state with the same name and digest is answered without a rebuild; failures
// are cached as well. An entry that cannot be rebuilt counts as not holding the folder.
bool StateChecker::holds(const CrashStates::State& state, const std::string& name,
                         std::uint64_t digest) {
  auto key = std::make_pair(name, digest);
  auto found = holds_.find(key);
  if (found != holds_.end()) return found->second;
  const std::string path = fresh();
  ++materialised_;
  bool result = states_.materialiseEntry(state, 0, name, path) && recovery_.holdsFolder(path);
  removeAll(path);
  holds_[key] = result;
  return result;
}

// Needs a cache of its own: the same name and digest can give another answer under the new
// password.
bool StateChecker::holdsWithNew(const CrashStates::State& state, const std::string& name,
                                std::uint64_t digest) {
  auto key = std::make_pair(name, digest);
  auto found = holdsWithNew_.find(key);
  if (found != holdsWithNew_.end()) return found->second;
  const std::string path = fresh();
  ++materialised_;
  bool result = states_.materialiseEntry(state, 0, name, path) && newRecovery_.holdsFolder(path);
  removeAll(path);
  holdsWithNew_[key] = result;
  return result;
}

// Returns the whole st_mode, file type included, or 0 if the entry cannot be rebuilt.
mode_t StateChecker::modeOf(const CrashStates::State& state, const std::string& name) {
  const std::string path = fresh();
  struct stat status {};
  const bool there =
      states_.materialiseEntry(state, 0, name, path) && lstat(path.c_str(), &status) == 0;
  removeAll(path);
  return there ? status.st_mode : 0;
}

// Shares the holds_ cache with holds(), though it asks a different question. The keys do not mix
// in verdict(), where the Backup case uses this method and not holds(); a rule that needs both
// would need a second cache.
bool StateChecker::backupComplete(const CrashStates::State& state, const std::string& name,
                                  std::uint64_t digest) {
  auto key = std::make_pair(name, digest);
  auto found = holds_.find(key);
  if (found != holds_.end()) return found->second;
  const std::string path = fresh();
  ++materialised_;
  std::string kept;
  BackupFile backup;
  bool result = states_.materialiseEntry(state, 0, name, path) &&
                backup.open(path, setup_.password) == BackupOpenResult::Ok &&
                backup.readKeptBytes(kept) == BackupOpenResult::Ok && kept == setup_.backedUp;
  backup.close();
  removeAll(path);
  holds_[key] = result;
  return result;
}

// Returns 1 if the stored password matches, 0 if none is stored and -1 if it does not match or the
// directory cannot be rebuilt. The directory is built inside a temporary home, and XDG_CONFIG_HOME
// points there during the check.
int StateChecker::passwordStored(const CrashStates::State& state, std::uint64_t digest) {
  auto found = passwords_.find(digest);
  if (found != passwords_.end()) return found->second;
  const std::string home = fresh();
  ++materialised_;
  std::filesystem::create_directories(home);
  int result = states_.materialiseEntry(state, 0, "Qelvarin", home + "/Qelvarin") ? 1 : -1;
  if (result > 0 && std::filesystem::exists(home + "/Qelvarin/" + kPasswordFile)) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv. Whether the variable was set
    // at all is kept in old, so that an unset one is unset again rather than left empty.
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    result = checkBackupPassword(setup_.password) == BackupPasswordCheck::Matches ? 1 : -1;
    if (old != nullptr) {
      setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  } else if (result > 0) {
    result = 0;  // not stored: as before the command
  }
  removeAll(home);
  passwords_[digest] = result;
  return result;
}

// Gives no value when there is no list, and the single entry "(unreadable)" when it or a file
// beside it cannot be restored or read. All names that start with the list's name are restored
// together.
StateChecker::ListContent StateChecker::listOf(const CrashStates::State& state) {
  std::uint64_t digest = 0;
  std::vector<std::string> names;
  for (const auto& [name, hash] : states_.rootEntries(state, 1)) {
    if (!startsWith(name, kListName)) continue;
    names.push_back(name);
    // The multiplication gives each file a different weight, so two files that swap contents
    // change the digest; overflow just wraps.
    digest = digest * 1099511628211ULL + hash + std::hash<std::string>()(name);
  }
  auto found = lists_.find(digest);
  if (found != lists_.end()) return found->second;
  ListContent content;
  const std::string directory = fresh();
  std::filesystem::create_directories(directory);
  bool ok = true;
  for (const auto& name : names)
    ok = states_.materialiseEntry(state, 1, name, directory + "/" + name) && ok;
  const std::string file = directory + "/" + kListName;
  if (ListDatabase::exists(file)) {
    ++materialised_;
    auto paths = ListDatabase::tryReadAllPaths(file);
    content = ok && paths ? *paths : std::vector<std::string>{"(unreadable)"};
  }
  removeAll(directory);
  lists_[digest] = content;
  return content;
}

// Applies the rules in order and returns the first one broken. For a folder "docs" the container
// is "docs.lcw", and names starting with "docs.lcw8" count as working files.
std::string StateChecker::folderVerdict(const CrashStates::State& state, bool complete) {
  const auto entries = states_.rootEntries(state, 0);
  const std::string& folder = setup_.folderName;
  const std::string container = folder + ".lcw";
  const std::string sealing = folder + "压密";
  auto has = [&](const std::string& name) { return entries.count(name) > 0; };
  // The has() test comes first because at() throws on a missing name.
  auto holdsName = [&](const std::string& name) {
    return has(name) && holds(state, name, entries.at(name));
  };
  const bool lock = setup_.kind == Kind::Lock;
  std::string working;
  for (const auto& entry : entries)
    if (startsWith(entry.first, container + "8")) working = entry.first;

  if (has(sealing) && !holdsName(folder))
    return "“" + sealing + "” beside a folder that is not whole: the README says to delete it";
  if (!working.empty() && !holdsName(container))
    return "“" + working + "” without a container that unlocks to the folder";
  // With both present, the side the operation relies on must be whole: the container for a lock,
  // which may have begun to remove the folder, and the folder for an unlock.
  if (has(container) && has(folder)) {
    if (lock && !holdsName(container))
      return "the folder and its container after a lock, and the container does not unlock";
    if (!lock && !holdsName(folder))
      return "the folder and its container after an unlock, and the folder is not whole: the "
             "README says to delete the container";
  } else if (has(container)) {
    if (!holdsName(container)) return "the container alone, and it does not unlock to the folder";
  } else if (has(folder)) {
    if (!holdsName(folder)) return "the folder alone, and it is not whole";
  } else if (!has(sealing)) {
    return "neither the folder nor its container";
  }
  // Needed besides the rules above: a whole folder alone is fine in the middle of a lock, but not
  // once the lock is complete.
  if (complete && lock && !holdsName(container))
    return "the lock said it succeeded, and its container is gone or does not unlock";
  if (complete && !lock && !holdsName(folder))
    return "the unlock said it succeeded, and the folder is not back whole";
  return {};
}

// A password change: the container opens with the old or the new password to the folder; while
// the new file beside it (“….lcw新”, which the README says to delete) stands, the container is the
// old one, whole under the old password. Once the change said it succeeded, the container opens
// with the new password.
std::string StateChecker::passwdVerdict(const CrashStates::State& state, bool complete) {
  const auto entries = states_.rootEntries(state, 0);
  const std::string container = setup_.folderName + ".lcw";
  std::string resealed, aside;
  for (const auto& entry : entries) {
    if (startsWith(entry.first, container + "新")) resealed = entry.first;
    if (fs::GuardedRemoval::isAsideName(entry.first, container)) aside = entry.first;
  }
  if (entries.count(setup_.folderName) > 0) return "a folder appeared beside the container";
  // The new container is not in place yet, so the one set aside must still open with the old
  // password.
  if (entries.count(container) == 0) {
    // Taken aside for the new one to take its name: the README says to rename it back.
    if (!aside.empty()) {
      return holds(state, aside, entries.at(aside))
                 ? std::string()
                 : "“" + aside + "” without a container, and it is not the old one, whole";
    }
    return resealed.empty() ? "the container is gone"
                            : "only “" + resealed + "” is left, which the README says to delete";
  }
  const std::uint64_t digest = entries.at(container);
  const bool opensOld = holds(state, container, digest);
  if (!resealed.empty() && !opensOld)
    return "“" + resealed +
           "” beside a container that does not open with the old password: the README says to "
           "delete it";
  // The new password is tried only if the old one fails, which saves a rebuild.
  if (!opensOld && !holdsWithNew(state, container, digest))
    return "the container opens with neither password to the folder";
  // The old container is already aside here, so the one under its name must be the new one.
  if (!aside.empty() && !holdsWithNew(state, container, digest))
    return "“" + aside +
           "” beside a container that does not open with the new password: the README says to "
           "delete it";
  if (complete && !holdsWithNew(state, container, digest))
    return "the password change said it succeeded, and the container does not open with the new "
           "password";
  // State 0 supplies the mode from before the change; a container that went from 0600 to 0644
  // fails here.
  if (complete && modeOf(state, container) != modeOf({0, {}, {}}, container))
    return "the password change said it succeeded, and the container lost the old one's mode";
  if (complete && !resealed.empty())
    return "the password change succeeded and left “" + resealed + "”";
  return {};
}

std::string StateChecker::verdict(const CrashStates::State& state) {
  // With 40 recorded changes, a prefix of 40 is complete and one of 39 is not; only then must the
  // result be there.
  const bool complete = state.prefix == states_.recording().ops.size();
  std::string failure;
  switch (setup_.kind) {
    case Kind::Lock:
    case Kind::Unlock:
      failure = folderVerdict(state, complete);
      break;
    case Kind::Passwd:
      failure = passwdVerdict(state, complete);
      break;
    case Kind::Record:
      break;
    case Kind::Backup: {
      const auto entries = states_.rootEntries(state, 0);
      const std::string backup = setup_.folderName + "已加密备份.edb";
      const auto initial = states_.rootEntries({0, {}, {}}, 0);
      // The file backed up must keep its initial digest in each state. A missing backup is
      // accepted until the state is complete, but one under its final name must be whole at once.
      if (entries.count(setup_.folderName) == 0 ||
          entries.at(setup_.folderName) != initial.at(setup_.folderName)) {
        failure = "the file backed up changed";
      } else if (entries.count(backup) > 0 && !backupComplete(state, backup, entries.at(backup))) {
        failure = "a backup under its name that does not open to the file's bytes";
      } else if (complete && entries.count(backup) == 0) {
        failure = "the backup said it was made, and it is gone";
      }
      break;
    }
    case Kind::BackupPassword: {
      const auto entries = states_.rootEntries(state, 0);
      // A missing directory counts as 0, not stored, which is a failure only in a complete state;
      // -1 is a failure in any state.
      const int stored =
          entries.count("Qelvarin") > 0 ? passwordStored(state, entries.at("Qelvarin")) : 0;
      if (stored < 0) failure = "a stored password under its name that does not match";
      if (complete && stored == 0) failure = "the password said it was stored, and it is not";
      break;
    }
  }
  if (!failure.empty() || !setup_.listInProgram) return failure;
  const ListContent list = listOf(state);
  if (list && list->size() == 1 && list->front() == "(unreadable)")
    return "the list cannot be read";
  // A first list is made empty, then the entry goes in.
  const bool madeEmpty = !before_ && list && list->empty();
  // A missing list and an empty one differ here. If there was none before and the operation adds
  // one entry, then no list, an empty list and the list with that entry all pass, but in a
  // complete state only the last does.
  if (list != before_ && list != after_ && !madeEmpty)
    return "the list is neither as before nor as after";
  if (complete && list != after_) return "the list lost what the operation recorded in it";
  return {};
}

}  // namespace qelvarin::test
