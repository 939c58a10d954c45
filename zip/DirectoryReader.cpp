/*
 * Reads the central directory in pieces. findDirectory() searches the archive's tail for the end
 * record and fills a Directory from it; readRecord() can then step through the records, moving
 * `at` forward only on success. Both go through a Window, so a call to either may end the life of
 * a pointer an earlier one gave.
 */
#include "zip/DirectoryReader.h"

#include <algorithm>

#include "zip/LittleEndian.h"
#include "zip/ZipRecords.h"

namespace qelvarin::zip {

const char* Window::at(std::uint64_t offset, std::size_t size) {
  if (offset > archiveSize_ || size > archiveSize_ - offset) return nullptr;
  // Subtracting avoids a sum that could overflow: with 100 bytes held from offset 1000, 46 bytes
  // at 1054 fit and at 1055 do not.
  if (offset >= start_ && size <= held_ && offset - start_ <= held_ - size) {
    return buffer_.data() + (offset - start_);
  }
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max(size, kBytes), archiveSize_ - offset));
  if (buffer_.size() < want) buffer_.resize(want);
  // Emptied before the read, which may leave the buffer partly overwritten, so after a failure no
  // piece is served from it.
  held_ = 0;
  if (!read_(offset, buffer_.data(), want)) {
    failed_ = true;
    return nullptr;
  }
  start_ = offset;
  held_ = want;
  return buffer_.data();
}

ReadResult findDirectory(Window& window, std::uint64_t archiveSize, Directory& directory) {
  if (archiveSize < kEndBytes) return ReadResult::Damaged;
  const auto tail =
      static_cast<std::size_t>(std::min<std::uint64_t>(archiveSize, kEndBytes + kMostComment));
  const std::uint64_t tailStart = archiveSize - tail;
  const char* bytes = window.at(tailStart, tail);
  if (bytes == nullptr) return window.missing();
  std::size_t found = tail - kEndBytes + 1;
  // Searches backwards from the last place an end record fits; with a tail of 22 bytes only i = 0
  // is tried.
  for (std::size_t i = tail - kEndBytes + 1; i-- > 0;) {
    if (le32(bytes + i) == kEndRecord) {
      found = i;
      break;
    }
  }
  if (found > tail - kEndBytes) return ReadResult::Damaged;
  const char* end = bytes + found;
  const std::uint64_t endOffset = tailStart + found;
  if (le16(end + EndAt::kCommentLength) != tail - found - kEndBytes ||
      !parseEnd(end, endOffset, directory)) {
    return ReadResult::Damaged;
  }
  if (found >= kLocatorBytes && isLocator(end - kLocatorBytes)) {
    if (endOffset < kLocatorBytes + kEnd64Bytes) return ReadResult::Damaged;
    const std::uint64_t end64Offset = endOffset - kLocatorBytes - kEnd64Bytes;
    const char* end64 = window.at(end64Offset, kEnd64Bytes + kLocatorBytes);
    if (end64 == nullptr) return window.missing();
    if (!parseEnd64(end64, end64Offset, directory)) return ReadResult::Damaged;
  }
  return placed(directory) ? ReadResult::Ok : ReadResult::Damaged;
}

ReadResult readRecord(Window& window, std::uint64_t& at, std::uint64_t directoryEnd, Record& record,
                      const char*& bytes) {
  if (directoryEnd - at < kCentralBytes) return ReadResult::Damaged;
  const char* p = window.at(at, kCentralBytes);
  if (p == nullptr) return window.missing();
  const std::size_t whole = recordLength(p);
  if (directoryEnd - at < whole) return ReadResult::Damaged;
  // The length had to come from the fixed part first; this call may move the window, so p is taken
  // anew.
  p = window.at(at, whole);
  if (p == nullptr) return window.missing();
  if (!parseRecord(p, record)) return ReadResult::Damaged;
  bytes = p;
  at += whole;
  return ReadResult::Ok;
}

}  // namespace qelvarin::zip
