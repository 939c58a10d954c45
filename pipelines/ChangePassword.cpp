#include "pipelines/ChangePassword.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "container/ContainerFile.h"
#include "container/ContainerSealer.h"
#include "pipelines/FreshName.h"
#include "pipelines/OperationTexts.h"
#include "pipelines/ResponsiveThrottle.h"
#include "platform/FileSystem.h"

namespace qelvarin {

namespace {

// What identifies the container that was read: the same file, unchanged since.
struct Identity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  mode_t mode;

  bool operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<Identity> identityOf(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return Identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_mode};
}

// Gives the finished new container the old one's permission bits (read-only, the owner's alone),
// through a descriptor of the regular file that stands at its name, and makes them durable with
// it: a power cut after the rename must not leave the container writable.
bool giveMode(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            fs::stepped("chmod", path, [&] { return fchmod(fd, mode & 0777) == 0; }) &&
            fs::fsyncDescriptor(fd, path);
  ::close(fd);
  return ok;
}

}  // namespace

bool changeContainerPassword(WindowPort& window, const std::string& container,
                             std::string_view oldPassword, std::string_view newPassword) {
  auto stopped = [&] {
    window.showMessage(plainMessage(texts::passwordChangeStopped(container)));
    return false;
  };
  if (window.stopRequested()) return stopped();
  // The container is read by its name, which must name a regular file (no link), and is replaced
  // only while it still names that same file.
  const auto before = identityOf(container);
  if (!before) {
    window.showMessage(errorMessage("打开指定加密文件失败！"));
    return false;
  }
  const std::string resealedBase = fittingName(container, "新", kFreshSuffixBytes);
  const std::string resealed = freshName(resealedBase);
  if (resealed.empty()) {
    window.showMessage(errorMessage(texts::noFreshName(resealedBase)));
    return false;
  }

  // The new key is derived on a thread of its own while the old one is derived here.
  ContainerSealer sealer(newPassword);
  ResponsiveThrottle responsive(window);
  std::string archiveDigest;
  bool stop = false;
  ContainerHooks hooks;
  hooks.onArchiveDigest = [&](const std::string& digest) { archiveDigest = digest; };
  hooks.onArchiveLength = [&](std::uint64_t length) { sealer.beginArchive(length); };
  hooks.onBytes = [&](std::uint64_t done, std::uint64_t total) {
    window.reportBytes(done, total);
    window.setProgress(static_cast<int>(total > 0 ? 10 + done * 80 / total : 90));
    responsive();
  };
  hooks.onReadStep = [&](ContainerReadStep) { window.keepResponsive(); };
  ContainerHooks sealing;
  sealing.stopRequested = [&] { return window.stopRequested(); };
  bool opened = false;
  auto openDestination = [&]() -> ArchiveSink {
    opened = sealer.open(window, resealed, archiveDigest, sealing);
    if (!opened) return {};
    return [&](std::string_view bytes) {
      stop = window.stopRequested();
      return !stop && sealer.append(bytes);
    };
  };
  std::function<bool()> digestMatches;
  const auto read =
      readContainer(window, container, oldPassword, openDestination, hooks, &digestMatches);
  if (read != ContainerReadResult::Ok) {
    sealer.abandon();
    if (stop || sealer.stopped()) return stopped();
    // The reader said what was wrong with the container; a new file that could not be written
    // says it here (a failed open said so already).
    if (read == ContainerReadResult::WriteFailed && opened) {
      window.showMessage(errorMessage(kCannotCreateMessage));
    }
    return false;
  }
  if (!digestMatches()) {
    sealer.abandon();
    window.showMessage(errorMessage(kTamperedMessage));
    return false;
  }
  if (window.stopRequested()) {
    sealer.abandon();
    return stopped();
  }
  // Complete and on the disk before it can take the old one's place.
  if (!sealer.finish(window)) return false;
  auto dropNew = [&] { fs::removeFile(resealed); };
  if (!giveMode(resealed, before->mode)) {
    dropNew();
    window.showMessage(errorMessage(kCannotCreateMessage));
    return false;
  }
  // The last point at which a stop leaves the old container as the only one.
  if (window.stopRequested()) {
    dropNew();
    return stopped();
  }
  // Only the container that was read is replaced: one that was swapped meanwhile stays, and so
  // does the new file, which then holds the only copy of what was read.
  if (identityOf(container) != before) {
    window.showMessage(errorMessage(texts::containerReplacedDuringChange(container, resealed)));
    return false;
  }
  window.setProgress(95);
  if (!fs::renameReplacing(resealed, container)) {
    dropNew();
    window.showMessage(errorMessage(texts::resealedNotRenamed(container)));
    return false;
  }
  if (!fs::fsyncPath(fs::parentDirectory(container))) {
    window.showMessage(errorMessage(texts::resealedNotDurable(container)));
    return false;
  }
  window.setProgress(100);
  window.showMessage(
      {texts::passwordChanged(container), MessageIcon::Information, "成功", MessageButtons::Ok});
  window.setProgress(0);
  return true;
}

}  // namespace qelvarin
