#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace qelvarin {

// Carries an archive's bytes from the thread that unseals them to a thread that reads them as one
// stream, in batches; nothing is written anywhere. Memory stays bounded: the writer waits while
// maxQueued batches are pending.
class ChunkChannel {
 public:
  explicit ChunkChannel(std::size_t batchSize = 1 << 20, std::size_t maxQueued = 4);

  // Writer: the next bytes. Once the reader has given up, they are dropped.
  void push(std::string_view bytes);
  // Writer: no more bytes come (also after a failure: the reader then sees a short stream).
  void close();

  // Reader: the next batch, empty at the end of the stream; valid until the next call.
  std::string_view next();
  // Reader: the offset of the first byte the next call to next() gives.
  std::uint64_t position() const { return position_; }
  // Reader: takes no more; the writer's bytes are dropped from now on.
  void abandon();

 private:
  std::size_t batchSize_;
  std::size_t maxQueued_;
  std::string pending_;  // the writer's batch being filled

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool abandoned_ = false;

  // The reader's side: the batch taken last.
  std::string current_;
  std::uint64_t position_ = 0;
};

}  // namespace qelvarin
