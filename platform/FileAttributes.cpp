/*
 * Translates between attribute bits and Unix permissions: reading and setting both work on the
 * write bits alone, follow links, and cannot bring back group or other write access once read-only
 * has cleared it.
 */
#include "platform/FileAttributes.h"

#include <sys/stat.h>

#include "platform/FileSystem.h"

namespace qelvarin {

bool setFileAttributes(const std::string& path, unsigned attributes) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttrReadOnly) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  // A mode that already fits, such as 0444 with 0x21, passes no step.
  if (mode == (st.st_mode & 07777)) return true;
  fs::crashPoint("chmod", path);
  bool changed = chmod(path.c_str(), mode) == 0;
  fs::crashPoint("chmod", path);
  return changed;
}

unsigned fileAttributes(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  unsigned attributes = kAttrArchive;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttrReadOnly;
  return attributes;
}

}  // namespace qelvarin
