#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qelvarin {

// Hands bytes to a sink on a worker thread, in order and in batches, so that writing to disk (and
// digesting) overlaps with the caller's own work. Memory stays bounded: the caller waits while
// maxQueued batches are pending. Once a sink call fails, later pushes fail at once.
class BackgroundSink {
 public:
  using Sink = std::function<bool(std::string_view)>;

  explicit BackgroundSink(Sink sink, std::size_t batchSize = 1 << 20, std::size_t maxQueued = 4);
  ~BackgroundSink();
  BackgroundSink(const BackgroundSink&) = delete;
  BackgroundSink& operator=(const BackgroundSink&) = delete;

  // False once a sink call failed, or after finish().
  bool push(std::string_view bytes);
  // Hands over what is left and waits for the worker; true when every sink call succeeded.
  // The sink is not called again afterwards.
  bool finish();

 private:
  bool enqueue();
  void run();

  Sink sink_;
  std::size_t batchSize_;
  std::size_t maxQueued_;
  std::string current_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool closing_ = false;
  bool failed_ = false;
  std::thread worker_;
};

}  // namespace qelvarin
