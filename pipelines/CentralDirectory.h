#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qelvarin {

// One file header of a ZIP archive's central directory: what a seekable reader takes an entry's
// kind, mode and time from (a local header carries neither the kind nor the mode).
struct CentralEntry {
  std::string name;
  unsigned mode = 0;          // type and permission bits, as stat(2) gives them
  std::uint64_t size = 0;     // uncompressed
  std::int64_t modified = 0;  // seconds since the epoch
};

// Reads the central directory as its bytes pass, one file header at a time: memory is bounded by
// the largest header (46 bytes and three 64 KiB fields), whatever the number of entries. The kind
// and mode come from the external attributes as libarchive's seekable ZIP reader takes them: a
// Unix maker's mode, otherwise the DOS directory bit; a name ending in '/' is a directory.
class CentralDirectory {
 public:
  // The bytes from the first central file header on, in order. onEntry is called for each header;
  // false from it stops the reading. False when a header is broken or onEntry said stop.
  bool feed(std::string_view bytes, const std::function<bool(const CentralEntry&)>& onEntry);
  // Whether the file headers ended with an end record's signature (and nothing broke).
  bool ended() const { return state_ == State::End; }
  std::uint64_t entries() const { return entries_; }

 private:
  enum class State { Headers, End, Broken };
  bool parse(const std::function<bool(const CentralEntry&)>& onEntry);

  State state_ = State::Headers;
  std::string held_;
  std::uint64_t entries_ = 0;
};

}  // namespace qelvarin
