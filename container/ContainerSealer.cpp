#include "container/ContainerSealer.h"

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
    derivation_->derived.wait_for(lock, kStopPoll);
  }
  return true;
}

bool ContainerSealer::seal(MessagePort& messages, const std::string& containerPath, int archiveFd,
                           std::uint64_t size, const std::string& archiveDigest,
                           const ContainerHooks& hooks, const std::function<bool()>& unchanged) {
  const SecretString digest = passwordDigest(password_);
  if (!awaitKey(hooks) || stopAsked(hooks)) {
    stopped_ = true;
    return false;
  }
  EncryptedFileLayer& layer = derivation_->layer;
  const int file = derivation_->file;
  derivation_->file = 0;
  // The layer leaves nothing behind when it cannot derive the key or create the file.
  if (file == 0 || !layer.createFile(file, containerPath)) {
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  auto failed = [&] {
    layer.abandon(file);
    fs::removeFile(containerPath);
    if (stopAsked(hooks)) {
      stopped_ = true;
    } else {
      messages.showMessage(errorMessage(kCannotCreateMessage));
    }
    return false;
  };

  if (!layer.writeInteger(file, kContainerMagic)) return failed();
  fire(hooks, ContainerWriteStep::MagicWritten);
  if (!layer.writeText(file, digest)) return failed();
  fire(hooks, ContainerWriteStep::ArchiveRead);
  if (!layer.writeText(file, archiveDigest)) return failed();
  fire(hooks, ContainerWriteStep::ArchiveDigestWritten);

  std::uint64_t sealed = 0;
  bool ok = layer.writeByteStringFromDescriptor(
      file, archiveFd, size,
      [&](std::string_view chunk) {
        sealed += chunk.size();
        if (hooks.onBytes) hooks.onBytes(sealed, size);
      },
      [&] { return !stopAsked(hooks); });
  if (!ok || sealed != size || stopAsked(hooks) || (unchanged && !unchanged())) return failed();
  if (!layer.close(file)) {
    fs::removeFile(containerPath);
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  fire(hooks, ContainerWriteStep::Closed);
  return true;
}

bool ContainerSealer::open(MessagePort& messages, const std::string& containerPath,
                           const std::string& archiveDigest, const ContainerHooks& hooks) {
  const SecretString digest = passwordDigest(password_);
  if (!awaitKey(hooks) || stopAsked(hooks)) {
    stopped_ = true;
    return false;
  }
  EncryptedFileLayer& layer = derivation_->layer;
  const int file = derivation_->file;
  derivation_->file = 0;
  if (file == 0 || !layer.createFile(file, containerPath)) {
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  file_ = file;
  path_ = containerPath;
  if (layer.writeInteger(file, kContainerMagic) && layer.writeText(file, digest) &&
      layer.writeText(file, archiveDigest)) {
    return true;
  }
  abandon();
  messages.showMessage(errorMessage(kCannotCreateMessage));
  return false;
}

bool ContainerSealer::beginArchive(std::uint64_t size) {
  if (file_ != 0 && derivation_->layer.beginByteString(file_, size)) return true;
  abandon();
  return false;
}

bool ContainerSealer::append(std::string_view bytes) {
  if (file_ != 0 && derivation_->layer.appendToByteString(file_, bytes)) return true;
  abandon();
  return false;
}

bool ContainerSealer::finish(MessagePort& messages) {
  const int file = file_;
  file_ = 0;
  if (file == 0 || !derivation_->layer.close(file)) {
    if (file != 0) fs::removeFile(path_);
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  return true;
}

void ContainerSealer::abandon() {
  if (file_ == 0) return;
  derivation_->layer.abandon(file_);
  file_ = 0;
  fs::removeFile(path_);
}

}  // namespace qelvarin
