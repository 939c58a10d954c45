#include "platform/DescriptorCloser.h"

#include <unistd.h>

namespace qelvarin::fs {

DescriptorCloser::~DescriptorCloser() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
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
  changed_.wait(lock, [this] { return waiting_.size() < kMostWaiting; });
  waiting_.push_back(fd);
  changed_.notify_all();
}

void DescriptorCloser::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.empty() && !closing_; });
}

void DescriptorCloser::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    const int fd = waiting_.front();
    waiting_.pop_front();
    closing_ = true;
    lock.unlock();
    ::close(fd);
    lock.lock();
    closing_ = false;
    changed_.notify_all();
  }
}

}  // namespace qelvarin::fs
