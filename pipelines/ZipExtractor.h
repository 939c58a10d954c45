#pragma once

#include <string>

#include "pipelines/ZipPacker.h"

namespace qelvarin {

// Unpacks a ZIP file made by ZipPacker into a directory, restoring permissions, modification times
// and symbolic links. A hostile archive is refused before anything is written: an entry with an
// absolute path, a ".." or "." component, a path that runs through a link or a file of the same
// archive, a repeated name, or a kind of entry other than a file, directory or link. Nothing is
// ever written outside the target directory.
class ZipExtractor {
 public:
  enum class Result {
    Ok,
    CannotOpen,   // not a readable ZIP file
    UnsafeEntry,  // refused before anything was written
    Damaged,      // the archive breaks off or fails its checks while being unpacked
    CannotWrite,  // the target cannot be written
    Stopped,      // the caller asked to stop
  };

  // targetDirectory must exist; the caller created it and removes it after a failure.
  static Result extract(const std::string& archivePath, const std::string& targetDirectory,
                        const ZipCallbacks& callbacks);
};

}  // namespace qelvarin
