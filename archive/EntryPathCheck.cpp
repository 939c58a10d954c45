#include "archive/EntryPathCheck.h"

#include <algorithm>

namespace qelvarin {

namespace {

constexpr int kKindShift = 62;
constexpr std::uint64_t kEndMask = (std::uint64_t{1} << kKindShift) - 1;

// The order of a walk: component by component, a path right before what lies below it. That is
// byte order with '/' below every other byte (no name holds a NUL).
bool walkLess(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

bool below(std::string_view entry, std::string_view directory) {
  return entry.size() > directory.size() && entry[directory.size()] == '/' &&
         entry.compare(0, directory.size(), directory) == 0;
}

}  // namespace

std::string_view EntryPathCheck::nameAt(std::size_t i) const {
  const std::uint64_t begin = i == 0 ? 0 : ends_[i - 1] & kEndMask;
  return std::string_view(names_).substr(begin, (ends_[i] & kEndMask) - begin);
}

std::size_t EntryPathCheck::firstNotBefore(std::string_view path) const {
  std::size_t low = 0;
  std::size_t high = ends_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (walkLess(nameAt(middle), path)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

std::optional<EntryPathCheck::Kind> EntryPathCheck::kindOf(std::string_view path) const {
  if (unordered_) {
    auto found = seen_.find(path);
    if (found == seen_.end()) return std::nullopt;
    return found->second;
  }
  const std::size_t i = firstNotBefore(path);
  if (i == ends_.size() || nameAt(i) != path) return std::nullopt;
  return static_cast<Kind>(ends_[i] >> kKindShift);
}

bool EntryPathCheck::anyBelow(std::string_view path) const {
  if (unordered_) {
    // In byte order the names below `path/` follow it directly.
    std::string under = std::string(path) + "/";
    auto next = seen_.lower_bound(under);
    return next != seen_.end() && next->first.compare(0, under.size(), under) == 0;
  }
  // In walk order they follow `path` itself directly.
  std::size_t i = firstNotBefore(path);
  if (i < ends_.size() && nameAt(i) == path) ++i;
  return i < ends_.size() && below(nameAt(i), path);
}

void EntryPathCheck::remember(std::string_view path, Kind kind) {
  if (!unordered_ && (ends_.empty() || walkLess(nameAt(ends_.size() - 1), path))) {
    names_.append(path);
    ends_.push_back(names_.size() | static_cast<std::uint64_t>(kind) << kKindShift);
    return;
  }
  if (!unordered_) {
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      seen_.emplace(std::string(nameAt(i)), static_cast<Kind>(ends_[i] >> kKindShift));
    }
    unordered_ = true;
    std::string().swap(names_);
    std::vector<std::uint64_t>().swap(ends_);
  }
  seen_.emplace(std::string(path), kind);
}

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
    const auto found = kindOf(prefix);
    if (found && *found != Kind::Directory) return false;
  }

  // A file or link must not take the place of a directory that earlier entries were written into.
  if (kind != Kind::Directory && anyBelow(path)) return false;

  if (const auto earlier = kindOf(path)) {
    // A directory may be named twice; anything else named twice could replace what came first.
    return kind == Kind::Directory && *earlier == Kind::Directory;
  }
  remember(path, kind);
  return true;
}

}  // namespace qelvarin
