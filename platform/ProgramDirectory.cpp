/*
 * Finds the directory of the running executable and decides where data files go. The choice falls
 * on the executable's directory if it passes the write and marker tests, otherwise on a per-user
 * directory that is created on the way. Creation errors are not reported: the path is returned
 * either way.
 */
#include "platform/ProgramDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qelvarin {

namespace {

// The size test keeps the root "/" from becoming an empty string.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string userDataDirectory() {
  std::string base;
  // A relative XDG_DATA_HOME is to be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  // With XDG_DATA_HOME set to "/data/" this gives "/data/Qelvarin", without a doubled slash.
  return withoutTrailingSlash(base) + "/Qelvarin";
}

// mkdir -p: every missing component in turn.
void makePath(const std::string& path) {
  // The search starts at 1 to skip the leading slash: "/a/b" makes "/a", then "/a/b" once find
  // returns npos. A component that already exists counts as made.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string part = at == std::string::npos ? path : path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (at == std::string::npos) return;
  }
}

}  // namespace

std::string chooseProgramDirectory(const std::string& executableDirectory) {
  // access() also reports a read-only file system, which permission bits alone would not.
  if (!executableDirectory.empty() && ::access(executableDirectory.c_str(), W_OK) == 0 &&
      ::access((executableDirectory + "/" + kSystemWideMarker).c_str(), F_OK) != 0) {
    return withoutTrailingSlash(executableDirectory);
  }
  const std::string directory = userDataDirectory();
  makePath(directory);
  return directory;
}

std::string runningExecutableDirectory() {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A length equal to the buffer's size may mean a cut path, so it is treated as unknown.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/opt/q/prog" gives "/opt/q"; for "/prog" the substring would be empty, so the root is
  // returned by itself.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace qelvarin
