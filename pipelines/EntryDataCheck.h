#pragma once

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "pipelines/Crc32.h"
#include "pipelines/ZipExtractor.h"

namespace qelvarin {

// Checks one entry's data at a time as it streams past, and finds what unpacking would find when it
// writes the entry through libarchive: stored data against its checksum, deflated data inflated
// (into nothing) against its size and checksum. libarchive hands out inflated data in blocks of
// kBlock bytes and checks the last block (every compressed byte taken, the size, the checksum)
// before it hands it out: a block before the last that takes the data past its size is Oversized,
// like a file that holds more than it declares; anything else wrong is Damaged.
class EntryDataCheck {
 public:
  EntryDataCheck();
  ~EntryDataCheck();
  EntryDataCheck(const EntryDataCheck&) = delete;
  EntryDataCheck& operator=(const EntryDataCheck&) = delete;

  // A new entry's data begins; method 0 is stored, 8 deflated (the only ones an archive may use).
  void begin(std::uint16_t method);
  void data(std::string_view bytes);
  // The entry's data ended; `crc` and `size` are what the archive gives for it.
  ZipExtractor::Result end(std::uint32_t crc, std::uint64_t size);

 private:
  static constexpr std::size_t kBlock = 256 * 1024;

  bool deflated_ = false;
  bool streamEnded_ = false;
  bool trailing_ = false;  // compressed bytes after the end of the stream
  bool broken_ = false;
  Crc32 crc_;
  std::uint64_t produced_ = 0;
  std::uint64_t delivered_ = 0;  // in whole blocks, or up to the end of the stream
  std::size_t filled_ = 0;       // of the block being made
  z_stream inflater_{};
  bool inflaterReady_ = false;
  std::vector<unsigned char> out_;
};

}  // namespace qelvarin
