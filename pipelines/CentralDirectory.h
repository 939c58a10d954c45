#pragma once

#include <cstdint>
#include <string>

#include "pipelines/ZipRecords.h"

namespace qelvarin {

// One file header of a ZIP archive's central directory: what a seekable reader takes an entry's
// kind, mode and time from (a local header carries neither the kind nor the mode).
struct CentralEntry {
  std::string name;
  unsigned mode = 0;          // type and permission bits, as stat(2) gives them
  std::uint64_t size = 0;     // uncompressed
  std::int64_t modified = 0;  // seconds since the epoch
  bool acl = false;           // it carries an access or default ACL (set by the archive's readers)
};

// The entry a central file header describes: `record` as zip::parseRecord took it from p. The
// kind and mode come from the external attributes as libarchive's seekable ZIP reader takes them:
// a Unix maker's mode, otherwise the DOS directory bit; a name ending in '/' is a directory. The
// time is the extended timestamp's, else the DOS time's.
CentralEntry centralEntry(const char* p, const zip::Record& record);

}  // namespace qelvarin
