#include "container/SealingFeed.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/PositionedIo.h"

namespace qelvarin {

namespace {

constexpr std::size_t kBatchBytes = 1 << 20;
// Once the key is there, the packing may run this many batches ahead of the sealing: the disk may
// pause over a write without holding up the packing and the digest behind it.
constexpr std::size_t kMostQueued = 16;

}  // namespace

SealingFeed::SealingFeed(std::function<bool()> open, std::function<bool(std::string_view)> seal,
                         const std::string& directory, std::uint64_t mostWaiting)
    : open_(std::move(open)), seal_(std::move(seal)), mostWaiting_(mostWaiting) {
  // Without a working file the bytes wait for the key in the pushing thread instead.
  if (!waiting_.openUnnamed(directory)) mostWaiting_ = 0;
  current_.reserve(kBatchBytes);
  // Started last, as run() uses the other members at once.
  worker_ = std::thread([this] { run(); });
}

SealingFeed::~SealingFeed() {
  cancel();
}

// The caller must hold mutex_.
void SealingFeed::fail() {
  failed_ = true;
  changed_.notify_all();
}

bool SealingFeed::push(std::string_view bytes) {
  if (!worker_.joinable()) return false;
  {
    std::unique_lock lock(mutex_);
    // Until the container is open the bytes go to the working file, as long as it has room.
    changed_.wait(lock, [&] {
      // With a limit of 10 and 8 bytes in the file, a push of 3 waits, while an empty file takes a
      // single push of 12. inFile_ never shrinks, so such a wait ends only through direct_ or
      // failed_.
      return direct_ || failed_ || inFile_ + bytes.size() <= mostWaiting_ ||
             (inFile_ == 0 && mostWaiting_ > 0);
    });
    if (failed_) return false;
    if (!direct_) {
      if (!waiting_.write(bytes)) {
        waitingError_ = errno != 0 ? errno : EIO;
        fail();
        return false;
      }
      inFile_ += bytes.size();
      pushed_ += bytes.size();
      changed_.notify_all();
      return true;
    }
  }
  // direct_ is never reset, and the worker does not touch current_, so batches are filled without
  // the lock.
  pushed_ += bytes.size();
  while (!bytes.empty()) {
    const std::size_t take = std::min(kBatchBytes - current_.size(), bytes.size());
    current_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (current_.size() == kBatchBytes && !enqueue()) return false;
  }
  std::lock_guard lock(mutex_);
  return !failed_;
}

bool SealingFeed::enqueue() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kMostQueued || failed_; });
  if (failed_) return false;
  queue_.push_back(std::move(current_));
  current_ = std::string();
  current_.reserve(kBatchBytes);
  changed_.notify_all();
  return true;
}

bool SealingFeed::finish() {
  if (worker_.joinable()) {
    // The partial batch must be queued before closing_ is set, since the worker leaves once it
    // sees closing_ with an empty queue.
    if (!current_.empty()) enqueue();
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  std::lock_guard lock(mutex_);
  return !failed_ && sealed_ == pushed_;
}

// Batches still queued are dropped, but the join waits for a call of open_ or seal_ already under
// way.
void SealingFeed::cancel() {
  {
    std::lock_guard lock(mutex_);
    fail();
  }
  if (worker_.joinable()) worker_.join();
}

bool SealingFeed::catchUp() {
  std::vector<char> buffer(kBatchBytes);
  std::uint64_t offset = 0;
  while (true) {
    std::uint64_t end = 0;
    {
      std::lock_guard lock(mutex_);
      if (failed_) return false;
      // Compared and switched under one lock, so no push can add to the file in between and be
      // missed.
      if (offset == inFile_) {
        // Everything that waited is sealed: what comes next goes through the queue.
        direct_ = true;
        changed_.notify_all();
        return true;
      }
      end = inFile_;
    }
    // Read without the lock: bytes below `end` are already written, and pushes only add after
    // them.
    while (offset < end) {
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - offset));
      if (!fs::preadFully(waiting_.descriptor(), buffer.data(), length, offset) ||
          !seal_(std::string_view(buffer.data(), length))) {
        return false;
      }
      offset += length;
      sealed_ += length;
    }
  }
}

void SealingFeed::run() {
  const bool ready = open_() && catchUp();
  // The working file is not written to once the queue has taken over.
  if (ready) waiting_.discard();
  if (!ready) {
    std::lock_guard lock(mutex_);
    fail();
    return;
  }
  while (true) {
    std::string batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || closing_ || failed_; });
      // An empty queue here means closing_ is set and all batches are sealed.
      if (failed_ || queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
    }
    // Sealed outside the lock, so that push can queue more meanwhile.
    if (!seal_(batch)) {
      std::lock_guard lock(mutex_);
      fail();
      return;
    }
    sealed_ += batch.size();
  }
}

}  // namespace qelvarin
