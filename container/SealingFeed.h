#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/FileSystem.h"

namespace qelvarin {

// Hands an archive's bytes to its container as they are made, on a thread of its own, so that
// making them never waits for the container's key. The thread first opens the container (`open`
// waits for the key); until then the bytes wait in a working file without a name, beside the
// container, at most `mostWaiting` of them (then push waits). The thread seals those first, in
// order, then the bytes that come, through a short queue in memory. Every byte is sealed once, in
// the order pushed.
class SealingFeed {
 public:
  static constexpr std::uint64_t kMostWaiting = 512ull << 20;

  SealingFeed(std::function<bool()> open, std::function<bool(std::string_view)> seal,
              const std::string& directory, std::uint64_t mostWaiting = kMostWaiting);
  ~SealingFeed();
  SealingFeed(const SealingFeed&) = delete;
  SealingFeed& operator=(const SealingFeed&) = delete;

  // False once opening, sealing or keeping the bytes failed.
  bool push(std::string_view bytes);
  // Waits until every byte pushed is sealed: true when all are.
  bool finish();
  // Ends the feed without sealing the rest, once `open` has returned: it should give up waiting
  // when its caller cancels.
  void cancel();
  // The system's error code when the waiting bytes could not be kept (ENOSPC: the disk is full).
  int waitingError() const { return waitingError_; }

 private:
  void run();
  bool catchUp();  // seals what waits in the file; true once the queue takes over
  bool enqueue();
  void fail();

  std::function<bool()> open_;
  std::function<bool(std::string_view)> seal_;
  std::uint64_t mostWaiting_;
  fs::FileWriter waiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool direct_ = false;       // the queue takes the bytes now
  std::uint64_t inFile_ = 0;  // bytes in the waiting file
  std::deque<std::string> queue_;
  std::string current_;  // the batch being filled (pushing thread, direct only)
  bool closing_ = false;
  bool failed_ = false;
  std::atomic<int> waitingError_{0};
  std::uint64_t pushed_ = 0;  // pushing thread
  std::uint64_t sealed_ = 0;  // the feed's thread
  std::thread worker_;
};

}  // namespace qelvarin
