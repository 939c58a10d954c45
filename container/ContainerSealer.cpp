#include "container/ContainerSealer.h"

#include "container/Digest.h"
#include "platform/FileSystem.h"

namespace qelvarin {

namespace {

void fire(const ContainerHooks& hooks, ContainerWriteStep step) {
  if (hooks.onWriteStep) hooks.onWriteStep(step);
}

}  // namespace

ContainerSealer::ContainerSealer(std::string_view password) : password_(password) {
  // Nothing else touches `layer_` until the thread is joined.
  deriving_ = std::thread(
      [this] { file_ = layer_.prepareCreate(password_, EncryptedFileLayer::optionValue()); });
}

ContainerSealer::~ContainerSealer() {
  if (deriving_.joinable()) deriving_.join();
}

bool ContainerSealer::seal(MessagePort& messages, const std::string& containerPath, int archiveFd,
                           std::uint64_t size, const std::string& archiveDigest,
                           const ContainerHooks& hooks, const std::function<bool()>& unchanged) {
  const SecretString digest = passwordDigest(password_);
  if (deriving_.joinable()) deriving_.join();
  // The layer leaves nothing behind when it cannot derive the key or create the file.
  if (file_ == 0 || !layer_.createFile(file_, containerPath)) {
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  const int file = file_;
  file_ = 0;
  auto failed = [&] {
    layer_.abandon(file);
    fs::removeFile(containerPath);
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  };

  if (!layer_.writeInteger(file, kContainerMagic)) return failed();
  fire(hooks, ContainerWriteStep::MagicWritten);
  if (!layer_.writeText(file, digest)) return failed();
  fire(hooks, ContainerWriteStep::ArchiveRead);
  if (!layer_.writeText(file, archiveDigest)) return failed();
  fire(hooks, ContainerWriteStep::ArchiveDigestWritten);

  std::uint64_t sealed = 0;
  bool ok =
      layer_.writeByteStringFromDescriptor(file, archiveFd, size, [&](std::string_view chunk) {
        sealed += chunk.size();
        if (hooks.onBytes) hooks.onBytes(sealed, size);
      });
  if (!ok || sealed != size || (unchanged && !unchanged())) return failed();
  if (!layer_.close(file)) {
    fs::removeFile(containerPath);
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  fire(hooks, ContainerWriteStep::Closed);
  return true;
}

}  // namespace qelvarin
