#pragma once

#include <archive.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/CentralDirectoryRewriter.h"
#include "archive/ZipCallbacks.h"

namespace qelvarin {

// The archive's bytes on their way to its output. The last two bytes (the end record's comment
// length) are held back until the folder's stamp has filled them.
struct ArchiveSink {
  static constexpr std::size_t kHeld = 2;
  const ArchiveOutput* out = nullptr;
  std::string held;
  int error = 0;             // of the first failed write
  std::uint64_t passed = 0;  // bytes sent on so far
  // While set, the bytes go through it instead: the central directory, which gets the fields.
  CentralDirectoryRewriter* rewriter = nullptr;

  // Sends bytes on, keeping the last kHeld back; false when the output refused them.
  bool send(std::string_view bytes);
  // Sends the held bytes' replacement (and what follows them) on: the archive's last bytes.
  bool finish(std::string_view tail);
};

// libarchive's write callback, with an ArchiveSink as its data.
la_ssize_t writeToSink(struct archive* archive, void* data, const void* buffer, size_t length);

}  // namespace qelvarin
