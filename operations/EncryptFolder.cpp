#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "archive/FreshName.h"
#include "archive/PackedTree.h"
#include "archive/WrittenArchiveCheck.h"
#include "archive/ZipPacker.h"
#include "container/BackgroundSink.h"
#include "container/ContainerFile.h"
#include "container/ContainerSealer.h"
#include "container/Digest.h"
#include "container/SealingFeed.h"
#include "list/ListProcedures.h"
#include "operations/DeferredMessages.h"
#include "operations/ListOutcomes.h"
#include "operations/LockFolder.h"
#include "operations/OperationTexts.h"
#include "operations/Operations.h"
#include "operations/OutcomeTexts.h"
#include "operations/OwnFiles.h"
#include "platform/Association.h"
#include "platform/DiskSpace.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "resources/EmbeddedResources.h"

namespace qelvarin {

namespace {

// The container stands beside the folder, which is removed only once the container is complete and
// durable, so locking asks for room for the archive of the worst size as the container seals it
// (each 64 KiB chunk gains 17 bytes, each piece 9), and some to spare for the file system and the
// list.
constexpr std::uint64_t kSpaceMargin = 16ull << 20;

// While the key is derived, the archive's first bytes wait beside it in a working file.
std::uint64_t containerBound(std::uint64_t archiveBound) {
  return archiveBound + archiveBound / 1024 + std::min(archiveBound, SealingFeed::kMostWaiting) +
         kSpaceMargin;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string realPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Where the container is sealed before it takes its name.
std::string sealingName(const std::string& folder) {
  return fittingName(folder, "压密");
}

// Everything that would make locking this folder lose data or break the program is refused here,
// before anything is touched.
std::optional<Outcome> refusal(const std::string& folder, const PlatformPort& platform) {
  using K = OutcomeKind;
  struct stat status;
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return Outcome{.kind = K::NotAFolder, .folder = folder};
  }
  std::string real = realPath(folder);
  // The temporary archive beside the folder would lie inside it.
  if (folder == "/" || real == "/") return Outcome{.kind = K::RootFolder, .folder = folder};
  // Removing the folder would remove the program, its list or the stored backup password.
  if (std::string own = ownFilesInside(folder, platform); !own.empty()) {
    return Outcome{.kind = K::HoldsOwnFiles, .folder = folder, .what = std::move(own)};
  }
  // The container takes a name of its own beside the folder; the working names are cut to fit.
  if (fs::baseName(folder).size() + 4 > kMostNameBytes) {
    return Outcome{.kind = K::ContainerNameTooLong, .folder = folder};
  }
  // Neither an earlier container nor an earlier run's leftovers are ever overwritten.
  std::string container = folder + ".lcw";
  if (fs::exists(container)) {
    return Outcome{.kind = K::ContainerExists, .folder = folder, .container = container};
  }
  for (const std::string& leftover : {fittingName(folder, "压"), sealingName(folder)}) {
    if (fs::exists(leftover)) return Outcome{.kind = K::LeftoverExists, .path = leftover};
  }
  return std::nullopt;
}

Outcome packingFailed(const std::string& folder, const ZipPacker::Failure& failure) {
  using Result = ZipPacker::Result;
  using K = OutcomeKind;
  Outcome outcome{.kind = K::PackingFailed, .folder = folder, .entry = failure.entry};
  switch (failure.result) {
    case Result::UnsupportedEntry:
      outcome.kind = K::EntryCannotBePacked;
      outcome.fileType = failure.kind;
      break;
    case Result::CannotList:
    case Result::CannotRead:
      outcome.kind = failure.entry.empty() ? K::FolderUnreadable : K::EntryUnreadable;
      outcome.error = failure.error;
      break;
    case Result::Changed:
      outcome.kind = K::EntryChanged;
      break;
    case Result::PathTooLong:
      outcome.kind = K::EntryPathTooLong;
      break;
    case Result::CannotWrite:
      if (failure.error == ENOSPC || failure.error == EDQUOT)
        outcome.kind = K::DiskFullWhilePacking;
      break;
    case Result::Ok:
    case Result::Stopped:
      break;
  }
  return outcome;
}

// Lists the folder and checks that the archive and the container fit beside it; why not when they
// do not. Nothing is written.
std::optional<Outcome> listAndCheckRoom(ZipPacker& packer, const std::string& folder) {
  if (packer.list(folder) != ZipPacker::Result::Ok) return packingFailed(folder, packer.failure());
  const std::uint64_t required = containerBound(packer.totals().archiveBound());
  fs::FreeSpace space;
  // A file system that cannot be asked is left to fail the writes, which the outcomes cover.
  if (fs::freeSpaceAt(fs::parentDirectory(folder), space) && space.available < required) {
    return Outcome{.kind = OutcomeKind::NoSpaceToLock,
                   .path = space.mountPoint,
                   .needed = required,
                   .available = space.available};
  }
  return std::nullopt;
}

Outcomes one(Outcome outcome) {
  return {std::move(outcome)};
}

// Locks a folder that was chosen and whose passwords are fine.
Outcomes lockChosen(OperationContext& context, const SecretString& password,
                    const std::string& folder) {
  using K = OutcomeKind;
  WindowPort& window = context.window;
  if (auto refused = refusal(folder, context.platform)) return one(std::move(*refused));

  const std::string sealing = sealingName(folder);
  const std::string container = folder + ".lcw";
  const Outcome stopped{.kind = K::LockStopped, .folder = folder};

  // The key is derived while the folder is listed.
  ContainerSealer sealer(password.view());
  ZipPacker packer;
  if (auto refused = listAndCheckRoom(packer, folder)) return one(std::move(*refused));

  // The container is made under a working name of its own, and takes its final name only once it
  // is complete and durable; until then the folder stays exactly as it is. It is opened and fed on
  // a thread of its own, which waits for the key while the packing goes on: nothing of the window
  // is touched there.
  std::atomic<bool> giveUp{false};
  ContainerHooks hooks;
  hooks.stopRequested = [&giveUp] { return giveUp.load(); };
  // A failure leaves the folder as it was; the seal fails with the one message it would show.
  DeferredMessages sealMessages;
  SealingFeed feed([&] { return sealer.open(sealMessages, sealing, hooks); },
                   [&](std::string_view bytes) { return sealer.append(bytes); },
                   fs::parentDirectory(folder));
  auto abandon = [&] {
    giveUp = true;
    feed.cancel();
    sealer.abandon();
  };
  // The container is written as the folder is packed: a disk that fills up is told as such.
  auto sealFailed = [&] {
    abandon();
    const int error = feed.waitingError() != 0 ? feed.waitingError() : sealer.writeError();
    if (error == ENOSPC || error == EDQUOT) {
      return one({.kind = K::DiskFullWhilePacking, .folder = folder});
    }
    return one({.kind = K::CannotCreateContainer});
  };

  ZipCallbacks packing{
      [&](int percent) { window.setProgress(percent / 2); }, [&] { window.keepResponsive(); },
      [&](std::uint64_t done, std::uint64_t total) { window.reportBytes(done, total); },
      [&] { return window.stopRequested(); }};
  // One pass: the archive's bytes are sealed into the container as they are made. Another core
  // digests them, which is what a lock of large files waits for; the packing reads them back as
  // it makes them, with the unlock's own reader: the folder goes only if the archive gives it back.
  Md5Stream md5;
  WrittenArchiveCheck written(packer.entries());
  ZipPacker::Result packed;
  {
    // The digest may fall 8 MiB behind: enough to ride over a slow read, and little beside the
    // key derivation's memory, which the start of the packing overlaps.
    BackgroundSink digesting(
        [&](std::string_view bytes) {
          md5.update(bytes);
          return true;
        },
        1 << 20, 8);
    packed = packer.write(packing, [&](std::string_view bytes) {
      written.feed(bytes);
      digesting.push(bytes);
      return feed.push(bytes);
    });
    digesting.finish();
  }
  // A stop leaves everything as it was until the container takes its name.
  if (packed == ZipPacker::Result::Stopped ||
      (packed == ZipPacker::Result::Ok && window.stopRequested())) {
    abandon();
    return one(stopped);
  }
  // The packing writes nothing but the container.
  if (packed == ZipPacker::Result::CannotWrite) return sealFailed();
  if (packed != ZipPacker::Result::Ok) {
    abandon();
    return one(packingFailed(folder, packer.failure()));
  }
  if (!feed.finish()) return sealFailed();
  if (auto differs = written.finish()) {
    abandon();
    return one({.kind = K::EntryNotKeptExactly, .folder = folder, .entry = *differs});
  }
  if (!sealer.finish(sealMessages, md5.finishHex())) return sealFailed();
  // The bar stood at 50 while the folder was packed and sealed; the container's own steps show
  // once it is complete and durable, so that a failure never leaves the bar past the packing.
  for (int step : {60, 70, 80, 90}) window.setProgress(step);
  // The last point at which a stop leaves everything as it was: the container has no name yet.
  if (window.stopRequested()) {
    fs::removeFile(sealing);
    return one(stopped);
  }

  // The container is complete and fsynced; the folder goes only once the container stands under
  // its final name and that rename is on disk too.
  if (!fs::renameNoReplace(sealing, container)) {
    return one({.kind = K::ContainerNotRenamed,
                .folder = folder,
                .container = container,
                .path = sealing});
  }
  const bool renameDurable = fs::fsyncPath(fs::parentDirectory(container));
  PackedTree packedTree(folder, packer.rootStatus(), packer.entries());
  PackedTree::Removal removal;
  if (renameDurable) {
    // The container holds the folder as it was packed. Changed since, it is not the folder the
    // user has now: the lock is undone and the folder stays as it is.
    if (auto changed = packedTree.findChange()) {
      if (fs::removeFile(container)) fs::fsyncPath(fs::parentDirectory(container));
      return one({.kind = K::FolderChangedWhileLocking, .folder = folder, .entry = *changed});
    }
    removal = packedTree.remove();
  }
  window.setProgress(100);

  // Everything that makes the lock complete is done before the first box waits for the user; the
  // list's own messages follow the lock's, as they always have.
  setFileAttributes(container, kAttrReadOnly | kAttrArchive);
  const std::string windowProgram = context.platform.windowProgram();
  const bool registered =
      writeLcwAssociation(windowProgram) != AssociationResult::ProgramPathUnusable;
  const std::string programDirectory = context.platform.programDirectory();
  DeferredMessages listMessages;
  recordFolder(ListContext{listMessages, context.list, programDirectory}, folder);

  Outcomes outcomes = one({.kind = K::Locked, .folder = folder, .container = container});
  if (!renameDurable) {
    outcomes.push_back({.kind = K::FolderKeptUnsure, .folder = folder, .container = container});
  } else {
    if (!removal.changed.empty()) {
      outcomes.push_back({.kind = K::ChangesLeftInFolder,
                          .folder = folder,
                          .container = container,
                          .entries = std::move(removal.changed)});
    }
    if (removal.error != 0) outcomes.push_back({.kind = K::FolderNotRemoved, .folder = folder});
  }
  for (Outcome& said : listOutcomes(listMessages, programDirectory)) {
    outcomes.push_back(std::move(said));
  }
  if (!registered) {
    outcomes.push_back({.kind = K::ProgramPathNotRegistered, .path = windowProgram});
  }
  return outcomes;
}

}  // namespace

Outcomes lockFolder(OperationContext& context, const SecretString& password,
                    const SecretString& repeat, const std::string& folder) {
  WindowPort& window = context.window;
  window.setStatusText("加密进度：");
  if (password.empty()) return one({.kind = OutcomeKind::NoPassword});
  if (repeat != password) return one({.kind = OutcomeKind::PasswordsDiffer});
  writeAssociationIconIfMissing(context.platform.programDirectory(), associationIconBytes());

  std::string chosen = folder.empty() ? window.browseForFolder("请选定欲加密的文件夹：") : folder;
  if (chosen.empty()) return {};
  return lockChosen(context, password, withoutTrailingSlashes(chosen));
}

void encryptFolder(OperationContext& context, const PasswordBoxes& boxes) {
  const SecretString password = boxes.passwordText();
  // The second box is read only once the first holds a password.
  const SecretString repeat = password.empty() ? SecretString() : boxes.repeatPasswordText();
  OutcomeTexts::tell(lockFolder(context, password, repeat, std::string()), context);
}

}  // namespace qelvarin
