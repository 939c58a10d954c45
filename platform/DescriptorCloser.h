#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace qelvarin::fs {

// Closes descriptors on a thread of its own. The last close of a file whose last name was removed
// frees its blocks, which on a tree of many small files costs more than the removal itself: the
// removal goes on with the next entry meanwhile. Descriptors are closed kBatch at a time, so that
// handing one over rarely wakes the thread; at most kMostWaiting wait at a time, and the one
// handing over waits for room beyond that.
class DescriptorCloser {
 public:
  static constexpr std::size_t kBatch = 32;
  static constexpr std::size_t kMostWaiting = 256;

  DescriptorCloser() = default;
  ~DescriptorCloser();  // closes what is still waiting, and waits for it
  DescriptorCloser(const DescriptorCloser&) = delete;
  DescriptorCloser& operator=(const DescriptorCloser&) = delete;

  // Takes fd over (a negative one is ignored).
  void close(int fd);
  // Returns once every descriptor handed over so far is closed.
  void finish();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_;  // the thread waits here
  std::condition_variable done_;  // those handing over or finishing wait here
  std::deque<int> waiting_;
  bool idle_ = true;       // the thread holds nothing taken from waiting_
  bool draining_ = false;  // someone waits for every descriptor to be closed
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace qelvarin::fs
