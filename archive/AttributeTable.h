#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/EntryAttributes.h"
#include "zip/DirectoryReader.h"
#include "zip/Format.h"

namespace qelvarin {

// The attributes an archive carries in its central directory (AttributeField), by entry name.
// Packing adds the fields to the central directory libarchive wrote; unpacking reads them back,
// capped, before the entries are written.
class AttributeTable {
 public:
  // Read at most this many bytes of names and values from one archive; whatever is beyond is
  // ignored.
  static constexpr std::uint64_t kMostBytes = 64ull << 20;

  // Adds fields to the central directory at the end of `tail`, the archive's last bytes as
  // libarchive wrote them (the central directory whole, then the end records, without a comment),
  // whose first byte stands at `tailOffset` in the archive. `fields` pairs the index of a
  // central-directory record (the order the entries were written in) with its AttributeField,
  // by rising index. False, with `tail` unchanged, when the tail is not laid out that way or the
  // fields would not fit.
  static bool addToCentralDirectory(
      std::string& tail, std::uint64_t tailOffset,
      const std::vector<std::pair<std::uint64_t, std::string>>& fields);

  // Reads the table of an archive of `size` bytes through `readAt`, by the one reader of the
  // central directory (zip/DirectoryReader.h); the local headers are not looked at. An archive
  // without fields, or whose central directory cannot be found, gives an empty table; a record
  // that cannot be read ends it.
  using ReadAt = zip::ReadAt;
  static AttributeTable read(const ReadAt& readAt, std::uint64_t size);
  // Takes the fields of the record at `index` (from 0, in the directory's order), whole at
  // `recordBytes` and parsed as `record`: a reader that walks the directory anyway builds the
  // table as it goes.
  void add(std::uint64_t index, const char* recordBytes, const zip::Record& record);

  // The attributes of the entry of this name (a directory's trailing '/' does not count), or null.
  const AttributeList* forEntry(const std::string& name) const;
  const AttributeList& folder() const { return folder_; }
  bool empty() const { return entries_.empty() && folder_.empty(); }

 private:
  std::unordered_map<std::string, AttributeList> entries_;
  AttributeList folder_;
  std::uint64_t kept_ = 0;  // bytes of fields taken so far
};

}  // namespace qelvarin
