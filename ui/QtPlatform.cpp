#include "ui/QtPlatform.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace qelvarin {

namespace {

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string userDataDirectory() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  return withoutTrailingSlash(base) + "/Qelvarin";
}

}  // namespace

QtPlatform::QtPlatform()
    : programDirectory_(
          chooseProgramDirectory(QCoreApplication::applicationDirPath().toStdString())) {}

std::string QtPlatform::chooseProgramDirectory(const std::string& executableDirectory) {
  // access() also reports a read-only file system, which permission bits alone would not.
  if (!executableDirectory.empty() && ::access(executableDirectory.c_str(), W_OK) == 0) {
    return withoutTrailingSlash(executableDirectory);
  }
  const std::string directory = userDataDirectory();
  QDir().mkpath(QString::fromStdString(directory));
  return directory;
}

void QtPlatform::openFolder(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace qelvarin
