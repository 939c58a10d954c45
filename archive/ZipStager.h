#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/HoleSkippingWriter.h"
#include "platform/FileSystem.h"
#include "zip/Crc32.h"

namespace qelvarin {

struct ArchiveListing;

// Takes a ZIP archive's bytes in order as they are unsealed, and writes the data of its large
// stored files straight into files without a name beside it, everything else into the working copy
// at its own offset; unpacking then only has to give each staged file its name, once every entry
// has passed its checks. The archive's bytes are never written twice, and readAt() gives any of
// them back, from the working copy or from a staged file.
//
// It follows the local headers as they pass. Whatever it cannot follow (a deflated entry whose
// sizes come only after its data, anything unexpected) simply goes to the working copy, and so does
// everything after it. Nothing staged has a name: it vanishes when this object goes, or with the
// process. Once every byte is there, the central directory decides: a staged file is handed out
// only for the entry whose record names its local header, its name and its size, and whose
// checksum its bytes have (computed as they were written); an archive that reads differently by
// its directory than by its local headers is damaged as a whole (ZipDirectoryCheck).
class ZipStager {
 public:
  // Files at least this large are staged; smaller ones are not worth a descriptor each.
  static constexpr std::uint64_t kSmallest = 1 << 20;

  // `workingCopy` is open and empty, and stays the caller's; staged files are made in `directory`,
  // which must be on the working copy's file system. Either way, each byte takes room once.
  ZipStager(fs::FileWriter& workingCopy, const std::string& directory);
  ~ZipStager();
  ZipStager(const ZipStager&) = delete;
  ZipStager& operator=(const ZipStager&) = delete;

  // The archive's next bytes; false when they could not be written (errno tells why).
  bool write(std::string_view bytes);
  // Every byte was written: the archive is checked, and staged files may now be taken by name.
  void finish();
  // After finish(): whether the archive reads the same by its central directory as by its local
  // headers, staged data included (false for an archive that ended early, too). When it does not,
  // nothing is handed out and the archive must be refused as damaged.
  bool consistent() const { return consistent_; }
  // After finish(), when consistent(): the central directory as the check read it, each entry with
  // its record as it will be made and the attributes the records carry, so that unpacking need
  // not read it again (ZipExtractor::survey takes it); null otherwise.
  std::shared_ptr<ArchiveListing> listing() const { return listing_; }

  // The descriptor of the staged file that holds the `size` bytes of the entry named `name`, for
  // the caller to name (by linkPath) and close; -1 when there is none. A name that appears more
  // than once, any name in an archive whose entries were not all followed, and every name where
  // linkPath does not lead to the file, is never handed out.
  int take(const std::string& name, std::uint64_t size);
  // Whether take(name, size) would hand out a staged file now.
  bool holds(const std::string& name, std::uint64_t size) const;
  std::size_t staged() const { return byName_.size(); }  // files that may still be taken
  // So far: the archive's bytes written into staged files, and the entries begun.
  std::uint64_t stagedBytes() const { return stagedBytes_; }
  std::uint64_t entriesSeen() const { return nameHashes_.size(); }

  // The path through which the file open as fd can be given a name (linkat, following it).
  static std::string linkPath(int fd);
  // Test-only: the directory that linkPath goes through, as if /proc were somewhere else (or
  // missing); empty for the real one.
  static void setDescriptorDirectoryForTesting(const std::string& directory);

  // The archive as written: its size, and its bytes at offset, wherever they are kept.
  std::uint64_t size() const { return position_; }
  bool readAt(std::uint64_t offset, char* data, std::size_t size) const;
  // Whether any bytes are kept outside the working copy.
  bool holdsAnything() const { return !ranges_.empty(); }

 private:
  // A stretch of the archive kept in a staged file rather than the working copy.
  struct Range {
    std::uint64_t offset;
    std::uint64_t size;
    int fd;
    std::uint64_t headerOffset;  // of the local header that staging followed to it
    std::uint32_t crc;
    std::string name;
  };
  enum class State { Header, Data, Descriptor, Rest };

  // Sends each piece of bytes where it belongs.
  bool route(std::string_view bytes);
  bool toWorkingCopy(const char* data, std::size_t size);
  bool flushPending();
  bool writeData(const char* data, std::size_t size);
  // Moves on as far as the bytes held so far allow; false when a staged file failed.
  bool advance();
  void parseHeader();
  void expectHeader();
  bool startStaging(const std::string& name, std::uint64_t headerOffset);
  // Checks the archive against its central directory; false when it reads two ways.
  bool checkDirectory();
  bool endData();
  // Closes the staging of the current file; only a whole one may be taken by name.
  bool endStaging(bool whole);

  fs::FileWriter& workingCopy_;
  const std::string directory_;
  std::size_t blockSize_ = 4096;
  std::size_t limit_;  // most files staged

  State state_ = State::Header;
  std::uint64_t position_ = 0;  // archive offset of the next byte
  std::uint64_t stagedBytes_ = 0;
  std::string held_;            // a header or data descriptor, as far as it has come
  std::size_t need_ = 4;        // bytes of held_ needed for the next decision
  std::uint64_t dataLeft_ = 0;  // bytes left of the current entry's data
  bool sizesAfterData_ = false;
  bool zip64_ = false;
  bool stagingStopped_ = false;
  bool walkedAll_ = false;  // the entries ended where the central directory begins
  bool consistent_ = false;
  std::shared_ptr<ArchiveListing> listing_;

  // Bytes of the current write() bound for the working copy and not written yet.
  const char* pendingData_ = nullptr;
  std::size_t pendingSize_ = 0;
  std::uint64_t pendingOffset_ = 0;

  // The file being staged.
  int stagingFd_ = -1;
  std::uint64_t stagingOffset_ = 0;
  std::uint64_t stagingWritten_ = 0;
  std::uint64_t flushed_ = 0;
  std::uint64_t stagingHeader_ = 0;
  Crc32 stagingCrc_;
  std::string stagingName_;
  std::unique_ptr<HoleSkippingWriter> staging_;

  std::vector<Range> ranges_;                            // in offset order
  std::unordered_map<std::string, std::size_t> byName_;  // index into ranges_
  std::vector<std::uint64_t> nameHashes_;                // of every entry, staged or not
};

}  // namespace qelvarin
