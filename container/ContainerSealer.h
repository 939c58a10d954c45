#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "container/ContainerFile.h"
#include "container/EncryptedFileLayer.h"
#include "container/MessagePort.h"

namespace qelvarin {

// Seals an archive into a new container as its bytes come, in one pass: the archive travels in
// pieces and its digest follows it (docs/FORMAT.md), so that nothing has to know the archive
// before it is made. The key derivation takes a fixed, noticeable time: it starts on a thread of
// its own when the sealer is made, so that it runs while the caller gets ready. A stop never waits
// for the derivation: the thread finishes on its own with a copy of the password that it wipes.
//
// open makes the container at containerPath (a fresh name, private) and writes what precedes the
// archive; append adds the archive's next bytes; finish writes the archive's digest, completes
// the container and makes it durable. Any failure drops the container and removes it, and open and
// finish then show their message; abandon does the same for a caller that gives up.
class ContainerSealer {
 public:
  // `password` must stay valid until the sealer is gone.
  explicit ContainerSealer(std::string_view password);
  ~ContainerSealer();
  ContainerSealer(const ContainerSealer&) = delete;
  ContainerSealer& operator=(const ContainerSealer&) = delete;

  // hooks.stopRequested is asked while the key is awaited: a stop shows nothing, leaves no file
  // and makes stopped() true. hooks.onWriteStep hears MagicWritten here, ArchiveRead, then
  // ArchiveDigestWritten and Closed in finish; `hooks` must outlive the sealing.
  bool open(MessagePort& messages, const std::string& containerPath, const ContainerHooks& hooks);
  bool append(std::string_view bytes);
  // `archiveDigest` is the MD5 of every byte appended, as 32 lowercase hexadecimal digits.
  // `unchanged`, when given, is asked once the last byte is sealed and before the container is
  // finished: false fails it (the archive is not what was digested).
  bool finish(MessagePort& messages, const std::string& archiveDigest,
              const std::function<bool()>& unchanged = {});
  void abandon();
  bool stopped() const { return stopped_; }
  // Why writing the container failed, as the system said (ENOSPC for a full disk); 0 when unknown.
  int writeError() const;
  // Whether the container is open and nothing has failed yet.
  bool isOpen() const { return file_ != 0; }

 private:
  struct Derivation;
  // Waits for the key; false when a stop came first.
  bool awaitKey(const ContainerHooks& hooks);
  // Seals `bytes` as one piece of the archive.
  bool writePiece(std::string_view bytes);

  std::string_view password_;
  std::shared_ptr<Derivation> derivation_;
  bool stopped_ = false;
  int file_ = 0;  // the container open() made, until finish or abandon
  std::string path_;
  const ContainerHooks* hooks_ = nullptr;
  std::string piece_;  // the archive's bytes not yet sealed, fewer than a piece
};

}  // namespace qelvarin
