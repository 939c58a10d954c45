#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvarin {

// The guard against hostile archive entries, applied to the bytes that will be created: every
// entry must name a place strictly inside the target directory, reached through directories of the
// same archive only ('/' is the only separator; '\' is an ordinary byte).
//
// The entries accepted are remembered one after another in one string while they come in the
// order a walk of a folder gives (each directory right before its content, names rising), as
// every archive of ours does: a million entries then take a few dozen bytes each. The first entry
// out of that order moves them all into a map, which takes any order.
class EntryPathCheck {
 public:
  enum class Kind { File, Directory, Link };

  // Accepts the entry and remembers it, or refuses it. path is the entry name as stored ('/'
  // separated, a directory possibly with a trailing '/').
  bool accept(std::string_view path, Kind kind);
  // Whether an entry accepted so far is the file of this name.
  bool acceptedFile(std::string_view path) const { return kindOf(path) == Kind::File; }

 private:
  std::optional<Kind> kindOf(std::string_view path) const;
  // Whether an entry accepted so far lies below the directory of this name.
  bool anyBelow(std::string_view path) const;
  void remember(std::string_view path, Kind kind);

  // In walk order: every name, and where each ends with its kind in the two top bits.
  std::string names_;
  std::vector<std::uint64_t> ends_;
  std::string_view nameAt(std::size_t i) const;
  std::size_t firstNotBefore(std::string_view path) const;
  // Once an entry came out of walk order.
  bool unordered_ = false;
  std::map<std::string, Kind, std::less<>> seen_;
};

}  // namespace qelvarin
