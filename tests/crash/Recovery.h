#pragma once

#include <algorithm>  // FolderTree.h sorts
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/FolderTree.h"

namespace qelvarin::test {

// What a user can get a folder back from after a crash: a directory that is the folder, a plain ZIP
// of it, or a container of it sealed with the password. `scratch` is an empty directory outside
// the place being searched, used to unpack candidates.
class Recovery {
 public:
  Recovery(TreeSnapshot original, std::string password, std::string scratch)
      : original_(std::move(original)),
        password_(std::move(password)),
        scratch_(std::move(scratch)) {}

  // The user.* attributes of a tree, by relative path ("" the root) and name; links have none.
  using Attributes = std::map<std::pair<std::string, std::string>, std::string>;
  static Attributes userAttributesOf(const std::string& root);
  // The folder must also carry exactly these user.* attributes.
  void expectAttributes(Attributes attributes) { attributes_ = std::move(attributes); }

  // A container may also open with this password (one whose password was being changed).
  void alsoTry(std::string password) { otherPasswords_.push_back(std::move(password)); }

  // Whether the directory, ZIP file or container at path yields exactly the original folder.
  bool holdsFolder(const std::string& path);
  // Every entry of directory that holds the folder, by name.
  std::vector<std::string> sourcesIn(const std::string& directory);

 private:
  bool zipHoldsFolder(const std::string& zip);
  bool containerHoldsFolder(const std::string& container);
  bool treeIsFolder(const std::string& directory);

  TreeSnapshot original_;
  std::string password_;
  std::string scratch_;
  std::vector<std::string> otherPasswords_;
  std::optional<Attributes> attributes_;
  int unpacked_ = 0;
};

}  // namespace qelvarin::test
