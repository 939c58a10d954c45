#pragma once

#include <string>

namespace qelvarin {

// The files that belong to a chosen backup path P, always in P's own directory.
struct BackupNames {
  // P without its last 3 GBK bytes + "edt"; empty when P's file name is too short to have one, or
  // when the name would be P itself.
  std::string companion;
  // P without its last 14 GBK bytes + "(已打开备份)". A file name shorter than 14 bytes keeps its
  // whole name and gets the suffix, so that the cut never reaches into the directory.
  std::string output;
};

BackupNames backupNames(const std::string& backupPath);

}  // namespace qelvarin
