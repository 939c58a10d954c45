#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct archive;

namespace qelvarin {

// Writes one file's data through a libarchive disk writer or straight to a file descriptor, leaving
// every block-aligned block of zero bytes unwritten, so that the file system keeps it as a hole: a
// sparse file comes back sparse, and a long run of zeros costs no disk space. Data arrives in
// order, in pieces of any size; consecutive blocks with data go out in one write.
class HoleSkippingWriter {
 public:
  HoleSkippingWriter(struct archive* disk, std::size_t blockSize);
  // Writes to an open file of size 0; errors leave errno set.
  HoleSkippingWriter(int fd, std::size_t blockSize);

  // Returns false when the disk writer refuses a write.
  bool write(const char* data, std::size_t size);
  // Writes a last partial block that holds data. A disk writer then extends the file to its
  // declared size, which fills a final hole; a descriptor's file is given its length here.
  bool finish();

 private:
  bool emit(const char* data, std::size_t size, std::uint64_t offset);
  bool isZero(const char* data, std::size_t size) const;

  struct archive* disk_ = nullptr;
  int fd_ = -1;
  std::size_t blockSize_;
  std::uint64_t position_ = 0;  // file offset of the next byte handed to write()
  std::uint64_t written_ = 0;   // descriptor: the end of what was written to the file
  std::vector<char> partial_;   // the start of a block that is not complete yet
};

}  // namespace qelvarin
