/*
 * Lets libarchive read the stager's bytes through read, seek and skip callbacks, which get the
 * StagedSource as their data pointer and share position_. Seeking and skipping only move
 * position_; the next read fetches from there, at most one buffer at a time.
 */
#include "pipelines/StagedSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "pipelines/ZipStager.h"

namespace qelvarin {

la_ssize_t StagedSource::read(struct archive* archive, void* data, const void** block) {
  auto* source = static_cast<StagedSource*>(data);
  const std::uint64_t size = source->stager_.size();
  // A seek may have left position_ beyond the end; 0 tells libarchive the data is over, and size -
  // position_ below cannot wrap.
  if (source->position_ >= size) return 0;
  const auto piece = static_cast<std::size_t>(
      std::min<std::uint64_t>(source->buffer_.size(), size - source->position_));
  if (!source->stager_.readAt(source->position_, source->buffer_.data(), piece)) {
    archive_set_error(archive, errno, "cannot read the unsealed archive");
    return ARCHIVE_FATAL;
  }
  source->position_ += piece;
  *block = source->buffer_.data();
  return static_cast<la_ssize_t>(piece);
}

la_int64_t StagedSource::seek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<StagedSource*>(data);
  const auto size = static_cast<la_int64_t>(source->stager_.size());
  la_int64_t base = whence == SEEK_SET   ? 0
                    : whence == SEEK_CUR ? static_cast<la_int64_t>(source->position_)
                                         : size;
  // Refuses a target before the start without adding first: from position 100, -100 lands on 0 and
  // -101 fails.
  if (offset < -base) return ARCHIVE_FATAL;
  source->position_ = static_cast<std::uint64_t>(base + offset);
  return base + offset;
}

la_int64_t StagedSource::skip(struct archive*, void* data, la_int64_t request) {
  auto* source = static_cast<StagedSource*>(data);
  const std::uint64_t size = source->stager_.size();
  const std::uint64_t left = source->position_ < size ? size - source->position_ : 0;
  // With 30 bytes left, a request for 50 skips 30.
  const auto skipped = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left);
  source->position_ += skipped;
  return static_cast<la_int64_t>(skipped);
}

}  // namespace qelvarin
