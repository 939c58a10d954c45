#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "container/ContainerFile.h"
#include "container/EncryptedFileLayer.h"
#include "container/MessagePort.h"

namespace qelvarin {

// Seals an archive whose digest is already known (its maker digested it while writing it), in one
// pass over its bytes. The key derivation takes a fixed, noticeable time: it starts on a thread of
// its own when the sealer is made, so that it runs while the caller makes the archive. The
// container file itself is created only when sealing starts.
class ContainerSealer {
 public:
  // `password` must stay valid until the sealer is gone.
  explicit ContainerSealer(std::string_view password);
  ~ContainerSealer();  // waits for the derivation
  ContainerSealer(const ContainerSealer&) = delete;
  ContainerSealer& operator=(const ContainerSealer&) = delete;

  // Writes a new container at containerPath (a fresh name) holding the `size` bytes of
  // archiveFd, read from offset 0, whose MD5 is archiveDigest. Shows its own message and returns
  // false on any failure; no file is then left at containerPath. On success the container is
  // complete and fsynced. `unchanged`, when given, is asked once the last byte is sealed and
  // before the container is finished: false fails the seal (the archive is not what was digested).
  bool seal(MessagePort& messages, const std::string& containerPath, int archiveFd,
            std::uint64_t size, const std::string& archiveDigest, const ContainerHooks& hooks,
            const std::function<bool()>& unchanged = {});

 private:
  std::string_view password_;
  EncryptedFileLayer layer_;
  int file_ = 0;
  std::thread deriving_;
};

}  // namespace qelvarin
