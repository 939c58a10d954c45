#pragma once

#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "container/BackgroundSink.h"
#include "container/ChunkPrefetch.h"
#include "container/EncryptedFileLayer.h"
#include "container/LayerHeader.h"
#include "platform/FileSystem.h"

namespace qelvarin {

namespace layer {

enum RecordType : unsigned char { kInteger = 1, kText = 2, kByteString = 3 };

// Reads until `size` bytes or the end of the file; returns the count, or -1 on an error.
ssize_t readFully(int fd, unsigned char* buffer, std::size_t size);
// The same from offset on, without moving the file position.
ssize_t readFullyAt(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset);

}  // namespace layer

// One open layer file: the secretstream state and the chunk being filled (writing) or consumed
// (reading). Values are framed records in the plaintext; chunks hold 64 KiB of it each.
struct EncryptedFileLayer::OpenFile {
  bool writing = false;
  int fd = -1;                             // reading
  fs::FileWriter writer;                   // writing
  std::string header;                      // writing: sealed header, written when the file is made
  std::unique_ptr<BackgroundSink> output;  // writing: the chunks on their way to `writer`
  crypto_secretstream_xchacha20poly1305_state state{};
  std::string plain;                      // writing: pending plaintext; reading: the current chunk
  std::size_t pos = 0;                    // reading: next unread byte of plain
  std::uint64_t pieceLeft = 0;            // writing: bytes still owed to a begun byte string
  bool finalSeen = false;                 // reading: plain came from the final chunk
  LayerError failure = LayerError::None;  // once set, every later call fails with it
  std::vector<unsigned char> sealed = std::vector<unsigned char>(layer::kSealedChunkSize);
  // Reading: the chunks read and opened ahead, from the first one pulled on; it alone reads `fd`
  // until it is reset.
  std::unique_ptr<ChunkPrefetch> prefetch;

  LayerError lastError = LayerError::None;

  ~OpenFile();  // waits for pending chunks, wipes the stream state and the plaintext

  // Writing: seals `plain` as one chunk and hands it to `output`.
  bool pushChunk(unsigned char tag);
  // Adds plaintext, sealing every full chunk.
  bool append(std::string_view bytes);

  // Reading: the next chunk into `plain`.
  bool pullChunk();

  // Makes at least one unread byte available. Past the authentic final chunk there are no more
  // values: the file is whole, it just does not hold what the caller asks for.
  bool fill();

  bool take(void* out, std::size_t size);

  // Checks the kind of the next value without consuming it, so that a caller may try another read.
  bool expect(layer::RecordType type);

  bool takeLength(std::uint64_t& length);
  // Records a failure; a sticky one ends the file for every later call.
  bool fail(LayerError error, bool sticky = true);
};

}  // namespace qelvarin
