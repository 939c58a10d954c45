#include "operations/ChangePassword.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "archive/FreshName.h"
#include "container/ContainerFile.h"
#include "container/ContainerSealer.h"
#include "operations/DeferredMessages.h"
#include "operations/OperationTexts.h"
#include "operations/OutcomeTexts.h"
#include "operations/ReaderOutcome.h"
#include "operations/ResponsiveThrottle.h"
#include "platform/FileSystem.h"
#include "platform/GuardedRemoval.h"
#include "platform/OwnedDescriptor.h"

namespace qelvarin {

namespace {

// Whether a status is the container's as it was opened for reading: the same file, unchanged
// since.
bool sameAsRead(const struct stat& now, const struct stat& read) {
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return S_ISREG(now.st_mode) && now.st_dev == read.st_dev && now.st_ino == read.st_ino &&
         now.st_size == read.st_size && same(now.st_mtim, read.st_mtim) &&
         same(now.st_ctim, read.st_ctim);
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

Outcomes changePassword(WindowPort& window, const std::string& container,
                        std::string_view oldPassword, std::string_view newPassword) {
  using K = OutcomeKind;
  auto stopped = [&]() -> Outcomes {
    return {{.kind = K::PasswordChangeStopped, .container = container}};
  };
  auto about = [&](OutcomeKind kind) -> Outcomes {
    return {{.kind = kind, .container = container}};
  };
  if (window.stopRequested()) return stopped();
  // The container is read by its name, which must name a regular file (no link), and is replaced
  // only while it still names that same file, as it was opened.
  struct stat named {};
  if (lstat(container.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    return about(K::CannotOpenContainer);
  }
  std::optional<struct stat> readStatus;
  const std::string resealedBase = fittingName(container, "新", kFreshSuffixBytes);
  const std::string resealed = freshName(resealedBase);
  if (resealed.empty()) {
    return {{.kind = K::NoFreshName, .path = resealedBase}};
  }

  // The new key is derived on a thread of its own while the old one is derived here.
  ContainerSealer sealer(newPassword);
  ResponsiveThrottle responsive(window);
  std::string archiveDigest;
  bool stop = false;
  ContainerHooks hooks;
  hooks.onArchiveDigest = [&](const std::string& digest) { archiveDigest = digest; };
  hooks.onBytes = [&](std::uint64_t done, std::uint64_t total) {
    window.reportBytes(done, total);
    window.setProgress(static_cast<int>(total > 0 ? 10 + done * 80 / total : 90));
    responsive();
  };
  hooks.onReadStep = [&](ContainerReadStep) { window.keepResponsive(); };
  hooks.onOpenedStatus = [&](const struct stat& status) { readStatus = status; };
  ContainerHooks sealing;
  sealing.stopRequested = [&] { return window.stopRequested(); };
  // The sealer and the reader each fail with one message of their own; their outcomes say it.
  DeferredMessages sealerMessages;
  DeferredMessages readerMessages;
  bool opened = false;
  auto openDestination = [&]() -> ArchiveSink {
    opened = sealer.open(sealerMessages, resealed, sealing);
    if (!opened) return {};
    return [&](std::string_view bytes) {
      stop = window.stopRequested();
      return !stop && sealer.append(bytes);
    };
  };
  std::function<bool()> digestMatches;
  const auto read =
      readContainer(readerMessages, container, oldPassword, openDestination, hooks, &digestMatches);
  if (read != ContainerReadResult::Ok) {
    sealer.abandon();
    if (stop || sealer.stopped()) return stopped();
    // What was wrong with the container, in the reader's words; a new file that could not be made
    // or written, in the sealer's.
    if (auto refused = readerOutcome(read)) return {*refused};
    if (read == ContainerReadResult::WriteFailed && (opened || !sealerMessages.held().empty())) {
      return about(K::CannotCreateContainer);
    }
    return {};
  }
  if (!digestMatches()) {
    sealer.abandon();
    return about(K::Tampered);
  }
  if (window.stopRequested()) {
    sealer.abandon();
    return stopped();
  }
  // Complete and on the disk before it can take the old one's place.
  if (!sealer.finish(sealerMessages, archiveDigest)) {
    return sealerMessages.held().empty() ? Outcomes{} : about(K::CannotCreateContainer);
  }
  auto dropNew = [&] { fs::removeFile(resealed); };
  if (!readStatus || !giveMode(resealed, readStatus->st_mode)) {
    dropNew();
    return about(K::CannotCreateContainer);
  }
  // The last point at which a stop leaves the old container as the only one.
  if (window.stopRequested()) {
    dropNew();
    return stopped();
  }
  // Only the container that was read is replaced, through a step no rename slips past: it is taken
  // out of other programs' path, checked, and then its name goes to the new one. One that was
  // swapped or changed meanwhile stays, and so does the new file, which then holds the only copy
  // of what was read.
  window.setProgress(95);
  fs::OwnedDescriptor directory(fs::openDirectory(fs::parentDirectory(container)));
  const std::string name = fs::baseName(container);
  bool renamed = false;
  bool durable = false;
  auto giveName = [&] {
    renamed = fs::renameNoReplaceAt(directory.get(), fs::baseName(resealed), directory.get(), name,
                                    resealed + " -> " + container);
    // The old one goes only once the new one's name is on the disk.
    durable = renamed && fs::fsyncDescriptor(directory.get(), fs::parentDirectory(container));
    return durable;
  };
  using Outcome = fs::GuardedRemoval::Outcome;
  const auto replaced =
      directory.get() < 0
          ? fs::GuardedRemoval::Result{}
          : fs::GuardedRemoval::remove(
                directory.get(), name, container,
                [&](const struct stat& now) { return sameAsRead(now, *readStatus); }, giveName);
  if (!renamed) {
    if (replaced.outcome == Outcome::Failed && replaced.keptAs.empty()) {
      dropNew();
      return about(K::ResealedNotRenamed);
    }
    return {{.kind = K::ContainerReplacedDuringChange, .container = container, .path = resealed}};
  }
  if (!durable) {
    // The old container is kept too, beside it under its name with the kept suffix.
    return about(K::ResealedNotDurable);
  }
  window.setProgress(100);
  return about(K::PasswordChanged);
}

bool changeContainerPassword(WindowPort& window, const std::string& container,
                             std::string_view oldPassword, std::string_view newPassword) {
  const Outcomes outcomes = changePassword(window, container, oldPassword, newPassword);
  OutcomeTexts::tell(outcomes, window);
  return !outcomes.empty() && outcomes.back().kind == OutcomeKind::PasswordChanged;
}

}  // namespace qelvarin
