#pragma once

#include <sys/types.h>
#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/ExtractResult.h"

namespace qelvarin {

// Makes small files whose data was read and checked already, on threads of its own, while the
// caller goes on reading the next entries: making a file is mostly the kernel's work (a name in a
// directory, an inode), and two directories take names at once. Each file is made as unpacking
// makes any other: under exactly its name, in the directory open as targetFd (a fresh private
// one, which only this unpacking writes into), never following a link, with its final permission
// bits, its data (zero blocks left as holes), then its exact mode and time. The caller makes the
// parent directories before it adds a file, and waits (settle) before it touches a file made
// here, before anything that changes a directory's mode, and before it counts the unpacking as
// done. Where no thread can be started, each file is made as it is added.
class SmallFileWriter {
 public:
  using Result = ExtractResult;

  struct File {
    std::uint64_t index = 0;  // in the archive: the first failure in this order is the one told
    std::string name;
    unsigned archivedMode = 0;
    struct timespec modified {};
    std::string data;
  };

  // Files larger than this are written as they are read, never held.
  static constexpr std::uint64_t kLargest = 64 * 1024;

  SmallFileWriter(int targetFd, std::size_t blockSize, mode_t umask, unsigned threads = 2);
  // Waits for every file added.
  ~SmallFileWriter();
  SmallFileWriter(const SmallFileWriter&) = delete;
  SmallFileWriter& operator=(const SmallFileWriter&) = delete;

  // Hands the file over (waiting while too much is held). False when a file failed already: the
  // caller stops and settles.
  bool add(File file);
  // Whether a file failed so far.
  bool failed() const;
  // Waits for every file added, and returns the failure of the earliest one that failed (Ok when
  // none did).
  Result settle();

  // Makes one file now, on the calling thread.
  static Result make(int targetFd, std::size_t blockSize, mode_t umask, const File& file);

 private:
  void work();
  void fail(std::uint64_t index, Result result);

  const int targetFd_;
  const std::size_t blockSize_;
  const mode_t umask_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a file to make, or the end
  std::condition_variable room_;  // room for another, or every file made
  std::deque<File> queue_;
  std::uint64_t heldBytes_ = 0;
  std::size_t busy_ = 0;  // files being made
  bool ending_ = false;
  bool failed_ = false;
  std::uint64_t failedIndex_ = 0;
  Result failure_ = Result::Ok;
  std::vector<std::thread> threads_;
};

}  // namespace qelvarin
