#pragma once

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/ExtractResult.h"
#include "zip/Crc32.h"

namespace qelvarin {

// Checks one entry's data at a time as it passes, for unpacking (which writes what it makes) and
// for `check` (which drops it) alike: stored data against its checksum, deflated data inflated
// against its size and checksum. Inflated data counts in blocks of kBlock bytes, the last one
// checked whole (every compressed byte taken, the size, the checksum): a block before the last that
// takes the data past its size is Oversized, like a file that holds more than it declares; anything
// else wrong is Damaged.
class EntryDataCheck {
 public:
  // Receives the data as it is made, in order, in pieces of any size.
  class Output {
   public:
    virtual ~Output() = default;
    virtual void write(const char* data, std::size_t size) = 0;
    // Whether a write failed: the rest of the data need not be made.
    virtual bool failed() const { return false; }
  };
  // A link's target is its data: at most this many bytes, without a NUL.
  static constexpr std::uint64_t kLongestTarget = 4095;

  EntryDataCheck();
  ~EntryDataCheck();
  EntryDataCheck(const EntryDataCheck&) = delete;
  EntryDataCheck& operator=(const EntryDataCheck&) = delete;

  // A new entry's data begins; method 0 is stored, 8 deflated (the only ones an archive may use).
  // `output`, when given, receives the data as it is made, until the entry ends.
  void begin(std::uint16_t method, Output* output = nullptr);
  void data(std::string_view bytes);
  // For deflated data whose end only the stream itself tells: takes bytes up to the end of the
  // stream and returns how many it took (all of them until the stream ends). What follows the end
  // is no trailing data: it belongs to whatever comes after the entry.
  std::size_t dataUntilEnd(std::string_view bytes);
  // So far: whether a deflated stream has ended, or the data can no longer be read at all; the
  // bytes made and their checksum.
  bool streamEnded() const { return streamEnded_; }
  bool broken() const { return broken_; }
  std::uint64_t produced() const { return produced_; }
  std::uint32_t crc() const { return crc_.value(); }
  // Whether end() will find the data too long or broken whatever follows: the rest need not be fed.
  bool settled(std::uint64_t size) const { return broken_ || delivered_ > size; }
  // The entry's data ended; `crc` and `size` are what the archive gives for it.
  ExtractResult end(std::uint32_t crc, std::uint64_t size);
  // After end(): whether the data, as a link's target, would hold a NUL within kLongestTarget
  // bytes.
  bool targetHoldsNul() const { return nul_; }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;

  bool deflated_ = false;
  bool streamEnded_ = false;
  bool trailing_ = false;  // compressed bytes after the end of the stream
  bool broken_ = false;
  bool nul_ = false;
  Output* output_ = nullptr;
  Crc32 crc_;
  std::uint64_t produced_ = 0;
  std::uint64_t delivered_ = 0;  // in whole blocks, or up to the end of the stream
  std::size_t filled_ = 0;       // of the block being made
  z_stream inflater_{};
  bool inflaterReady_ = false;
  std::vector<unsigned char> out_;

  // Hands out what was made, and notes a NUL among the first bytes.
  void handOut(const char* data, std::size_t size);
};

}  // namespace qelvarin
