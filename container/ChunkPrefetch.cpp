#include "container/ChunkPrefetch.h"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "container/LayerHeader.h"
#include "container/LayerOpenFile.h"

namespace qelvarin {

namespace {

// Chunks opened ahead of the reader: enough to ride over a slow read, little memory.
constexpr std::size_t kAhead = 64;

void wipe(std::string& plain) {
  if (!plain.empty()) sodium_memzero(plain.data(), plain.size());
  plain.clear();
}

}  // namespace

ChunkPrefetch::ChunkPrefetch(int fd, crypto_secretstream_xchacha20poly1305_state& state)
    : fd_(fd),
      state_(state),
      sealed_(layer::kSealedChunkSize),
      behind_(fd, lseek(fd, 0, SEEK_CUR)) {
  sodium_memzero(&state, sizeof state);
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: every chunk is read when it is asked for.
    alone_ = true;
  }
}

ChunkPrefetch::~ChunkPrefetch() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  for (auto& chunk : ready_) wipe(chunk.plain);
  sodium_memzero(&state_, sizeof state_);
}

ChunkPrefetch::Chunk ChunkPrefetch::open(std::string buffer) {
  Chunk chunk;
  chunk.plain = std::move(buffer);
  const ssize_t got = layer::readFully(fd_, sealed_.data(), sealed_.size());
  if (got < 0) {
    chunk.error = LayerError::CannotOpen;
    return chunk;
  }
  if (static_cast<std::size_t>(got) < crypto_secretstream_xchacha20poly1305_ABYTES) {
    chunk.error = LayerError::Damaged;  // truncated
    return chunk;
  }
  chunk.plain.resize(static_cast<std::size_t>(got) - crypto_secretstream_xchacha20poly1305_ABYTES);
  unsigned long long length = 0;
  unsigned char tag = 0;
  if (crypto_secretstream_xchacha20poly1305_pull(
          &state_, reinterpret_cast<unsigned char*>(chunk.plain.data()), &length, &tag,
          sealed_.data(), static_cast<unsigned long long>(got), nullptr, 0) != 0) {
    wipe(chunk.plain);
    chunk.error = LayerError::Damaged;
    return chunk;
  }
  if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
    chunk.final = true;
  } else if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE ||
             static_cast<std::size_t>(got) != layer::kSealedChunkSize) {
    // Only the final chunk may be short; a short message chunk means the rest was cut off.
    chunk.error = LayerError::Damaged;
  }
  return chunk;
}

void ChunkPrefetch::run() {
  for (;;) {
    std::string buffer;
    {
      std::unique_lock hold(mutex_);
      changed_.wait(hold, [&] { return stopping_ || ready_.size() < kAhead; });
      if (stopping_) break;
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    Chunk chunk = open(std::move(buffer));
    const bool last = chunk.final || chunk.error != LayerError::None;
    // A container is read once: its pages go as it is read, on this thread, rather than all at
    // once when it is removed.
    behind_.readTo(lseek(fd_, 0, SEEK_CUR), last);
    {
      std::lock_guard hold(mutex_);
      ready_.push_back(std::move(chunk));
      ended_ = last;
    }
    changed_.notify_all();
    if (last) break;
  }
}

LayerError ChunkPrefetch::next(std::string& plain, bool& final) {
  if (alone_) {
    if (ended_) return LayerError::UnexpectedValue;
    wipe(plain);
    Chunk chunk = open(std::move(plain));
    ended_ = chunk.final || chunk.error != LayerError::None;
    plain = std::move(chunk.plain);
    final = chunk.final;
    return chunk.error;
  }
  std::unique_lock hold(mutex_);
  wipe(plain);
  if (spare_.size() < kAhead) spare_.push_back(std::move(plain));
  plain = std::string();
  changed_.notify_all();
  changed_.wait(hold, [&] { return !ready_.empty() || ended_; });
  if (ready_.empty()) return LayerError::UnexpectedValue;  // nothing after the last chunk
  Chunk chunk = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  plain = std::move(chunk.plain);
  final = chunk.final;
  return chunk.error;
}

}  // namespace qelvarin
