#include "StateChecker.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "list/ListDatabase.h"
#include "pipelines/BackupFile.h"
#include "platform/BackupPassword.h"

namespace qelvarin::test {
namespace {

constexpr char kListName[] = "已加密库";
constexpr char kPasswordFile[] = "backup-password";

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

StateChecker::StateChecker(const CrashStates& states, Setup setup)
    : states_(states),
      setup_(std::move(setup)),
      recovery_(setup_.original, setup_.password, setup_.scratch) {
  if (setup_.listInProgram) {
    before_ = listOf({0, {}, {}});
    after_ = listOf({states_.recording().ops.size(), {}, {}});
  }
}

std::string StateChecker::fresh() {
  return setup_.scratch + "/state-" + std::to_string(++counter_);
}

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

int StateChecker::passwordStored(const CrashStates::State& state, std::uint64_t digest) {
  auto found = passwords_.find(digest);
  if (found != passwords_.end()) return found->second;
  const std::string home = fresh();
  ++materialised_;
  std::filesystem::create_directories(home);
  int result = states_.materialiseEntry(state, 0, "Qelvarin", home + "/Qelvarin") ? 1 : -1;
  if (result > 0 && std::filesystem::exists(home + "/Qelvarin/" + kPasswordFile)) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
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

StateChecker::ListContent StateChecker::listOf(const CrashStates::State& state) {
  std::uint64_t digest = 0;
  std::vector<std::string> names;
  for (const auto& [name, hash] : states_.rootEntries(state, 1)) {
    if (!startsWith(name, kListName)) continue;
    names.push_back(name);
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

std::string StateChecker::folderVerdict(const CrashStates::State& state, bool complete) {
  const auto entries = states_.rootEntries(state, 0);
  const std::string& folder = setup_.folderName;
  const std::string container = folder + ".lcw";
  const std::string sealing = folder + "压密";
  auto has = [&](const std::string& name) { return entries.count(name) > 0; };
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
  if (complete && lock && !holdsName(container))
    return "the lock said it succeeded, and its container is gone or does not unlock";
  if (complete && !lock && !holdsName(folder))
    return "the unlock said it succeeded, and the folder is not back whole";
  return {};
}

std::string StateChecker::verdict(const CrashStates::State& state) {
  const bool complete = state.prefix == states_.recording().ops.size();
  std::string failure;
  switch (setup_.kind) {
    case Kind::Lock:
    case Kind::Unlock:
      failure = folderVerdict(state, complete);
      break;
    case Kind::Record:
      break;
    case Kind::Backup: {
      const auto entries = states_.rootEntries(state, 0);
      const std::string backup = setup_.folderName + "已加密备份.edb";
      const auto initial = states_.rootEntries({0, {}, {}}, 0);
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
  if (list != before_ && list != after_ && !madeEmpty)
    return "the list is neither as before nor as after";
  if (complete && list != after_) return "the list lost what the operation recorded in it";
  return {};
}

}  // namespace qelvarin::test
