#include "container/ContainerFile.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "container/BackgroundSink.h"
#include "container/ContainerSealer.h"
#include "container/Digest.h"
#include "container/EncryptedFileLayer.h"
#include "platform/FileSystem.h"

namespace qelvarin {

namespace {

constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kReadBlock = 1 << 20;  // fewer system calls; memory stays small

// What identifies one state of a file: any write, truncation or replacement changes it.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  explicit FileState(const struct stat& st)
      : device(st.st_dev),
        inode(st.st_ino),
        size(st.st_size),
        modified(st.st_mtim),
        changed(st.st_ctim) {}
  bool operator==(const FileState& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

bool stateOf(const std::string& path, std::optional<FileState>& state) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  state.emplace(st);
  return true;
}

// First pass over the archive: its digest, without holding it in memory. `state` is the file's
// state while it was read; false when it could not be read or changed meanwhile.
bool digestFile(int fd, std::string& digest, std::uint64_t& size, std::optional<FileState>& state,
                const std::function<void(std::uint64_t)>& onBytes) {
  struct stat before {};
  if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return false;
  Md5Stream md5;
  std::vector<char> buffer(kReadBlock);
  size = 0;
  bool ok = true;
  while (true) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    md5.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
    if (onBytes) onBytes(size);
  }
  struct stat after {};
  ok = ok && fstat(fd, &after) == 0 && FileState(before) == FileState(after) &&
       size == static_cast<std::uint64_t>(after.st_size);
  digest = md5.finishHex();
  state.emplace(after);
  return ok;
}

// Moves a caller's progress through the read steps in order, never firing one twice.
class ReadProgress {
 public:
  explicit ReadProgress(const ContainerHooks& hooks) : hooks_(hooks) {}
  void advanceTo(ContainerReadStep step) {
    for (int next = fired_ + 1; next <= static_cast<int>(step); ++next) {
      if (hooks_.onReadStep) hooks_.onReadStep(static_cast<ContainerReadStep>(next));
      fired_ = next;
    }
  }

 private:
  const ContainerHooks& hooks_;
  int fired_ = -1;
};

}  // namespace

bool writeContainer(MessagePort& messages, const std::string& containerPath,
                    std::string_view password, const std::string& archivePath,
                    const ContainerHooks& hooks) {
  // Creating never replaces a file, but say so plainly when asked to seal a file into itself.
  std::optional<FileState> archiveState;
  std::optional<FileState> containerState;
  if (stateOf(archivePath, archiveState) && stateOf(containerPath, containerState) &&
      archiveState->device == containerState->device &&
      archiveState->inode == containerState->inode) {
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  // The key is derived while this thread digests the archive (the first pass).
  ContainerSealer sealer(password);
  int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
  std::string archiveDigest;
  std::uint64_t size = 0;
  std::uint64_t total = 0;
  std::optional<FileState> digested;
  if (stateOf(archivePath, digested)) total = static_cast<std::uint64_t>(digested->size);
  auto firstPass = [&](std::uint64_t done) {
    if (hooks.onBytes) hooks.onBytes(done, 2 * std::max(done, total));
  };
  bool digestedWhole = fd >= 0 && digestFile(fd, archiveDigest, size, digested, firstPass);
  if (!digestedWhole) {
    if (fd >= 0) ::close(fd);
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  // Second pass. An archive that changed since it was digested would leave a container that no
  // reader accepts, after its caller had discarded the archive: the file must still be the one
  // that was digested once the last byte is sealed.
  ContainerHooks second = hooks;
  second.onBytes = [&](std::uint64_t done, std::uint64_t) {
    if (hooks.onBytes) hooks.onBytes(size + done, 2 * size);
  };
  // The file, and the file under the archive's name, must still be the one digested.
  auto unchanged = [&] {
    struct stat after {};
    std::optional<FileState> named;
    return fstat(fd, &after) == 0 && FileState(after) == *digested && stateOf(archivePath, named) &&
           *named == *digested;
  };
  bool sealed = sealer.seal(messages, containerPath, fd, size, archiveDigest, second, unchanged);
  ::close(fd);
  return sealed;
}

ContainerReadResult readContainer(MessagePort& messages, const std::string& containerPath,
                                  std::string_view password, const std::string& destinationPath,
                                  const ContainerHooks& hooks) {
  fs::FileWriter destination;
  bool created = false;
  auto result = readContainer(
      messages, containerPath, password,
      [&]() -> ArchiveSink {
        created = destination.open(destinationPath);
        if (!created) return {};
        return [&](std::string_view bytes) { return destination.write(bytes); };
      },
      hooks);
  // The archive is a working copy that the caller unpacks and deletes; whatever must survive a
  // crash is made durable by the caller, so no fsync here.
  if (result == ContainerReadResult::Ok && !destination.close()) {
    result = ContainerReadResult::WriteFailed;
  }
  if (result != ContainerReadResult::Ok && created) {
    destination.close();
    fs::removeFile(destinationPath);
  }
  return result;
}

ContainerReadResult readContainer(MessagePort& messages, const std::string& containerPath,
                                  std::string_view password,
                                  const std::function<ArchiveSink()>& openDestination,
                                  const ContainerHooks& hooks,
                                  std::function<bool()>* deferredDigest) {
  using Step = ContainerReadStep;
  // The container is only read: its attributes stay as they are, read-only included, whatever
  // the outcome.

  EncryptedFileLayer layer;
  int file = layer.open(containerPath, EncryptedFileLayer::kModeRead, password,
                        EncryptedFileLayer::optionValue());
  ReadProgress progress(hooks);
  progress.advanceTo(Step::Opened);

  // Each failure moves the caller's progress up to the step whose check it stands for (a wrong
  // password is known at open, yet reported where the password digest is checked), then shows its
  // message. The file is closed when `layer` goes away.
  auto notContainer = [&] {
    progress.advanceTo(Step::MagicRead);
    messages.showMessage(errorMessage(kNotContainerMessage));
    return ContainerReadResult::NotContainer;
  };
  auto wrongPassword = [&] {
    progress.advanceTo(Step::PasswordDigestRead);
    messages.showMessage(errorMessage(kWrongPasswordMessage));
    return ContainerReadResult::WrongPassword;
  };
  auto tampered = [&] {
    progress.advanceTo(Step::ArchiveDigestRead);
    messages.showMessage(errorMessage(kTamperedMessage));
    return ContainerReadResult::Tampered;
  };
  // A value that cannot be read: the device failed, or the content is not what was sealed.
  auto readFailed = [&] {
    if (layer.lastError() != LayerError::CannotOpen) return tampered();
    messages.showMessage(errorMessage(kCannotOpenMessage));
    return ContainerReadResult::CannotOpen;
  };

  if (file == 0) {
    switch (layer.lastError()) {
      case LayerError::NotLayerFile:
        return notContainer();
      case LayerError::WrongPassword:
        return wrongPassword();
      case LayerError::Damaged:
        return tampered();
      default:  // cannot open, or no memory for the key derivation
        messages.showMessage(errorMessage(kCannotOpenMessage));
        return ContainerReadResult::CannotOpen;
    }
  }

  struct stat opened {};
  if (hooks.onOpenedStatus && layer.status(file, opened)) hooks.onOpenedStatus(opened);

  std::int32_t magic = 0;
  if (!layer.readInteger(file, magic)) {
    // A first value of another kind is a layer file that does not hold a container.
    if (layer.lastError() == LayerError::UnexpectedValue) return notContainer();
    return readFailed();
  }
  progress.advanceTo(Step::MagicRead);
  if (magic != kContainerMagic) return notContainer();

  std::string storedPasswordDigest;
  if (!layer.readText(file, kDigestLength, storedPasswordDigest)) {
    return readFailed();
  }
  progress.advanceTo(Step::PasswordDigestRead);
  const bool passwordMatches = SecretString(storedPasswordDigest) == passwordDigest(password);
  sodium_memzero(storedPasswordDigest.data(), storedPasswordDigest.size());
  if (!passwordMatches) return wrongPassword();
  progress.advanceTo(Step::PasswordChecked);

  std::string storedArchiveDigest;
  if (!layer.readText(file, kDigestLength, storedArchiveDigest)) {
    return readFailed();
  }
  progress.advanceTo(Step::ArchiveDigestRead);
  if (hooks.onArchiveDigest) hooks.onArchiveDigest(storedArchiveDigest);

  const ArchiveSink destination = openDestination();
  if (!destination) return ContainerReadResult::WriteFailed;

  // Digesting runs beside the decryption and the writing, which balances the two cores; `md5`
  // belongs to the worker until the sink is finished.
  struct DigestWork {
    Md5Stream md5;
    std::unique_ptr<BackgroundSink> sink;
  };
  auto work = std::make_shared<DigestWork>();
  work->sink = std::make_unique<BackgroundSink>([md5 = &work->md5](std::string_view bytes) {
    md5->update(bytes);
    return true;
  });
  bool writeFailed = false;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  bool read = layer.readByteStringChunks(
      file,
      [&](std::uint64_t length) {
        total = length;
        if (hooks.onArchiveLength) hooks.onArchiveLength(length);
      },
      [&](std::string_view chunk) {
        if (!destination(chunk)) {
          writeFailed = true;
          return false;
        }
        work->sink->push(chunk);
        done += chunk.size();
        if (hooks.onBytes) hooks.onBytes(done, total);
        return true;
      });
  if (writeFailed) return ContainerReadResult::WriteFailed;
  // Nothing may follow the archive.
  if (!read || !layer.close(file)) return readFailed();
  // Its digest must be the stored one: checked now, or by the caller once the digest is done.
  auto digestMatches = [work, stored = std::move(storedArchiveDigest)] {
    work->sink->finish();
    return work->md5.finishHex() == stored;
  };
  if (deferredDigest) {
    *deferredDigest = digestMatches;
    return ContainerReadResult::Ok;
  }
  if (!digestMatches()) return readFailed();
  return ContainerReadResult::Ok;
}

}  // namespace qelvarin
