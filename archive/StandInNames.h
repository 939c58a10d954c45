#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace qelvarin {

// The names a ZIP file's standard name field holds for names that are not UTF-8 (which it cannot
// hold as they are): each byte that is not part of a well-formed UTF-8 character becomes "%XX"
// (its value in two uppercase hexadecimal digits), the rest stays; where that gives the name of a
// sibling, or another stand-in, "~2", "~3", ... follows. The name's own bytes travel in a field of
// our own (NameField), which the unlock restores; other ZIP readers get every file under its
// stand-in.
class StandInNames {
 public:
  // For the names of one directory, all of them.
  explicit StandInNames(const std::vector<std::string>& siblings);

  // The stand-in for one of the siblings; empty for a name that is well-formed UTF-8.
  std::string forName(const std::string& name);

  // The stand-in of a name on its own, before any sibling is considered.
  static std::string escaped(const std::string& name);

 private:
  std::unordered_set<std::string> taken_;
};

}  // namespace qelvarin
