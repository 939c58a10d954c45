#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace qelvarin {

// Progress of a ZIP pack or unpack: a whole percentage of the bytes processed, and a call that lets
// the window repaint while the work runs.
struct ZipCallbacks {
  ZipCallbacks(std::function<void(int)> percent = {}, std::function<void()> responsive = {},
               std::function<void(std::uint64_t, std::uint64_t)> bytes = {},
               std::function<bool()> stop = {})
      : onPercent(std::move(percent)),
        keepResponsive(std::move(responsive)),
        onBytes(std::move(bytes)),
        stopRequested(std::move(stop)) {}

  std::function<void(int percent)> onPercent;
  std::function<void()> keepResponsive;
  // Optional: the bytes behind the percentage, and a question asked between entries; when it
  // answers true the work ends with Result::Stopped and is cleaned up as any failure is.
  std::function<void(std::uint64_t done, std::uint64_t total)> onBytes;
  std::function<bool()> stopRequested;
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
    Stopped,           // the caller asked to stop
  };

  // The archive must not exist yet. On success it is complete and fsynced, and so is its directory;
  // on failure nothing is left at archivePath.
  static Result pack(const std::string& folder, const std::string& archivePath,
                     const ZipCallbacks& callbacks);
};

}  // namespace qelvarin
