#include "archive/EntryPathCheck.h"

#include <vector>

namespace qelvarin {

bool EntryPathCheck::accept(std::string_view path, Kind kind) {
  if (path.empty() || path.front() == '/') return false;
  if (kind == Kind::Directory && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;

  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return false;
    }
    components.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  // Every parent must be a directory of this archive or not named by it at all (then it is
  // created as a plain directory); never a link or a file.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    std::string_view prefix = path.substr(
        0, static_cast<std::size_t>(components[i].data() + components[i].size() - path.data()));
    auto found = seen_.find(prefix);
    if (found != seen_.end() && found->second != Kind::Directory) return false;
  }

  // A file or link must not take the place of a directory that earlier entries were written into.
  if (kind != Kind::Directory) {
    std::string below = std::string(path) + "/";
    auto next = seen_.lower_bound(below);
    if (next != seen_.end() && next->first.compare(0, below.size(), below) == 0) return false;
  }

  auto [where, inserted] = seen_.emplace(std::string(path), kind);
  if (!inserted) {
    // A directory may be named twice; anything else named twice could replace what came first.
    return kind == Kind::Directory && where->second == Kind::Directory;
  }
  return true;
}

}  // namespace qelvarin
