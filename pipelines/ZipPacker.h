#pragma once

#include <functional>
#include <string>

namespace qelvarin {

// Progress of a ZIP pack or unpack: a whole percentage of the bytes processed, and a call that lets
// the window repaint while the work runs.
struct ZipCallbacks {
  std::function<void(int percent)> onPercent;
  std::function<void()> keepResponsive;
};

// Packs a folder into one ZIP file whose entry names are relative to the folder. Empty folders,
// empty files, symbolic links (stored as links, never followed), permissions and modification
// times are kept; names are UTF-8; sizes and counts beyond the classic limits use ZIP64. Each file
// is deflated, or stored when a sniff of its first bytes shows that it would not shrink.
class ZipPacker {
 public:
  enum class Result {
    Ok,
    CannotList,        // a directory of the folder cannot be read
    UnsupportedEntry,  // a device, socket or pipe: nothing a ZIP can hold
    CannotRead,        // a file cannot be read, or changed while it was packed
    CannotWrite,       // the archive cannot be created, written or made durable
  };

  // The archive must not exist yet. On success it is complete and fsynced, and so is its directory;
  // on failure nothing is left at archivePath.
  static Result pack(const std::string& folder, const std::string& archivePath,
                     const ZipCallbacks& callbacks);
};

}  // namespace qelvarin
