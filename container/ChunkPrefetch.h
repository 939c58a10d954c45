#pragma once

#include <sodium.h>
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container/EncryptedFileLayer.h"
#include "platform/PagesBehind.h"

namespace qelvarin {

// Reads and opens the sealed chunks of a layer file ahead of its reader, on a thread of its own,
// so that reading and decrypting overlap with what the reader does with the plaintext. The
// chunks come out in their order, each with the verdict the reader would have reached on it;
// after a failed or the final chunk nothing more is read. At most a few chunks wait, and every
// plaintext is wiped before its buffer is used again or freed.
class ChunkPrefetch {
 public:
  // Takes over the stream state (the caller's copy is wiped); `fd` stays the caller's, and is read
  // only by this thread until the prefetch is destroyed.
  ChunkPrefetch(int fd, crypto_secretstream_xchacha20poly1305_state& state);
  ~ChunkPrefetch();
  ChunkPrefetch(const ChunkPrefetch&) = delete;
  ChunkPrefetch& operator=(const ChunkPrefetch&) = delete;

  // The next chunk: its plaintext (in place of what `plain` held, which is wiped), whether it was
  // the final one, and LayerError::None, or the failure that ends the file there.
  LayerError next(std::string& plain, bool& final);

 private:
  struct Chunk {
    std::string plain;
    bool final = false;
    LayerError error = LayerError::None;
  };
  void run();
  Chunk open(std::string buffer);

  const int fd_;
  crypto_secretstream_xchacha20poly1305_state state_{};
  std::vector<unsigned char> sealed_;
  fs::PagesBehind behind_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> ready_;
  std::vector<std::string> spare_;
  bool stopping_ = false;
  bool ended_ = false;  // the thread read its last chunk
  bool alone_ = false;  // no thread could be started: the reader reads
  std::thread worker_;
};

}  // namespace qelvarin
