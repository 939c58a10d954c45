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
#include "container/LayerHeader.h"
#include "platform/FileSystem.h"
#include "platform/OwnedDescriptor.h"
#include "platform/PositionedIo.h"

namespace qelvarin {

namespace {

constexpr std::size_t kDigestLength = 32;
// What the digest may fall behind the unsealing: it is the unsealing's slowest part, and should
// never wait while the disk takes its time over a write.
constexpr std::size_t kDigestBatch = 1 << 20;
constexpr std::size_t kMostDigestBatches = 16;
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

// The length of the archive a container of `size` bytes holds in pieces, as its sealer writes
// them: known before the first byte, for the caller's room and progress. The layer's chunks
// carry their tag and MAC, and the records their type and length (docs/FORMAT.md).
std::uint64_t piecedArchiveLength(std::uint64_t size) {
  constexpr std::uint64_t kHeader = layer::kHeaderSize, kChunk = layer::kChunkSize,
                          kChunkOverhead = layer::kSealedChunkSize - layer::kChunkSize,
                          kRecord = 9;  // a record's type and length
  // Magic (5 bytes), two digests (41 each) and the empty piece that ends the archive.
  constexpr std::uint64_t kAround = 5 + 41 + 41 + kRecord;
  if (size <= kHeader) return 0;
  const std::uint64_t sealed = size - kHeader;
  const std::uint64_t chunks = (sealed + kChunk + kChunkOverhead - 1) / (kChunk + kChunkOverhead);
  const std::uint64_t plain = sealed - std::min(sealed, chunks * kChunkOverhead);
  if (plain <= kAround) return 0;
  const std::uint64_t withPieces = plain - kAround;
  const std::uint64_t pieces =
      (withPieces + kArchivePieceBytes + kRecord - 1) / (kArchivePieceBytes + kRecord);
  return withPieces - pieces * kRecord;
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
  ContainerSealer sealer(password);
  fs::OwnedDescriptor fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat before {};
  if (fd.get() < 0 || fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  if (!sealer.open(messages, containerPath, hooks)) return false;
  const auto size = static_cast<std::uint64_t>(before.st_size);
  Md5Stream md5;
  std::vector<char> buffer(kReadBlock);
  std::uint64_t done = 0;
  bool read = true;
  while (read) {
    // One byte more than announced is asked for at the end, to notice a file that grew.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done + 1));
    std::size_t got = 0;
    read = fs::readUpTo(fd.get(), buffer.data(), want, got) && done + got <= size;
    if (!read || got == 0) break;
    const std::string_view bytes(buffer.data(), got);
    md5.update(bytes);
    read = sealer.append(bytes);
    done += bytes.size();
    if (hooks.onBytes) hooks.onBytes(done, size);
  }
  // An archive that changed while it was sealed would leave a container that no reader accepts,
  // after its caller had discarded the archive: the file, and the file under the archive's name,
  // must still be the one that was read once the last byte is sealed.
  auto unchanged = [&] {
    struct stat after {};
    std::optional<FileState> named;
    return fstat(fd.get(), &after) == 0 && FileState(after) == FileState(before) &&
           stateOf(archivePath, named) && *named == FileState(before);
  };
  if (!read || done != size) {
    sealer.abandon();
    messages.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  return sealer.finish(messages, md5.finishHex(), unchanged);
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
    progress.advanceTo(Step::ArchiveNext);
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
  if (magic != kContainerMagic && magic != kPiecedContainerMagic) return notContainer();

  std::string storedPasswordDigest;
  if (!layer.readText(file, kDigestLength, storedPasswordDigest)) {
    return readFailed();
  }
  progress.advanceTo(Step::PasswordDigestRead);
  const bool passwordMatches = SecretString(storedPasswordDigest) == passwordDigest(password);
  sodium_memzero(storedPasswordDigest.data(), storedPasswordDigest.size());
  if (!passwordMatches) return wrongPassword();
  progress.advanceTo(Step::PasswordChecked);

  // The archive's digest precedes it in the containers made first; the others hold the archive in
  // pieces and its digest after them.
  const bool pieced = magic == kPiecedContainerMagic;
  std::string storedArchiveDigest;
  if (!pieced) {
    if (!layer.readText(file, kDigestLength, storedArchiveDigest)) return readFailed();
    if (hooks.onArchiveDigest) hooks.onArchiveDigest(storedArchiveDigest);
  }
  progress.advanceTo(Step::ArchiveNext);

  const ArchiveSink destination = openDestination();
  if (!destination) return ContainerReadResult::WriteFailed;

  // Digesting runs beside the decryption and the writing, which balances the two cores; `md5`
  // belongs to the worker until the sink is finished.
  struct DigestWork {
    Md5Stream md5;
    std::unique_ptr<BackgroundSink> sink;
  };
  auto work = std::make_shared<DigestWork>();
  work->sink = std::make_unique<BackgroundSink>(
      [md5 = &work->md5](std::string_view bytes) {
        md5->update(bytes);
        return true;
      },
      kDigestBatch, kMostDigestBatches);
  bool writeFailed = false;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  auto toDestination = [&](std::string_view chunk) {
    if (!destination(chunk)) {
      writeFailed = true;
      return false;
    }
    work->sink->push(chunk);
    done += chunk.size();
    if (hooks.onBytes) hooks.onBytes(done, total);
    return true;
  };
  bool read = true;
  if (!pieced) {
    read = layer.readByteStringChunks(
        file,
        [&](std::uint64_t length) {
          total = length;
          if (hooks.onArchiveLength) hooks.onArchiveLength(length);
        },
        toDestination);
  } else {
    struct stat sealed {};
    if (layer.status(file, sealed)) {
      total = piecedArchiveLength(static_cast<std::uint64_t>(sealed.st_size));
    }
    if (hooks.onArchiveLength) hooks.onArchiveLength(total);
    // Every piece but the last is whole, and an empty one ends them: anything else is not what a
    // sealer wrote.
    auto readPiece = [&](std::uint64_t& length) {
      return layer.readByteStringChunks(
          file, [&](std::uint64_t announced) { length = announced; }, toDestination);
    };
    while (read) {
      std::uint64_t piece = 0;
      read = readPiece(piece) && piece <= kArchivePieceBytes;
      if (!read || piece == 0) break;
      if (piece < kArchivePieceBytes) {
        std::uint64_t end = 1;
        read = readPiece(end) && end == 0;
        break;
      }
    }
    if (read && !writeFailed) {
      read = layer.readText(file, kDigestLength, storedArchiveDigest);
      if (read && hooks.onArchiveDigest) hooks.onArchiveDigest(storedArchiveDigest);
    }
  }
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
