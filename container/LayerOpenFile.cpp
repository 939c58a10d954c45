#include "container/LayerOpenFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qelvarin {

ssize_t layer::readFully(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    // A read may return less than asked for, so the loop goes on until the buffer is full or the
    // file ends. A result below `size` therefore means the end of the file.
    ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

ssize_t layer::readFullyAt(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

EncryptedFileLayer::OpenFile::~OpenFile() {
  prefetch.reset();
  if (output) output->finish();
  sodium_memzero(&state, sizeof state);
  if (!plain.empty()) sodium_memzero(plain.data(), plain.size());
  if (fd >= 0) ::close(fd);
}

// `plain` may hold at most kChunkSize bytes, because `sealed` has room for just that plus the 17
// bytes the stream adds.
bool EncryptedFileLayer::OpenFile::pushChunk(unsigned char tag) {
  unsigned long long length = 0;
  crypto_secretstream_xchacha20poly1305_push(&state, sealed.data(), &length,
                                             reinterpret_cast<unsigned char*>(plain.data()),
                                             plain.size(), nullptr, 0, tag);
  // Wiped before clear(), which only resets the length and would leave the plaintext in the
  // buffer.
  sodium_memzero(plain.data(), plain.size());
  plain.clear();
  return output->push(std::string_view(reinterpret_cast<const char*>(sealed.data()), length));
}

bool EncryptedFileLayer::OpenFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // With 65000 bytes pending and 1000 new ones, 536 complete the chunk, it is sealed, and 464
    // start the next.
    std::size_t take = std::min(layer::kChunkSize - plain.size(), bytes.size());
    plain.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (plain.size() == layer::kChunkSize &&
        !pushChunk(crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)) {
      return false;
    }
  }
  return true;
}

bool EncryptedFileLayer::OpenFile::pullChunk() {
  if (!prefetch) prefetch = std::make_unique<ChunkPrefetch>(fd, state);
  pos = 0;
  bool final = false;
  const LayerError error = prefetch->next(plain, final);
  if (error != LayerError::None) {
    if (!plain.empty()) sodium_memzero(plain.data(), plain.size());
    plain.clear();
    return fail(error);
  }
  finalSeen = final;
  return true;
}

bool EncryptedFileLayer::OpenFile::fill() {
  // A loop, because the final chunk may be empty: the second pass then finds finalSeen set and
  // reports the end.
  while (pos == plain.size()) {
    if (finalSeen) return fail(LayerError::UnexpectedValue);
    if (!pullChunk()) return false;
  }
  return true;
}

// A value may span chunks, so it is copied piecewise; on failure `out` may already be partly
// filled.
bool EncryptedFileLayer::OpenFile::take(void* out, std::size_t size) {
  auto* dest = static_cast<unsigned char*>(out);
  while (size > 0) {
    if (!fill()) return false;
    std::size_t n = std::min(size, plain.size() - pos);
    std::memcpy(dest, plain.data() + pos, n);
    pos += n;
    dest += n;
    size -= n;
  }
  return true;
}

bool EncryptedFileLayer::OpenFile::expect(layer::RecordType type) {
  if (!fill()) return false;
  // Not sticky, and pos has not moved, so the same record can still be read as another type.
  if (static_cast<unsigned char>(plain[pos]) != type)
    return fail(LayerError::UnexpectedValue, false);
  ++pos;
  return true;
}

// Reads eight bytes, lowest first; `length` keeps its old value when they cannot be had.
bool EncryptedFileLayer::OpenFile::takeLength(std::uint64_t& length) {
  unsigned char bytes[8];
  if (!take(bytes, sizeof bytes)) return false;
  length = 0;
  for (int i = 0; i < 8; ++i) length |= std::uint64_t{bytes[i]} << (8 * i);
  return true;
}

// Returns false so that callers can record an error and leave in one statement.
bool EncryptedFileLayer::OpenFile::fail(LayerError error, bool sticky) {
  if (sticky) failure = error;
  lastError = error;
  return false;
}

}  // namespace qelvarin
