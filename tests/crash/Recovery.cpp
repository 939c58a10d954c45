/*
 * Decides whether something left on disk still yields the original folder, by turning it into a
 * directory tree and comparing that with the snapshot. holdsFolder() compares a directory
 * directly; a regular file is first unpacked as a ZIP, then unsealed as a container whose content
 * goes through the same ZIP check. The unpacked copies go under scratch_, with numbers from one
 * shared counter, and are removed after the comparison.
 */
#include "Recovery.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>

#include "archive/ZipExtractor.h"
#include "container/ContainerFile.h"
#include "platform/FileSystem.h"
#include "support/RecordingMessages.h"

namespace qelvarin::test {

// Links are skipped here because the expected attributes have none for them either. A value that
// cannot be read is kept as "(unreadable)", so it shows up as a difference.
Recovery::Attributes Recovery::userAttributesOf(const std::string& root) {
  Attributes attributes;
  auto read = [&](const std::string& path, const std::string& relative) {
    std::string names(65536, '\0');
    const ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
    names.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // The list is names that each end in a NUL: after "user.a" at 0 the next name starts at 7.
    for (std::size_t at = 0; at < names.size();) {
      const std::string name = names.c_str() + at;
      at += name.size() + 1;
      if (name.compare(0, 5, "user.") != 0) continue;
      std::string value(65536, '\0');
      const ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
      value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      attributes[{relative, name}] = got < 0 ? "(unreadable)" : value;
    }
  };
  read(root, "");
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_symlink())
      read(item.path().string(), item.path().lexically_relative(root).string());
  }
  return attributes;
}

// Attributes are compared only once expectAttributes() has been called.
bool Recovery::treeIsFolder(const std::string& directory) {
  return snapshotTree(directory) == original_ &&
         (!attributes_ || userAttributesOf(directory) == *attributes_);
}

bool Recovery::holdsFolder(const std::string& path) {
  // lstat does not follow links, so a symlink to a whole folder does not count.
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return false;
  if (S_ISDIR(status.st_mode)) return treeIsFolder(path);
  if (!S_ISREG(status.st_mode)) return false;
  return zipHoldsFolder(path) || containerHoldsFolder(path);
}

std::vector<std::string> Recovery::sourcesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    names.push_back(item.path().filename().string());
  }
  // Directory order is unspecified; sorting makes the result repeatable.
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
  bool same =
      ZipExtractor::extract(zip, target, {}) == ZipExtractor::Result::Ok && treeIsFolder(target);
  fs::removeTree(target);
  return same;
}

// Tries the main password first, then the others, and stops at the first that yields the folder.
// For a first candidate, the ZIP try takes unpacked-1, the unsealing unsealed-2 and its content
// unpacked-3.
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
