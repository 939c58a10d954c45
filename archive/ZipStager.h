#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/EntryDataCheck.h"
#include "archive/HoleSkippingWriter.h"
#include "platform/FileSystem.h"
#include "zip/Crc32.h"

namespace qelvarin {

struct ArchiveListing;

// Takes a ZIP archive's bytes in order as they are unsealed, and writes each file's data, as it
// passes, into a file of its own in a private staging directory: a stored file's data goes there
// instead of into the working copy, a deflated file's is inflated there (its compressed bytes stay
// in the working copy too). Unpacking then only has to give each staged file its name, once every
// entry has passed its checks, and the disk has had the data since it passed. The archive's bytes
// are never written twice: the working copy holds, one after another, those that were not staged,
// and readAt() gives any of them back at its offset in the archive, from the working copy or from
// a staged file.
//
// It follows the local headers as they pass; a deflated entry whose sizes come after its data ends
// where its stream ends. Whatever it cannot follow (a broken stream, anything unexpected) simply
// goes to the working copy, and so does everything after it. Staged files are named by a count,
// never by anything the archive says, so nothing is made under a name from the archive before
// the archive was checked. Once every byte is there, the central directory decides: a staged file
// is handed out only for the entry whose record names its local header and its data's place,
// method and sizes, and whose checksum its bytes have (computed as they were written); any other
// is given up, and that entry is read from the archive like one never staged. An archive that
// reads differently by its directory than by its local headers is damaged as a whole
// (ZipDirectoryCheck).
class ZipStager {
 public:
  // A staged file, for the caller to give its name (a rename out of `directory`). It was made
  // with `mode` (less the umask): the entry's own permission bits where its local header gave
  // them, otherwise those of any new file. Nobody else reaches it: its directory is private.
  struct StagedFile {
    int directory = -1;
    std::string name;
    unsigned mode = 0666;
    explicit operator bool() const { return directory >= 0; }
  };

  // Files with less data are not staged: naming a staged file (a rename out of the staging
  // directory) costs more than writing so little again from the working copy as it is unpacked.
  static constexpr std::uint64_t kSmallest = 16 * 1024;

  // `workingCopy` is open and empty, and stays the caller's; staged files are made in the
  // directory open as `stagingFd` (-1: none are), which stays the caller's too: a fresh private
  // directory on the working copy's file system that nothing else writes into. Each archive byte
  // takes room once; inflated data takes its own.
  ZipStager(fs::FileWriter& workingCopy, int stagingFd);
  // Removes every staged file that was not taken.
  ~ZipStager();
  ZipStager(const ZipStager&) = delete;
  ZipStager& operator=(const ZipStager&) = delete;

  // The most room that staging may take beyond the archive's own bytes (unlimited until set):
  // inflated data, and a block for each file. Past it, nothing more is staged and the rest goes to
  // the working copy, so that staging never fills the disk whose room unpacking checks.
  void limitRoom(std::uint64_t bytes) { roomLimit_ = bytes; }

  // The archive's next bytes; false when they could not be written (errno tells why).
  bool write(std::string_view bytes);
  // Every byte was written: the archive is checked, and staged files may now be taken.
  void finish();
  // After finish(): whether the archive reads the same by its central directory as by its local
  // headers, staged data included (false for an archive that ended early, too). When it does not,
  // nothing is handed out and the archive must be refused as damaged.
  bool consistent() const { return consistent_; }
  // After finish(), when consistent(): the central directory as the check read it, each entry with
  // its record as it will be made and the attributes the records carry, so that unpacking need
  // not read it again (ZipExtractor::survey takes it); null otherwise.
  std::shared_ptr<ArchiveListing> listing() const { return listing_; }

  // The staged file that holds the `size` bytes of the entry whose data begins at `dataOffset` in
  // the archive, as its directory lists it; none when there is none (or it was taken already).
  StagedFile take(std::uint64_t dataOffset, std::uint64_t size);
  // Whether take(dataOffset, size) would hand out a staged file now.
  bool holds(std::uint64_t dataOffset, std::uint64_t size) const;
  std::size_t staged() const { return available_; }  // files that may still be taken
  // So far: the archive's bytes whose data went into staged files, and the entries begun. They may
  // be read on another thread while write() goes on, for a progress bar.
  std::uint64_t stagedBytes() const { return stagedBytes_.load(std::memory_order_relaxed); }
  std::uint64_t entriesSeen() const { return entriesSeen_.load(std::memory_order_relaxed); }

  // The archive as written: its size, and its bytes at offset, wherever they are kept.
  std::uint64_t size() const { return position_; }
  bool readAt(std::uint64_t offset, char* data, std::size_t size) const;
  // Whether any bytes are kept outside the working copy.
  bool holdsAnything() const { return !ranges_.empty(); }
  // How many bytes from offset on the working copy holds before the next staged file's: 0 inside
  // one. A staged file that was handed out is no longer there to be read.
  std::uint64_t unstagedFrom(std::uint64_t offset) const;

 private:
  // One entry's staged file.
  struct Staged {
    std::uint64_t headerOffset;  // of the local header that staging followed to it
    std::uint64_t dataOffset;
    std::uint64_t compressed;  // the archive's bytes of its data
    std::uint64_t size;        // the file's bytes
    std::uint32_t crc;
    bool stored;
    bool whole;  // complete, and may be handed out
    bool taken;
    bool matched;          // the directory lists it as it is
    bool covered;          // the directory lists its place as an entry's data
    unsigned mode;         // made with
    std::uint64_t before;  // stored data staged before it: the working copy lacks that much
  };
  enum class State { Header, Data, Descriptor, Rest };

  // Sends each piece of bytes where it belongs.
  bool route(std::string_view bytes);
  bool toWorkingCopy(const char* data, std::size_t size);
  bool flushPending();
  // The current entry's data: returns the bytes taken of `size`, or -1 after a failed write.
  std::int64_t takeData(const char* data, std::size_t size);
  // Moves on as far as the bytes held so far allow; false when a staged file failed.
  bool advance();
  void parseHeader();
  void expectHeader();
  void startStaging(std::uint16_t method, std::uint64_t size, std::uint64_t headerOffset);
  bool writeStaged(const char* data, std::size_t size);
  bool endData();
  // Closes the staging of the current file; only a whole one may be taken.
  bool endStaging(bool whole);
  // Stops following the entries: the rest goes to the working copy as it comes.
  void stopFollowing();
  // Checks the archive against its central directory; false when it reads two ways.
  bool checkDirectory();
  std::string fileName(std::size_t index) const { return std::to_string(index); }
  // The staged file whose data begins at dataOffset, if any.
  std::vector<Staged>::const_iterator find(std::uint64_t dataOffset) const;
  // readAt(), with the bytes of stored staged data read as zeros when `zeroStaged`.
  bool read(std::uint64_t offset, char* data, std::size_t size, bool zeroStaged) const;
  // Checks the directory reading `zeroStaged` as read() does; false when it does not hold.
  bool checkDirectory(bool zeroStaged);
  // The open stored file that holds range `index`, for reading.
  int rangeDescriptor(std::size_t index) const;

  fs::FileWriter& workingCopy_;
  const int stagingFd_;
  std::size_t blockSize_ = 4096;
  std::uint64_t roomLimit_ = UINT64_MAX;
  std::uint64_t roomTaken_ = 0;

  State state_ = State::Header;
  std::uint64_t position_ = 0;  // archive offset of the next byte
  std::atomic<std::uint64_t> stagedBytes_ = 0;
  std::atomic<std::uint64_t> entriesSeen_ = 0;
  std::string held_;             // a header or data descriptor, as far as it has come
  std::size_t need_ = 4;         // bytes of held_ needed for the next decision
  std::uint64_t dataLeft_ = 0;   // bytes left of the current entry's data, when its header said
  bool endsWithStream_ = false;  // the current entry's data ends where its deflate stream ends
  bool sizesAfterData_ = false;
  bool zip64_ = false;
  bool consistent_ = false;
  std::shared_ptr<ArchiveListing> listing_;

  // Bytes of the current write() bound for the working copy and not written yet: in the caller's
  // bytes, or gathered from pieces of them.
  const char* pendingData_ = nullptr;
  std::size_t pendingSize_ = 0;
  std::string gathered_;
  std::uint64_t workingEnd_ = 0;    // what the working copy holds
  std::uint64_t storedStaged_ = 0;  // the stored data kept in staged files instead
  mutable std::vector<char> scratch_;

  // The entry being followed, and its file when it is staged.
  std::uint16_t method_ = 0;
  std::uint64_t declaredSize_ = 0;  // of the file, when its header said (else UINT64_MAX)
  unsigned mode_ = 0666;            // the entry's permission bits, where its header gave them
  int fileFd_ = -1;                 // the staged file being written
  bool stagingFailed_ = false;      // the staged file is no longer written
  std::uint64_t stagingWritten_ = 0;
  std::uint64_t flushed_ = 0;
  Staged current_{};
  Crc32 stagingCrc_;
  EntryDataCheck inflater_;
  std::unique_ptr<EntryDataCheck::Output> inflatedOutput_;
  std::unique_ptr<HoleSkippingWriter> staging_;

  std::vector<Staged> staged_;       // every staged file, in archive order; its name is its index
  std::vector<std::size_t> ranges_;  // those of stored data, kept outside the working copy
  std::size_t available_ = 0;        // whole and not taken
  mutable std::size_t openRange_ = SIZE_MAX;
  mutable int openRangeFd_ = -1;
};

}  // namespace qelvarin
