#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace qelvarin::fs {

// Closes descriptors on a thread of its own. The last close of a file whose last name was removed
// frees its blocks, which on a tree of many small files costs more than the removal itself: the
// removal goes on with the next entry meanwhile. At most kMostWaiting descriptors wait at a time;
// the one handing over waits for room beyond that.
class DescriptorCloser {
 public:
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
  std::condition_variable changed_;
  std::deque<int> waiting_;
  bool closing_ = false;  // the thread holds one taken from waiting_
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace qelvarin::fs
