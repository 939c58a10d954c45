#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace qelvarin {

// base when nothing stands there, otherwise the first of base + "-2", base + "-3", ... that is
// free: a temporary name never reuses, and so never removes, something the operation did not make.
inline std::string freshName(const std::string& base) {
  if (!fs::exists(base)) return base;
  for (int n = 2;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (!fs::exists(candidate)) return candidate;
  }
}

}  // namespace qelvarin
