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

// Seals an archive whose digest is already known (its maker digested it while writing it), in one
// pass over its bytes. The key derivation takes a fixed, noticeable time: it starts on a thread of
// its own when the sealer is made, so that it runs while the caller makes the archive. The
// container file itself is created only when sealing starts. A stop never waits for the
// derivation: the thread finishes on its own with a copy of the password that it wipes.
class ContainerSealer {
 public:
  // `password` must stay valid until the sealer is gone.
  explicit ContainerSealer(std::string_view password);
  ~ContainerSealer();
  ContainerSealer(const ContainerSealer&) = delete;
  ContainerSealer& operator=(const ContainerSealer&) = delete;

  // Writes a new container at containerPath (a fresh name) holding the `size` bytes of
  // archiveFd, read from offset 0, whose MD5 is archiveDigest. Shows its own message and returns
  // false on any failure; no file is then left at containerPath. On success the container is
  // complete and fsynced. `unchanged`, when given, is asked once the last byte is sealed and
  // before the container is finished: false fails the seal (the archive is not what was digested).
  // hooks.stopRequested is asked while the key is awaited and as the archive is sealed; a stop
  // shows nothing, leaves no file and makes stopped() true.
  bool seal(MessagePort& messages, const std::string& containerPath, int archiveFd,
            std::uint64_t size, const std::string& archiveDigest, const ContainerHooks& hooks,
            const std::function<bool()>& unchanged = {});
  bool stopped() const { return stopped_; }

  // The same for an archive handed over as it comes (another container's, unsealed chunk by
  // chunk): open makes the container at containerPath (a fresh name, private) and writes what
  // precedes the archive; beginArchive announces its size, append adds its next bytes, and finish
  // completes the container and fsyncs it. Any failure drops the container and removes it, and
  // open and finish then show their message; abandon does the same for a caller that gives up.
  bool open(MessagePort& messages, const std::string& containerPath,
            const std::string& archiveDigest, const ContainerHooks& hooks);
  bool beginArchive(std::uint64_t size);
  bool append(std::string_view bytes);
  bool finish(MessagePort& messages);
  void abandon();

 private:
  struct Derivation;
  // Waits for the key; false when a stop came first.
  bool awaitKey(const ContainerHooks& hooks);

  std::string_view password_;
  std::shared_ptr<Derivation> derivation_;
  bool stopped_ = false;
  int file_ = 0;  // the container open() made, until finish or abandon
  std::string path_;
};

}  // namespace qelvarin
