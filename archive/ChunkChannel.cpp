/*
 * Hands bytes from a writer thread to a reader thread through a bounded queue. push() gathers them
 * without the lock, since only the writer's calls touch the batch being filled, and next() takes
 * whole batches out in order. Both sides wait on one condition variable, so each change to the
 * queue or the flags wakes all.
 */
#include "archive/ChunkChannel.h"

namespace qelvarin {

ChunkChannel::ChunkChannel(std::size_t batchSize, std::size_t maxQueued)
    : batchSize_(batchSize), maxQueued_(maxQueued) {}

void ChunkChannel::push(std::string_view bytes) {
  pending_.append(bytes);
  if (pending_.size() < batchSize_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return abandoned_ || queue_.size() < maxQueued_; });
  if (abandoned_) {
    pending_.clear();
    return;
  }
  queue_.push_back(std::move(pending_));
  pending_ = std::string();
  pending_.reserve(batchSize_);
  changed_.notify_all();
}

void ChunkChannel::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last, short batch does not wait for room, so the queue may hold maxQueued_ + 1 batches.
  if (!pending_.empty() && !abandoned_) queue_.push_back(std::move(pending_));
  pending_.clear();
  closed_ = true;
  changed_.notify_all();
}

std::string_view ChunkChannel::next() {
  std::string batch;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || abandoned_ || !queue_.empty(); });
    // Batches queued before close() are still given out; only then does the stream end.
    if (queue_.empty()) return {};
    batch = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
  }
  current_ = std::move(batch);
  position_ += current_.size();
  return current_;
}

void ChunkChannel::abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  abandoned_ = true;
  queue_.clear();
  changed_.notify_all();
}

}  // namespace qelvarin
