#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct archive;

namespace qelvarin {

// Writes one file's data through a libarchive disk writer, leaving every block-aligned block of
// zero bytes unwritten, so that the file system keeps it as a hole: a sparse file comes back
// sparse, and a long run of zeros costs no disk space. Data arrives in order, in pieces of any
// size; consecutive blocks with data go out in one write.
class HoleSkippingWriter {
 public:
  HoleSkippingWriter(struct archive* disk, std::size_t blockSize);

  // Returns false when the disk writer refuses a write.
  bool write(const char* data, std::size_t size);
  // Writes a last partial block that holds data; the disk writer then extends the file to its
  // declared size, which fills a final hole.
  bool finish();

 private:
  bool emit(const char* data, std::size_t size, std::uint64_t offset);
  bool isZero(const char* data, std::size_t size) const;

  struct archive* disk_;
  std::size_t blockSize_;
  std::uint64_t position_ = 0;  // file offset of the next byte handed to write()
  std::vector<char> partial_;   // the start of a block that is not complete yet
};

}  // namespace qelvarin
