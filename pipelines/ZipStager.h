#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qelvarin {

// Copies the data of the large stored files of a ZIP archive out of it while the archive itself is
// still being written, into files without a name in a directory on the same file system, so that
// unpacking only has to give each its name once every entry has passed its checks. It runs on a
// thread of its own beside whoever writes the archive, and follows the local headers in order,
// reading only bytes that were published as written. Staging is only a head start: whatever it
// cannot follow (a deflated entry, sizes only given after the data, anything unexpected), it
// leaves alone, and unpacking reads that from the archive as usual.
//
// Nothing staged has a name: whatever is not taken vanishes when this object goes, or with the
// process. The thread makes no change that a name on the disk would show.
class ZipStager {
 public:
  // Files at least this large are staged; smaller ones are not worth a descriptor each.
  static constexpr std::uint64_t kSmallest = 1 << 20;

  // Starts following the archive open as archiveFd (read with pread; the descriptor stays the
  // caller's and must stay open until finish()); staged files are made in directory.
  ZipStager(int archiveFd, const std::string& directory);
  ~ZipStager();
  ZipStager(const ZipStager&) = delete;
  ZipStager& operator=(const ZipStager&) = delete;

  // The archive's first `bytes` bytes of `total` are written and will not change. Staging never
  // takes the room that the rest of the archive needs.
  void publish(std::uint64_t bytes, std::uint64_t total);
  // No more bytes will come: waits until the thread has staged what it could. An incomplete
  // archive (complete false) keeps nothing.
  void finish(bool complete);

  // The descriptor of the staged file that holds the `size` bytes of the entry named `name`, now
  // the caller's to close; -1 when there is none. A name that appears more than once is never
  // staged.
  int take(const std::string& name, std::uint64_t size);
  // The disk space the staged files hold, taken or not; valid after finish().
  std::uint64_t diskBytes() const { return diskBytes_; }
  // How many files were staged; valid after finish().
  std::size_t staged() const { return stagedCount_; }

 private:
  struct Staged {
    int fd;
    std::uint64_t size;
  };

  void run();
  // Blocks until the bytes before `end` are published; false when the archive ended first.
  bool waitFor(std::uint64_t end);
  bool readAt(std::uint64_t offset, char* data, std::size_t size);
  // Follows the entry whose local header is at offset, staging its data if it can; returns the
  // offset after it, or 0 at the end of the entries (walkedAll_ then tells whether that end was
  // the central directory) or where the entry cannot be followed.
  std::uint64_t follow(std::uint64_t offset);
  // Keeps only staged files whose name no other entry has.
  void dropRepeatedNames();
  // Whether the file system keeps room for the rest of the archive once `size` more bytes are
  // staged.
  bool roomFor(std::uint64_t size);
  // Copies size bytes from offset into a new unnamed file; false stops staging.
  bool stage(const std::string& name, std::uint64_t offset, std::uint64_t size);
  void closeAll();

  const int archiveFd_;
  const std::string directory_;
  std::size_t blockSize_ = 4096;
  std::size_t limit_;  // most files staged at once
  std::vector<char> buffer_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t published_ = 0;
  std::uint64_t total_ = 0;
  bool finished_ = false;

  // Owned by the thread until finish(), then by the caller.
  std::unordered_map<std::string, Staged> files_;
  std::vector<std::uint64_t> nameHashes_;  // of every entry, staged or not
  bool walkedAll_ = false;
  bool stagingStopped_ = false;
  std::uint64_t diskBytes_ = 0;
  std::size_t stagedCount_ = 0;
  std::thread thread_;
};

}  // namespace qelvarin
