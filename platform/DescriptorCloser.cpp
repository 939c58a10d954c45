/*
 * Closes descriptors in batches on one background thread, started by the first close(). The queue
 * and flags are shared under mutex_, but run() releases it while closing, so callers can go on
 * queueing. finish() and the destructor make it take a part-filled batch too.
 */
#include "platform/DescriptorCloser.h"

#include <unistd.h>

#include <vector>

namespace qelvarin::fs {

DescriptorCloser::~DescriptorCloser() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
  for (int fd : waiting_) ::close(fd);  // only when the thread could not be started
}

void DescriptorCloser::close(int fd) {
  if (fd < 0) return;
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      lock.unlock();
      ::close(fd);
      return;
    }
  }
  done_.wait(lock, [this] { return waiting_.size() < kMostWaiting; });
  waiting_.push_back(fd);
  // A busy thread needs no waking: it tests the queue again before it sleeps.
  if (waiting_.size() >= kBatch && idle_) work_.notify_one();
}

void DescriptorCloser::finish() {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return;
  draining_ = true;
  work_.notify_one();
  // An empty queue is not enough, as the batch taken from it may still be closing.
  done_.wait(lock, [this] { return waiting_.empty() && idle_; });
  draining_ = false;
}

void DescriptorCloser::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    idle_ = true;
    done_.notify_all();
    work_.wait(lock, [this] {
      return ending_ || waiting_.size() >= kBatch || (draining_ && !waiting_.empty());
    });
    if (waiting_.empty()) return;  // ending, and nothing left
    idle_ = false;
    std::vector<int> batch(waiting_.begin(), waiting_.end());
    waiting_.clear();
    lock.unlock();
    for (int fd : batch) ::close(fd);
    lock.lock();
  }
}

}  // namespace qelvarin::fs
