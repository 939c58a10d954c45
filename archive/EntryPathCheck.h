#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qelvarin {

// The guard against hostile archive entries, applied to the bytes that will be created: every
// entry must name a place strictly inside the target directory, reached through directories of the
// same archive only ('/' is the only separator; '\' is an ordinary byte).
class EntryPathCheck {
 public:
  enum class Kind { File, Directory, Link };

  // Accepts the entry and remembers it, or refuses it. path is the entry name as stored ('/'
  // separated, a directory possibly with a trailing '/').
  bool accept(std::string_view path, Kind kind);
  // Whether an entry accepted so far is the file of this name.
  bool acceptedFile(std::string_view path) const {
    auto found = seen_.find(path);
    return found != seen_.end() && found->second == Kind::File;
  }

 private:
  std::map<std::string, Kind, std::less<>> seen_;
};

}  // namespace qelvarin
