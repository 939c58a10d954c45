#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace qelvarin {

// How many names a fresh-name search tries before it gives up.
inline constexpr int kMaxFreshNameTries = 1000;

// base when nothing stands there, otherwise the first of base + "-2", base + "-3", ... that is
// free: a temporary name never reuses, and so never removes, something the operation did not make.
// An empty string when there is none: the base holds a NUL byte (no file can have that name), or
// every one of the kMaxFreshNameTries names is taken. Callers stop then.
inline std::string freshName(const std::string& base) {
  if (base.empty() || base.find('\0') != std::string::npos) return {};
  if (!fs::exists(base)) return base;
  for (int n = 2; n <= kMaxFreshNameTries; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (!fs::exists(candidate)) return candidate;
  }
  return {};
}

}  // namespace qelvarin
