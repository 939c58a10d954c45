#pragma once

#include <string>
#include <utility>
#include <vector>

#include "archive/AttributeRestore.h"

namespace qelvarin {

// Words the grants to others of a restored folder's ACLs for the notice after its unlock: who (a
// user or group by name, with its number) may do what on which entry, and whether it is the
// default that entries made there later inherit.
class AclGrantNotice {
 public:
  // Each grant's entry and who may do what there.
  static std::vector<std::pair<std::string, std::string>> items(
      const std::vector<AclGrantRestored>& grants);
  // Empty when there is nothing to tell.
  static std::string message(const std::string& folder,
                             const std::vector<AclGrantRestored>& grants);
  // "用户“bob”（1001）：读、写" and the like.
  static std::string describe(const AclGrantRestored& grant);
};

}  // namespace qelvarin
