/*
 * Batches bytes for a sink that runs on a worker thread. The caller fills current_ without a lock,
 * so push and finish must not run concurrently; full batches pass through queue_, and emptied
 * strings return through spare_ for reuse. mutex_ guards both containers and the two flags, while
 * changed_ wakes either side.
 */
#include "container/BackgroundSink.h"

namespace qelvarin {

BackgroundSink::BackgroundSink(Sink sink, std::size_t batchSize, std::size_t maxQueued)
    : sink_(std::move(sink)), batchSize_(batchSize), maxQueued_(maxQueued) {
  current_.reserve(batchSize_);
  worker_ = std::thread([this] { run(); });
}

BackgroundSink::~BackgroundSink() {
  finish();
}

bool BackgroundSink::push(std::string_view bytes) {
  if (!worker_.joinable()) return false;  // finished
  while (!bytes.empty()) {
    // With batchSize_ 4 and 3 bytes held, pushing 6 takes 1, 4, then 1, queuing two batches.
    std::size_t take = std::min(batchSize_ - current_.size(), bytes.size());
    current_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (current_.size() == batchSize_ && !enqueue()) return false;
  }
  std::lock_guard lock(mutex_);
  return !failed_;
}

bool BackgroundSink::enqueue() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < maxQueued_ || failed_; });
  if (failed_) return false;
  queue_.push_back(std::move(current_));
  if (!spare_.empty()) {
    current_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    current_ = std::string();
    current_.reserve(batchSize_);
  }
  current_.clear();
  changed_.notify_all();
  return true;
}

bool BackgroundSink::finish() {
  if (worker_.joinable()) {
    if (!current_.empty()) enqueue();
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  std::lock_guard lock(mutex_);
  return !failed_;
}

void BackgroundSink::run() {
  while (true) {
    std::string batch;
    bool skip = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
      // Closing ends the worker only once the queue is empty, so batches queued before finish are
      // still handled.
      if (queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
      skip = failed_;
    }
    // Runs unlocked, so the caller can queue meanwhile; after a failure, remaining batches are
    // drained without reaching the sink.
    bool ok = skip || sink_(batch);
    batch.clear();
    {
      std::lock_guard lock(mutex_);
      if (!ok) failed_ = true;
      spare_.push_back(std::move(batch));
    }
    changed_.notify_all();
  }
}

}  // namespace qelvarin
