#include "zip/ZipDirectoryCheck.h"

#include "zip/ZipRecords.h"

namespace qelvarin {

namespace {

using Result = ZipDirectoryCheck::Result;
using namespace zip;

// Reads the local header of `record`, which must agree with it, and the data descriptor after
// its data; `entry` receives the entry and `next` where the next header must stand.
Result readLocal(Window& window, std::uint64_t limit, const Record& record,
                 ZipDirectoryCheck::Entry& entry, std::uint64_t& next) {
  const std::uint64_t at = record.headerOffset;
  if (at > limit || limit - at < kLocalBytes) return Result::Damaged;
  const char* p = window.at(at, kLocalBytes);
  if (p == nullptr) return window.missing();
  const std::size_t whole = localLength(p);
  if (limit - at < whole) return Result::Damaged;
  p = window.at(at, whole);
  if (p == nullptr) return window.missing();
  Local local;
  if (!parseLocal(p, local) || !agrees(local, record)) return Result::Damaged;
  const std::uint64_t dataOffset = at + whole;
  if (record.compressed > limit - dataOffset) return Result::Damaged;
  next = dataOffset + record.compressed;
  if (local.flags & kSizesAfterData) {
    const std::size_t length = descriptorLength(local.zip64);
    if (limit - next < length) return Result::Damaged;
    const char* d = window.at(next, length);
    if (d == nullptr) return window.missing();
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
