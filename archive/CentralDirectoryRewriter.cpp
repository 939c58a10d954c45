/*
 * Streams the end of an archive through, inserting fields into central records and correcting the
 * end records to match. add() moves through stages: bytes before the directory pass as they are,
 * then takeRecords() handles whole records, and the first signature that is not a central header
 * starts the end records. finish() checks those against what was counted on the way, patches them
 * and sends them last. A failure leaves the Failed stage behind, which refuses further bytes.
 */
#include "archive/CentralDirectoryRewriter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zip/DirectoryReader.h"
#include "zip/LittleEndian.h"
#include "zip/ZipRecords.h"

namespace qelvarin {

namespace {

using namespace zip;

// Bytes are sent on in pieces of about this size, not record by record.
constexpr std::size_t kOutgoingBytes = 256 * 1024;
// The most the end records take: the ZIP64 end record, its locator and the plain end record.
constexpr std::size_t kMostEndBytes = kEnd64Bytes + kLocatorBytes + kEndBytes;

}  // namespace

CentralDirectoryRewriter::FieldOf CentralDirectoryRewriter::fromList(
    const std::vector<std::pair<std::uint64_t, std::string>>& fields) {
  // The list is held by reference and must outlive the returned function. The cursor only moves
  // forward, which is why indexes have to rise: with fields for 0 and 3, asking for 1 moves it to
  // the second field and gives nothing.
  return [&fields, next = std::size_t{0}](std::uint64_t index) mutable {
    while (next < fields.size() && fields[next].first < index) ++next;
    return next < fields.size() && fields[next].first == index
               ? std::string_view(fields[next].second)
               : std::string_view();
  };
}

bool CentralDirectoryRewriter::findEnds(std::string_view last, std::uint64_t at,
                                        Directory& directory) {
  const std::uint64_t archiveSize = at + last.size();
  const ReadAt inLast = [&](std::uint64_t offset, char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      data[i] = offset + i < at ? '\0' : last[offset + i - at];
    }
    return true;
  };
  Window window(inLast, archiveSize);
  return findDirectory(window, archiveSize, directory) == ReadResult::Ok;
}

// A directory before the position starts out as Failed, so the subtraction in add() cannot wrap.
CentralDirectoryRewriter::CentralDirectoryRewriter(std::uint64_t position, std::uint64_t directory,
                                                   FieldOf fieldOf, Output out)
    : stage_(directory < position ? Stage::Failed : Stage::Before),
      position_(position),
      directory_(directory),
      fieldOf_(std::move(fieldOf)),
      out_(std::move(out)) {}

bool CentralDirectoryRewriter::fail(bool byOutput) {
  stage_ = Stage::Failed;
  outputFailed_ = outputFailed_ || byOutput;
  return false;
}

bool CentralDirectoryRewriter::flush() {
  if (outgoing_.empty()) return true;
  const bool sent = out_(outgoing_);
  outgoing_.clear();
  return sent || fail(true);
}

bool CentralDirectoryRewriter::emit(std::string_view bytes) {
  outgoing_.append(bytes);
  return outgoing_.size() < kOutgoingBytes || flush();
}

bool CentralDirectoryRewriter::add(std::string_view bytes) {
  if (stage_ == Stage::Before) {
    // With position 1000, directory 1040 and a 100-byte piece, 40 bytes pass here and 60 go on to
    // the records.
    const auto before =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), directory_ - position_));
    position_ += before;
    if (!emit(bytes.substr(0, before))) return false;
    bytes.remove_prefix(before);
    if (position_ < directory_) return true;
    stage_ = Stage::Records;
  }
  if (stage_ == Stage::Records) {
    pending_.append(bytes);
    return takeRecords();
  }
  if (stage_ == Stage::Ends) {
    // ends_ never grows past kMostEndBytes, so this subtraction cannot wrap.
    if (bytes.size() > kMostEndBytes - ends_.size()) return fail(false);
    ends_.append(bytes);
    return true;
  }
  return fail(false);  // nothing follows the end records
}

bool CentralDirectoryRewriter::takeRecords() {
  std::size_t at = 0;
  while (pending_.size() - at >= kSignatureBytes) {
    const char* record = pending_.data() + at;
    if (le32(record) != kCentralHeader) {
      stage_ = Stage::Ends;
      const std::string_view rest(pending_.data() + at, pending_.size() - at);
      if (rest.size() > kMostEndBytes) return fail(false);
      ends_.assign(rest);
      at = pending_.size();
      break;
    }
    if (pending_.size() - at < kCentralBytes) break;
    const std::size_t length = recordLength(record);
    if (pending_.size() - at < length) break;
    const std::size_t name = le16(record + CentralAt::kNameLength);
    const std::size_t extra = le16(record + CentralAt::kExtraLength);
    const std::string_view field = fieldOf_(index_++);
    // A field that would take the extra length past kMostExtra is left out, and the record passes
    // unchanged.
    if (!field.empty() && extra + field.size() <= kMostExtra) {
      // The field goes after the record's own extra fields, before its comment.
      const std::size_t fieldAt = kCentralBytes + name + extra;
      // The parts go straight into outgoing_, not through emit(): a flush between them would send
      // the record's extra length before it is corrected below.
      const std::size_t recordAt = outgoing_.size();
      outgoing_.append(record, fieldAt);
      outgoing_.append(field);
      outgoing_.append(record + fieldAt, length - fieldAt);
      storeLe(outgoing_, recordAt + CentralAt::kExtraLength, extra + field.size(), 2);
      added_ += field.size();
      if (outgoing_.size() >= kOutgoingBytes && !flush()) return false;
    } else if (!emit(std::string_view(record, length))) {
      return false;
    }
    // Counts the record as it came, without the field, because finish() compares this with end
    // records that still give the old size.
    recordBytes_ += length;
    at += length;
  }
  pending_.erase(0, at);
  return true;
}

bool CentralDirectoryRewriter::finish() {
  // When flush() fails it has already set outputFailed_, and fail(false) keeps that.
  if (stage_ != Stage::Ends || !flush()) return fail(false);
  // Over the end records alone: the directory before them is not held any more.
  const std::uint64_t endsAt = directory_ + recordBytes_;
  const std::uint64_t archiveSize = endsAt + ends_.size();
  Directory directory;
  if (!findEnds(ends_, endsAt, directory) || directory.comment != archiveSize ||
      directory.offset != directory_ || directory.end != endsAt || directory.entries != index_) {
    return fail(false);
  }
  const bool zip64 = ends_.size() != kEndBytes;
  if (added_ > 0) {
    const std::size_t endAt = ends_.size() - kEndBytes;
    const std::uint64_t shortSize = le32(ends_.data() + endAt + EndAt::kDirectorySize);
    // The marker says that the real size stands in the ZIP64 record, so it is left alone. A sum
    // that reaches the marker would be read as one, and needs a ZIP64 record to hold the value.
    if (shortSize != kMarker32) {
      if (shortSize + added_ >= kMarker32) {
        if (!zip64) return fail(false);
        storeLe(ends_, endAt + EndAt::kDirectorySize, kMarker32, 4);
      } else {
        storeLe(ends_, endAt + EndAt::kDirectorySize, shortSize + added_, 4);
      }
    }
    if (zip64) {
      storeLe(ends_, End64At::kDirectorySize, directory.size + added_, 8);
      // The ZIP64 end record stands after the directory, so its offset moves by what was added,
      // while the directory's start stays: with 120 bytes added, 5000 becomes 5120.
      const std::size_t locator = endAt - kLocatorBytes;
      storeLe(ends_, locator + LocatorAt::kEnd64Offset,
              le64(ends_.data() + locator + LocatorAt::kEnd64Offset) + added_, 8);
    }
  }
  if (!out_(ends_)) return fail(true);
  stage_ = Stage::Done;
  return true;
}

}  // namespace qelvarin
