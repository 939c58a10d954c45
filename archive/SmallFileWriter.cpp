/*
 * Small files queue under one mutex, and worker threads take them out and make them with the lock
 * released. The byte count and the count of files in progress drop only after a file is made,
 * which is what add and settle wait on. A failure is kept for good: add then refuses further
 * files, and settle returns it.
 */
#include "archive/SmallFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "archive/AttributeRestore.h"
#include "archive/HoleSkippingWriter.h"
#include "platform/OwnedDescriptor.h"

namespace qelvarin {

namespace {

// What the threads may hold at once: enough that the caller is rarely kept waiting.
constexpr std::uint64_t kMostHeldBytes = 8 << 20;
constexpr std::size_t kMostHeldFiles = 2048;

}  // namespace

SmallFileWriter::SmallFileWriter(int targetFd, std::size_t blockSize, mode_t umask,
                                 unsigned threads)
    : targetFd_(targetFd), blockSize_(blockSize), umask_(umask) {
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the threads started take them all; with none, files are made as they are added
    }
  }
}

SmallFileWriter::~SmallFileWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

SmallFileWriter::Result SmallFileWriter::make(int targetFd, std::size_t blockSize, mode_t umask,
                                              const File& file) {
  // Made with its final permission bits, less the umask; the exact mode follows once its data is
  // complete, as for any file unpacked.
  const mode_t mode = AttributeRestore::finalMode(file.archivedMode, false);
  // O_EXCL makes a name that already exists a failure, so nothing is overwritten.
  fs::OwnedDescriptor made(openat(targetFd, file.name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (made.get() < 0) return failureOfErrno(errno);
  HoleSkippingWriter writer(made.get(), blockSize);
  if (!writer.write(file.data.data(), file.data.size()) || !writer.finish()) {
    return failureOfErrno(errno != 0 ? errno : EIO);
  }
  // The umask may have cleared bits at creation: 0664 under 022 is made as 0644 and needs the
  // fchmod, while 0644 comes out whole and skips it.
  if ((mode & ~umask) != mode && fchmod(made.get(), mode) != 0) return failureOfErrno(errno);
  const struct timespec times[2] = {{0, UTIME_NOW}, file.modified};
  // The time is set after the last write, which would otherwise move it.
  if (futimens(made.get(), times) != 0 || !made.close()) return failureOfErrno(errno);
  return Result::Ok;
}

bool SmallFileWriter::add(File file) {
  if (threads_.empty()) {
    if (failed_) return false;
    const Result made = make(targetFd_, blockSize_, umask_, file);
    if (made == Result::Ok) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    fail(file.index, made);
    return false;
  }
  const std::uint64_t bytes = file.data.size();
  std::unique_lock<std::mutex> lock(mutex_);
  // With nothing held, a file of any size passes, so the caller can't wait for room that never
  // comes. Files of 64 KiB reach the byte limit at 128.
  room_.wait(lock, [&] {
    return failed_ || heldBytes_ == 0 ||
           (heldBytes_ + bytes <= kMostHeldBytes && queue_.size() < kMostHeldFiles);
  });
  if (failed_) return false;
  heldBytes_ += bytes;
  queue_.push_back(std::move(file));
  lock.unlock();
  wake_.notify_one();
  return true;
}

bool SmallFileWriter::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

SmallFileWriter::Result SmallFileWriter::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: a file leaves it before it is made.
  room_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  return failure_;
}

void SmallFileWriter::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    // Reached with an empty queue only when ending, so files still queued at destruction are
    // handled first.
    if (queue_.empty()) return;
    File file = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    // Files after the first failure need not be made: the unpacking fails with it.
    const bool needed = !failed_ || file.index < failedIndex_;
    lock.unlock();
    const Result made = needed ? make(targetFd_, blockSize_, umask_, file) : Result::Ok;
    lock.lock();
    --busy_;
    heldBytes_ -= file.data.size();
    if (made != Result::Ok) fail(file.index, made);
    // Both add and settle may wait on this condition, each for something different.
    room_.notify_all();
  }
}

void SmallFileWriter::fail(std::uint64_t index, Result result) {
  // Threads finish in any order, so the lowest index wins: failures at 7, 3, then 5 leave 3.
  if (failed_ && failedIndex_ <= index) return;
  failed_ = true;
  failedIndex_ = index;
  failure_ = result;
}

}  // namespace qelvarin
