#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace qelvarin {

// How many names a fresh-name search tries before it gives up.
inline constexpr int kMaxFreshNameTries = 1000;
// The longest name a directory entry may have, in bytes, and the longest suffix a fresh-name
// search adds ("-1000").
inline constexpr std::size_t kMostNameBytes = 255;
inline constexpr std::size_t kFreshSuffixBytes = 5;
// Stands where a working name was cut.
inline constexpr char kCutMark[] = "…";

// path + suffix, whose last component, with `reserve` bytes more (a fresh-name suffix), fits in a
// name. When it would not, the last component is cut so that it fits: its first bytes (never part
// of a character: the cut goes back over UTF-8 continuation bytes), then "…", then the suffix.
// So a working name stays recognisable beside the folder it belongs to ("报表…压密").
inline std::string fittingName(const std::string& path, const std::string& suffix,
                               std::size_t reserve = 0) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t room = kMostNameBytes - reserve;
  if (path.size() - nameAt + suffix.size() <= room) return path + suffix;
  const std::size_t keep = room - suffix.size() - (sizeof kCutMark - 1);
  std::size_t cut = nameAt + keep;
  for (int back = 0;
       back < 3 && cut > nameAt && (static_cast<unsigned char>(path[cut]) & 0xc0) == 0x80; ++back) {
    --cut;
  }
  return path.substr(0, cut) + kCutMark + suffix;
}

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
