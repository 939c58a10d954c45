#include "archive/HoleSkippingWriter.h"

#include <archive.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/PositionedIo.h"

namespace qelvarin {

HoleSkippingWriter::HoleSkippingWriter(struct archive* disk, std::size_t blockSize)
    : disk_(disk), blockSize_(std::max<std::size_t>(blockSize, 512)) {
  partial_.reserve(blockSize_);
}

HoleSkippingWriter::HoleSkippingWriter(int fd, std::size_t blockSize)
    : fd_(fd), blockSize_(std::max<std::size_t>(blockSize, 512)) {
  partial_.reserve(blockSize_);
}

bool HoleSkippingWriter::isZero(const char* data, std::size_t size) const {
  // Data rarely starts with a zero byte, so most blocks are decided by their first byte.
  return size == 0 ||
         (data[0] == 0 && data[size - 1] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

bool HoleSkippingWriter::emit(const char* data, std::size_t size, std::uint64_t offset) {
  if (size == 0) return true;
  if (disk_) {
    return archive_write_data_block(disk_, data, size, static_cast<la_int64_t>(offset)) ==
           ARCHIVE_OK;
  }
  if (!fs::pwriteFully(fd_, data, size, offset)) return false;
  written_ = std::max(written_, offset + size);
  return true;
}

bool HoleSkippingWriter::write(const char* data, std::size_t size) {
  // Complete a block begun by an earlier piece.
  if (!partial_.empty()) {
    std::size_t take = std::min(size, blockSize_ - partial_.size());
    partial_.insert(partial_.end(), data, data + take);
    data += take;
    size -= take;
    position_ += take;
    if (partial_.size() < blockSize_) return true;
    const std::uint64_t start = position_ - blockSize_;
    bool ok = isZero(partial_.data(), blockSize_) || emit(partial_.data(), blockSize_, start);
    partial_.clear();
    if (!ok) return false;
  }
  // Whole blocks, aligned to the file: runs with data go out in one write, zero blocks are skipped.
  std::size_t whole = size - size % blockSize_;
  std::size_t runStart = 0;
  bool inRun = false;
  for (std::size_t at = 0; at < whole; at += blockSize_) {
    bool zero = isZero(data + at, blockSize_);
    if (!zero && !inRun) {
      runStart = at;
      inRun = true;
    } else if (zero && inRun) {
      if (!emit(data + runStart, at - runStart, position_ + runStart)) return false;
      inRun = false;
    }
  }
  if (inRun && !emit(data + runStart, whole - runStart, position_ + runStart)) return false;
  position_ += whole;
  partial_.assign(data + whole, data + size);
  position_ += size - whole;
  return true;
}

bool HoleSkippingWriter::finish() {
  bool ok = isZero(partial_.data(), partial_.size()) ||
            emit(partial_.data(), partial_.size(), position_ - partial_.size());
  partial_.clear();
  // A final hole: the file still ends where its last data does.
  if (ok && fd_ >= 0 && written_ != position_) {
    ok = ftruncate(fd_, static_cast<off_t>(position_)) == 0;
  }
  return ok;
}

}  // namespace qelvarin
