#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "archive/ChunkChannel.h"
#include "archive/ExtractResult.h"
#include "zip/CentralDirectory.h"

namespace qelvarin {

// Checks an archive as it streams past, without writing anything, and reaches the verdict an
// unlock reaches on the same bytes. The archive must read the same by its central directory as by
// its local headers (ZipStreamCheck): if it does not, it is damaged, whatever else is wrong with
// it. Every entry of the central directory (which holds the kinds and modes an unlock restores)
// passes the checks an unlock makes (EntryChecks), and every entry's data passes its size and
// checksum (EntryDataCheck), in that order.
class ArchiveInspector {
 public:
  struct Outcome {
    ExtractResult result = ExtractResult::Ok;
    bool empty = false;         // a ZIP file without entries
    std::uint64_t entries = 0;  // files, directories and links
    std::uint64_t bytes = 0;    // the sizes of the files
    // The room unpacking takes when every file is written: bytes rounded up to whole blocks, one
    // block per directory.
    std::uint64_t diskBytes = 0;
  };
  // Called for every entry once it passed its checks, in the order of the central directory.
  using OnEntry = std::function<void(const CentralEntry&)>;

  // Reads the whole stream from channel (on the caller's thread) and abandons the channel when
  // done, so that its writer never waits.
  static Outcome inspect(ChunkChannel& channel, std::uint64_t blockSize, const OnEntry& onEntry);

  // The same for bytes handed over as they come: feed() each piece in order, then finish().
  ArchiveInspector(std::uint64_t blockSize, const OnEntry& onEntry);
  ~ArchiveInspector();
  ArchiveInspector(const ArchiveInspector&) = delete;
  ArchiveInspector& operator=(const ArchiveInspector&) = delete;
  void feed(std::string_view bytes);
  Outcome finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qelvarin
