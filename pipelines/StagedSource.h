#pragma once

#include <archive.h>

#include <cstdint>
#include <vector>

namespace qelvarin {

class ZipStager;

// Serves an archive whose bytes a ZipStager keeps, partly in the working copy and partly in staged
// files, as the one file it was unsealed as: the read, seek and skip callbacks of a libarchive
// reader, with the source as their data.
class StagedSource {
 public:
  explicit StagedSource(const ZipStager& stager) : stager_(stager), buffer_(256 * 1024) {}

  static la_ssize_t read(struct archive* archive, void* data, const void** block);
  static la_int64_t seek(struct archive*, void* data, la_int64_t offset, int whence);
  static la_int64_t skip(struct archive*, void* data, la_int64_t request);

 private:
  const ZipStager& stager_;
  std::vector<char> buffer_;
  std::uint64_t position_ = 0;
};

}  // namespace qelvarin
