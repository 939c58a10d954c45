#pragma once

#include <archive.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace qelvarin {

// The archive's bytes on their way to its file, and to an optional tap that sees every final byte
// in order. The last two bytes (the end record's comment length) are kept from the tap until the
// folder's stamp has filled them.
struct ArchiveSink {
  static constexpr std::size_t kHeld = 2;
  fs::FileWriter* writer = nullptr;
  const std::function<void(std::string_view)>* tap = nullptr;
  std::string held;
  int error = 0;             // of the first failed write
  std::uint64_t passed = 0;  // bytes sent on so far
  // While set, the bytes are kept here instead: the central directory, which gets the attributes.
  std::string* capture = nullptr;

  void toTap(std::string_view bytes) {
    if (bytes.size() >= kHeld) {
      if (!held.empty()) (*tap)(held);
      (*tap)(bytes.substr(0, bytes.size() - kHeld));
      held.assign(bytes.substr(bytes.size() - kHeld));
      return;
    }
    held.append(bytes);
    if (held.size() > kHeld) {
      (*tap)(std::string_view(held).substr(0, held.size() - kHeld));
      held.erase(0, held.size() - kHeld);
    }
  }
};

// libarchive's write callback, with an ArchiveSink as its data.
la_ssize_t writeToSink(struct archive* archive, void* data, const void* buffer, size_t length);

}  // namespace qelvarin
