/*
 * Narrows a command line to one path with text checks first, so the file system is asked only
 * about a name that passed them.
 */
#include "ui/StartArguments.h"

#include <sys/stat.h>

namespace qelvarin {

std::optional<std::string> containerToOpen(const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory) {
  if (arguments.size() != 1) return std::nullopt;
  std::string path = arguments.front();
  // The desktop matches "*.lcw" without regard to case, and so does this.
  static const std::string kExtension = ".lcw";
  // A bare ".lcw" is refused; "a.lcw" is the shortest argument that passes.
  if (path.size() <= kExtension.size()) return std::nullopt;
  for (size_t i = 0; i < kExtension.size(); ++i) {
    const char c = path[path.size() - kExtension.size() + i];
    if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != kExtension[i]) return std::nullopt;
  }
  if (path.front() != '/') {
    if (workingDirectory.empty()) return std::nullopt;
    path = workingDirectory + (workingDirectory.back() == '/' ? "" : "/") + path;
  }
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file passes.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return path;
}

}  // namespace qelvarin
