#pragma once

#include <sys/stat.h>

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

#include "platform/FileSystem.h"

namespace qelvarin::test {

// The whole content of a file; empty when it cannot be read.
inline std::string readAll(const std::string& path) {
  std::string bytes;
  fs::readWholeFile(path, bytes);
  return bytes;
}

// The names in a directory, sorted: what the user would see in a file manager.
inline QStringList namesIn(const std::string& directory) {
  QStringList names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names << QString::fromStdString(entry.path().filename().string());
  }
  names.sort();
  return names;
}

// No write bit left for anyone: the read-only attribute as this platform keeps it.
inline bool isReadOnly(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && (status.st_mode & 0222) == 0;
}

}  // namespace qelvarin::test
