#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zip/Format.h"

namespace qelvarin {

// Adds an extra field to each record of a central directory as its bytes pass on their way out:
// the directory is never held whole, only the record at hand and the end records after it. The
// bytes before the directory pass unchanged; the end records are held until finish(), where what
// they say of the directory's size, and where the ZIP64 end record now stands, grows by what was
// added.
//
// The directory must stand at the offset it was given and run, record by record, right up to the
// end records, which end the archive without a comment: as libarchive writes them. Anything else
// fails the rewrite, which then sent part of its bytes on; its caller drops the archive.
class CentralDirectoryRewriter {
 public:
  // The field for the record of this index (from 0, in the directory's order), asked once each by
  // rising index; empty for none. It stays valid until the next call.
  using FieldOf = std::function<std::string_view(std::uint64_t index)>;
  // Takes bytes on; false when it refused them.
  using Output = std::function<bool(std::string_view)>;

  // The fields of a list that pairs record indexes, rising, with their fields.
  static FieldOf fromList(const std::vector<std::pair<std::uint64_t, std::string>>& fields);
  // The directory as the end records among `last`, the archive's last bytes standing at offset
  // `at`, describe it: found as every reader of ours finds it, with the bytes before `last` read
  // as zeros, which hold no record. False when they describe none.
  static bool findEnds(std::string_view last, std::uint64_t at, zip::Directory& directory);

  // `position` is where in the archive the first byte given to add() stands; `directory` is where
  // the central directory begins, at or after it.
  CentralDirectoryRewriter(std::uint64_t position, std::uint64_t directory, FieldOf fieldOf,
                           Output out);

  // The archive's next bytes; false once the rewrite failed.
  bool add(std::string_view bytes);
  // The end records, patched; false when the directory was not laid out as above or an output
  // failed.
  bool finish();
  // Whether a failure was the output's refusal rather than the layout.
  bool outputFailed() const { return outputFailed_; }
  std::uint64_t added() const { return added_; }

 private:
  enum class Stage { Before, Records, Ends, Done, Failed };
  bool fail(bool byOutput);
  bool emit(std::string_view bytes);
  bool flush();
  // Passes on every whole record at the front of pending_; the first bytes that begin no record
  // begin the end records.
  bool takeRecords();

  Stage stage_;
  std::uint64_t position_;
  const std::uint64_t directory_;
  FieldOf fieldOf_;
  Output out_;
  std::string pending_;  // a record not yet whole
  std::string ends_;     // the end records
  std::string outgoing_;
  std::uint64_t index_ = 0;
  std::uint64_t recordBytes_ = 0;  // of the directory as it came
  std::uint64_t added_ = 0;
  bool outputFailed_ = false;
};

}  // namespace qelvarin
