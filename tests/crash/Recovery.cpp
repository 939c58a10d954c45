#include "Recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "container/ContainerFile.h"
#include "pipelines/ZipExtractor.h"
#include "platform/FileSystem.h"
#include "support/RecordingMessages.h"

namespace qelvarin::test {

bool Recovery::holdsFolder(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return false;
  if (S_ISDIR(status.st_mode)) return snapshotTree(path) == original_;
  if (!S_ISREG(status.st_mode)) return false;
  return zipHoldsFolder(path) || containerHoldsFolder(path);
}

std::vector<std::string> Recovery::sourcesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> sources;
  for (const auto& name : names) {
    if (holdsFolder(directory + "/" + name)) sources.push_back(name);
  }
  return sources;
}

bool Recovery::zipHoldsFolder(const std::string& zip) {
  const std::string target = scratch_ + "/unpacked-" + std::to_string(++unpacked_);
  if (mkdir(target.c_str(), 0700) != 0) return false;
  bool same = ZipExtractor::extract(zip, target, {}) == ZipExtractor::Result::Ok &&
              snapshotTree(target) == original_;
  fs::removeTree(target);
  return same;
}

bool Recovery::containerHoldsFolder(const std::string& container) {
  std::vector<std::string> passwords = {password_};
  passwords.insert(passwords.end(), otherPasswords_.begin(), otherPasswords_.end());
  for (const auto& password : passwords) {
    const std::string archive = scratch_ + "/unsealed-" + std::to_string(++unpacked_);
    RecordingMessages messages;
    // Reading leaves the container as it is, read-only included.
    bool same = readContainer(messages, container, password, archive) == ContainerReadResult::Ok &&
                zipHoldsFolder(archive);
    fs::removeFile(archive);
    if (same) return true;
  }
  return false;
}

}  // namespace qelvarin::test
