#include "zip/ZipDirectoryCheck.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "zip/LittleEndian.h"
#include "zip/ZipRecords.h"

namespace qelvarin {

namespace {

using Result = ZipDirectoryCheck::Result;
using namespace zip;

constexpr std::size_t kWindow = 64 * 1024;

// Serves pieces of the archive from one window that moves forward: a piece inside it costs no
// read, any other starts a new window where it begins. A piece stays valid until the next call.
class Window {
 public:
  Window(const ZipDirectoryCheck::ReadAt& read, std::uint64_t archiveSize)
      : read_(read), archiveSize_(archiveSize) {}

  // The `size` bytes at `offset`; nullptr when they are not all inside the archive, or cannot be
  // read (failed() then tells).
  const char* at(std::uint64_t offset, std::size_t size) {
    if (offset > archiveSize_ || size > archiveSize_ - offset) return nullptr;
    if (offset >= start_ && size <= held_ && offset - start_ <= held_ - size) {
      return buffer_.data() + (offset - start_);
    }
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(size, kWindow), archiveSize_ - offset));
    if (buffer_.size() < want) buffer_.resize(want);
    held_ = 0;
    if (!read_(offset, buffer_.data(), want)) {
      failed_ = true;
      return nullptr;
    }
    start_ = offset;
    held_ = want;
    return buffer_.data();
  }
  bool failed() const { return failed_; }

 private:
  const ZipDirectoryCheck::ReadAt& read_;
  const std::uint64_t archiveSize_;
  std::vector<char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
  bool failed_ = false;
};

// The end record is the last one in the file, as every reader finds it, and its comment runs
// exactly to the end of the file.
Result findDirectory(Window& window, std::uint64_t archiveSize, Directory& directory) {
  if (archiveSize < kEndBytes) return Result::Damaged;
  const auto tail =
      static_cast<std::size_t>(std::min<std::uint64_t>(archiveSize, kEndBytes + kMostComment));
  const std::uint64_t tailStart = archiveSize - tail;
  const char* bytes = window.at(tailStart, tail);
  if (bytes == nullptr) return window.failed() ? Result::CannotRead : Result::Damaged;
  std::size_t found = tail - kEndBytes + 1;
  for (std::size_t i = tail - kEndBytes + 1; i-- > 0;) {
    if (le32(bytes + i) == kEndRecord) {
      found = i;
      break;
    }
  }
  if (found > tail - kEndBytes) return Result::Damaged;
  const char* end = bytes + found;
  const std::uint64_t endOffset = tailStart + found;
  if (le16(end + 20) != tail - found - kEndBytes || !parseEnd(end, endOffset, directory)) {
    return Result::Damaged;
  }
  if (found >= kLocatorBytes && isLocator(end - kLocatorBytes)) {
    if (endOffset < kLocatorBytes + kEnd64Bytes) return Result::Damaged;
    const std::uint64_t end64Offset = endOffset - kLocatorBytes - kEnd64Bytes;
    const char* end64 = window.at(end64Offset, kEnd64Bytes + kLocatorBytes);
    if (end64 == nullptr) return window.failed() ? Result::CannotRead : Result::Damaged;
    if (!parseEnd64(end64, end64Offset, directory)) return Result::Damaged;
  }
  return placed(directory) ? Result::Ok : Result::Damaged;
}

// Reads the record at `at` and moves `at` past it; `bytes` holds it until the window moves.
Result readRecord(Window& window, std::uint64_t& at, std::uint64_t directoryEnd, Record& record,
                  const char*& bytes) {
  auto damaged = [&] { return window.failed() ? Result::CannotRead : Result::Damaged; };
  if (directoryEnd - at < kCentralBytes) return Result::Damaged;
  const char* p = window.at(at, kCentralBytes);
  if (p == nullptr) return damaged();
  const std::size_t whole = recordLength(p);
  if (directoryEnd - at < whole) return Result::Damaged;
  p = window.at(at, whole);
  if (p == nullptr) return damaged();
  if (!parseRecord(p, record)) return Result::Damaged;
  bytes = p;
  at += whole;
  return Result::Ok;
}

// Reads the local header of `record`, which must agree with it, and the data descriptor after
// its data; `entry` receives the entry and `next` where the next header must stand.
Result readLocal(Window& window, std::uint64_t limit, const Record& record,
                 ZipDirectoryCheck::Entry& entry, std::uint64_t& next) {
  auto damaged = [&] { return window.failed() ? Result::CannotRead : Result::Damaged; };
  const std::uint64_t at = record.headerOffset;
  if (at > limit || limit - at < kLocalBytes) return Result::Damaged;
  const char* p = window.at(at, kLocalBytes);
  if (p == nullptr) return damaged();
  const std::size_t whole = localLength(p);
  if (limit - at < whole) return Result::Damaged;
  p = window.at(at, whole);
  if (p == nullptr) return damaged();
  Local local;
  if (!parseLocal(p, local) || !agrees(local, record)) return Result::Damaged;
  const std::uint64_t dataOffset = at + whole;
  if (record.compressed > limit - dataOffset) return Result::Damaged;
  next = dataOffset + record.compressed;
  if (local.flags & kSizesAfterData) {
    const std::size_t length = descriptorLength(local.zip64);
    if (limit - next < length) return Result::Damaged;
    const char* d = window.at(next, length);
    if (d == nullptr) return damaged();
    if (!descriptorHolds(d, local.zip64, record.crc, record.compressed, record.size)) {
      return Result::Damaged;
    }
    next += length;
  }
  entry.headerOffset = at;
  entry.dataOffset = dataOffset;
  entry.compressedSize = record.compressed;
  entry.size = record.size;
  entry.crc = record.crc;
  entry.method = record.method;
  entry.name = record.name;
  return Result::Ok;
}

}  // namespace

bool ZipDirectoryCheck::findsDirectory(const ReadAt& read, std::uint64_t archiveSize) {
  Window tail(read, archiveSize);
  Directory directory;
  return findDirectory(tail, archiveSize, directory) == Result::Ok;
}

ZipDirectoryCheck::Result ZipDirectoryCheck::check(
    const ReadAt& read, std::uint64_t archiveSize,
    const std::function<bool(const Entry&)>& onEntry) {
  Window tail(read, archiveSize);
  Directory directory;
  if (Result found = findDirectory(tail, archiveSize, directory); found != Result::Ok) return found;
  // Records and local headers are read side by side, each through a window of its own.
  Window records(read, archiveSize);
  Window headers(read, archiveSize);
  std::uint64_t at = directory.offset;
  std::uint64_t expected = 0;  // where the next local header must begin
  std::uint64_t count = 0;
  Record record;
  Entry entry;
  while (at < directory.end) {
    const char* bytes = nullptr;
    if (Result r = readRecord(records, at, directory.end, record, bytes); r != Result::Ok) {
      return r;
    }
    // In the order they stand, each where the one before ended: never two at one header, never
    // one hidden inside another's data or beyond the walk.
    if (record.headerOffset != expected) return Result::Damaged;
    if (Result r = readLocal(headers, directory.offset, record, entry, expected); r != Result::Ok) {
      return r;
    }
    ++count;
    entry.recordBytes = bytes;
    entry.record = &record;
    if (onEntry && !onEntry(entry)) return Result::Damaged;
  }
  if (expected != directory.offset || count != directory.entries) return Result::Damaged;
  return Result::Ok;
}

}  // namespace qelvarin
