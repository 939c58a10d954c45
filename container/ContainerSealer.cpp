/*
 * Writes a password-protected container in one pass. A detached thread derives the key from
 * construction on; open waits for it and writes the magic and the password digest, append cuts
 * incoming bytes into pieces, and finish adds an empty piece and the archive digest. A non-zero
 * file_ means a container is being written, and a failure after its creation sets it back to 0 and
 * removes the file. The calls must come in the order open, append, finish.
 */
#include "container/ContainerSealer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "container/Digest.h"
#include "container/SecretString.h"
#include "platform/FileSystem.h"

namespace qelvarin {

namespace {

void fire(const ContainerHooks& hooks, ContainerWriteStep step) {
  if (hooks.onWriteStep) hooks.onWriteStep(step);
}

bool stopAsked(const ContainerHooks& hooks) {
  return hooks.stopRequested && hooks.stopRequested();
}

// How often a stop is looked for while the key is derived.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

}  // namespace

// Shared by the sealer and the deriving thread, so that either may go first.
struct ContainerSealer::Derivation {
  // Copies the password, because the detached thread may still read it after the sealer and the
  // caller's string are gone.
  explicit Derivation(std::string_view password) : password(password) {}
  SecretString password;
  EncryptedFileLayer layer;
  std::mutex mutex;
  std::condition_variable derived;
  bool done = false;
  int file = 0;  // the layer's prepared file, 0 when the derivation failed
};

ContainerSealer::ContainerSealer(std::string_view password)
    : password_(password), derivation_(std::make_shared<Derivation>(password)) {
  const int option = EncryptedFileLayer::optionValue();
  std::thread([derivation = derivation_, option] {
    // The derivation runs without the mutex, so awaitKey can keep polling; the sealer must not use
    // the layer's files until done is set under the lock.
    const int file = derivation->layer.prepareCreate(derivation->password.view(), option);
    std::lock_guard<std::mutex> lock(derivation->mutex);
    derivation->password.clear();
    derivation->file = file;
    derivation->done = true;
    derivation->derived.notify_all();
  }).detach();
}

ContainerSealer::~ContainerSealer() {
  abandon();
}

bool ContainerSealer::awaitKey(const ContainerHooks& hooks) {
  std::unique_lock<std::mutex> lock(derivation_->mutex);
  while (!derivation_->done) {
    if (stopAsked(hooks)) return false;
    // wait_for releases the mutex for up to 20 ms, which lets the thread publish its result
    // between two questions about a stop; the loop rechecks done after a spurious wake.
    derivation_->derived.wait_for(lock, kStopPoll);
  }
  return true;
}

bool ContainerSealer::open(MessagePort& messages, const std::string& containerPath,
                           const ContainerHooks& hooks) {
  const SecretString digest = passwordDigest(password_);
  // awaitKey asks for a stop only while the key is missing, so the second question catches a stop
  // when the key was already there.
  if (!awaitKey(hooks) || stopAsked(hooks)) {
    stopped_ = true;
    return false;
  }
  EncryptedFileLayer& layer = derivation_->layer;
  const int file = derivation_->file;
  // Taking the number makes a second open fail instead of reusing a file already created.
  derivation_->file = 0;
  // The layer leaves nothing behind when it cannot derive the key or create the file.
  if (file == 0 || !layer.createFile(file, containerPath)) {
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  file_ = file;
  path_ = containerPath;
  hooks_ = &hooks;
  piece_.clear();
  piece_.reserve(kArchivePieceBytes);
  if (layer.writeInteger(file, kPiecedContainerMagic) && layer.writeText(file, digest)) {
    fire(hooks, ContainerWriteStep::MagicWritten);
    return true;
  }
  abandon();
  messages.showMessage(errorMessage(kCannotCreateMessage));
  return false;
}

bool ContainerSealer::writePiece(std::string_view bytes) {
  if (file_ != 0 && derivation_->layer.writeByteString(file_, bytes)) return true;
  abandon();
  return false;
}

// Example with a piece size P above 15 and 10 bytes waiting: P + 5 new bytes first fill the piece
// with P - 10 and seal it, then the remaining 15 wait. Empty input writes nothing, which matters
// because an empty piece marks the archive's end.
bool ContainerSealer::append(std::string_view bytes) {
  if (file_ == 0) return false;
  while (!bytes.empty()) {
    // Whole pieces go straight to the layer; only what is short of one waits here.
    if (piece_.empty() && bytes.size() >= kArchivePieceBytes) {
      if (!writePiece(bytes.substr(0, kArchivePieceBytes))) return false;
      bytes.remove_prefix(kArchivePieceBytes);
      continue;
    }
    const std::size_t taken = std::min(bytes.size(), kArchivePieceBytes - piece_.size());
    piece_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (piece_.size() == kArchivePieceBytes) {
      if (!writePiece(piece_)) return false;
      piece_.clear();
    }
  }
  return true;
}

bool ContainerSealer::finish(MessagePort& messages, const std::string& archiveDigest,
                             const std::function<bool()>& unchanged) {
  EncryptedFileLayer& layer = derivation_->layer;
  auto failed = [&] {
    abandon();
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  };
  if (file_ == 0) return failed();
  // The last piece, then the empty one that ends the archive.
  if (!piece_.empty() && !writePiece(piece_)) return failed();
  piece_.clear();
  if (!writePiece({})) return failed();
  fire(*hooks_, ContainerWriteStep::ArchiveRead);
  if (unchanged && !unchanged()) return failed();
  if (!layer.writeText(file_, archiveDigest)) return failed();
  fire(*hooks_, ContainerWriteStep::ArchiveDigestWritten);
  const int file = file_;
  // close gives up the number whatever its result, so file_ is cleared first and a failed close
  // removes the file here instead of through abandon.
  file_ = 0;
  if (!layer.close(file)) {
    fs::removeFile(path_);
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  fire(*hooks_, ContainerWriteStep::Closed);
  return true;
}

int ContainerSealer::writeError() const {
  return derivation_->layer.writeErrno();
}

void ContainerSealer::abandon() {
  piece_.clear();
  if (file_ == 0) return;
  derivation_->layer.abandon(file_);
  file_ = 0;
  fs::removeFile(path_);
}

}  // namespace qelvarin
