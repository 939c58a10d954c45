#include "ui/StartArguments.h"

#include <sys/stat.h>

namespace qelvarin {

std::optional<std::string> containerToOpen(const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory) {
  if (arguments.size() != 1) return std::nullopt;
  std::string path = arguments.front();
  static const std::string kExtension = ".lcw";
  if (path.size() <= kExtension.size() ||
      path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension) != 0) {
    return std::nullopt;
  }
  if (path.front() != '/') {
    if (workingDirectory.empty()) return std::nullopt;
    path = workingDirectory + (workingDirectory.back() == '/' ? "" : "/") + path;
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return path;
}

}  // namespace qelvarin
