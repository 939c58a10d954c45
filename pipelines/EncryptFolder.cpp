#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "archive/FreshName.h"
#include "archive/PackedTree.h"
#include "archive/WrittenArchiveCheck.h"
#include "archive/ZipPacker.h"
#include "container/BackgroundSink.h"
#include "container/ContainerFile.h"
#include "container/ContainerSealer.h"
#include "container/Digest.h"
#include "list/ListProcedures.h"
#include "pipelines/DeferredMessages.h"
#include "pipelines/OperationTexts.h"
#include "pipelines/Operations.h"
#include "pipelines/OwnFiles.h"
#include "pipelines/ResponsiveThrottle.h"
#include "platform/Association.h"
#include "platform/DiskSpace.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "resources/EmbeddedResources.h"

namespace qelvarin {

namespace {

// The working archive and the container stand beside the folder, which is removed only once the
// container is complete and durable, so locking asks for room for two archives of the worst size,
// and some to spare for the file system and the list.
constexpr std::uint64_t kSpaceMargin = 16ull << 20;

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
// before anything is touched. Returns false after telling the user why.
bool folderCanBeLocked(WindowPort& window, const std::string& folder,
                       const PlatformPort& platform) {
  struct stat status;
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    window.showMessage(errorMessage(texts::notAFolder(folder)));
    return false;
  }
  std::string real = realPath(folder);
  // The temporary archive beside the folder would lie inside it.
  if (folder == "/" || real == "/") {
    window.showMessage(errorMessage(texts::rootFolder(folder)));
    return false;
  }
  // Removing the folder would remove the program, its list or the stored backup password.
  if (const std::string own = ownFilesInside(folder, platform); !own.empty()) {
    window.showMessage(errorMessage(texts::holdsOwnFiles(folder, own)));
    return false;
  }
  // The container takes a name of its own beside the folder; the working names are cut to fit.
  if (fs::baseName(folder).size() + 4 > kMostNameBytes) {
    window.showMessage(errorMessage(texts::containerNameTooLong(folder)));
    return false;
  }
  // Neither an earlier container nor an earlier run's leftovers are ever overwritten.
  std::string container = folder + ".lcw";
  if (fs::exists(container)) {
    window.showMessage(errorMessage(texts::containerExists(container, folder)));
    return false;
  }
  for (const std::string& leftover : {fittingName(folder, "压"), sealingName(folder)}) {
    if (fs::exists(leftover)) {
      window.showMessage(errorMessage(texts::leftoverExists(leftover)));
      return false;
    }
  }
  return true;
}

MessageRequest packingFailed(const std::string& folder, const ZipPacker::Failure& failure) {
  using Result = ZipPacker::Result;
  switch (failure.result) {
    case Result::UnsupportedEntry:
      return plainMessage(texts::entryCannotBePacked(folder, failure.entry, failure.kind));
    case Result::CannotList:
    case Result::CannotRead:
      return plainMessage(failure.entry.empty()
                              ? texts::folderUnreadable(folder, failure.error)
                              : texts::entryUnreadable(folder, failure.entry, failure.error));
    case Result::Changed:
      return plainMessage(texts::entryChanged(folder, failure.entry));
    case Result::PathTooLong:
      return plainMessage(texts::entryPathTooLong(folder, failure.entry));
    case Result::CannotWrite:
      if (failure.error == ENOSPC || failure.error == EDQUOT) {
        return plainMessage(texts::diskFullWhilePacking(folder));
      }
      break;
    case Result::Ok:
    case Result::Stopped:
      break;
  }
  return plainMessage("压缩文件时出错，请重启动本软件！");
}

// Lists the folder and checks that the archive and the container fit beside it; false after
// telling the user why not. Nothing is written.
bool listAndCheckRoom(WindowPort& window, ZipPacker& packer, const std::string& folder) {
  if (packer.list(folder) != ZipPacker::Result::Ok) {
    window.showMessage(packingFailed(folder, packer.failure()));
    return false;
  }
  const std::uint64_t required = 2 * packer.totals().archiveBound() + kSpaceMargin;
  fs::FreeSpace space;
  // A file system that cannot be asked is left to fail the writes, which the messages cover.
  if (fs::freeSpaceAt(fs::parentDirectory(folder), space) && space.available < required) {
    window.showMessage(
        plainMessage(texts::noSpaceToLock(required, space.mountPoint, space.available)));
    return false;
  }
  return true;
}

}  // namespace

void encryptFolder(OperationContext& context) {
  WindowPort& window = context.window;
  window.setStatusText("加密进度：");
  SecretString password = window.passwordText();
  if (password.empty()) {
    window.showMessage(plainMessage("请输入密码！"));
    return;
  }
  if (window.repeatPasswordText() != password) {
    window.showMessage(plainMessage("两次输入的密码不相同，请重新输入！"));
    return;
  }
  std::string programDirectory = context.platform.programDirectory();
  writeAssociationIconIfMissing(programDirectory, associationIconBytes());

  std::string chosen = window.browseForFolder("请选定欲加密的文件夹：");
  if (chosen.empty()) return;
  std::string folder = withoutTrailingSlashes(chosen);
  if (!folderCanBeLocked(window, folder, context.platform)) return;

  const std::string sealing = sealingName(folder);
  const std::string container = folder + ".lcw";

  ZipPacker packer;
  if (!listAndCheckRoom(window, packer, folder)) return;
  // The key is derived while the folder is packed.
  ContainerSealer sealer(password.view());
  // The archive is a working copy without a name: nobody else can open it, a crash leaves nothing
  // of it, and it is dropped before its pages ever need to reach the disk. The folder stays until
  // the container is complete and durable, so the archive never has to survive a crash.
  fs::FileWriter archive;
  if (!archive.openUnnamed(fs::parentDirectory(folder))) {
    window.showMessage(packingFailed(folder, {ZipPacker::Result::CannotWrite, {}, errno}));
    return;
  }
  ZipCallbacks packing{
      [&](int percent) { window.setProgress(percent / 2); }, [&] { window.keepResponsive(); },
      [&](std::uint64_t done, std::uint64_t total) { window.reportBytes(done, total); },
      [&] { return window.stopRequested(); }};
  // The archive is digested on the other core as it is written, so that sealing is one pass, and
  // read there with the unlock's own reader: the folder goes only if the archive gives it back.
  Md5Stream md5;
  WrittenArchiveCheck written;
  ZipPacker::Result packed;
  {
    BackgroundSink digesting([&](std::string_view bytes) {
      md5.update(bytes);
      written.feed(bytes);
      return true;
    });
    packed = packer.write(archive, packing, [&](std::string_view bytes) { digesting.push(bytes); });
    digesting.finish();
  }
  const std::string archiveDigest = md5.finishHex();
  // A stop leaves everything as it was until the container takes its name.
  if (packed == ZipPacker::Result::Stopped ||
      (packed == ZipPacker::Result::Ok && window.stopRequested())) {
    window.showMessage(plainMessage(texts::lockStopped(folder)));
    return;
  }
  if (packed != ZipPacker::Result::Ok) {
    window.showMessage(packingFailed(folder, packer.failure()));
    return;
  }
  if (auto differs = written.finish(packer.entries())) {
    window.showMessage(plainMessage(texts::entryNotKeptExactly(folder, *differs)));
    return;
  }

  ResponsiveThrottle responsive(window);
  ContainerHooks hooks;
  hooks.onWriteStep = [&](ContainerWriteStep step) {
    switch (step) {
      case ContainerWriteStep::MagicWritten:
        window.setProgress(60);
        break;
      case ContainerWriteStep::ArchiveRead:
        window.setProgress(70);
        break;
      case ContainerWriteStep::ArchiveDigestWritten:
        window.setProgress(80);
        break;
      case ContainerWriteStep::Closed:
        window.setProgress(90);
        break;
    }
    window.keepResponsive();
  };
  hooks.onBytes = [&](std::uint64_t done, std::uint64_t total) {
    window.reportBytes(done, total);
    responsive();
  };
  hooks.stopRequested = [&] { return window.stopRequested(); };
  // A failure leaves the folder as it was; the seal shows its own message.
  if (!sealer.seal(window, sealing, archive.descriptor(), archive.size(), archiveDigest, hooks)) {
    if (sealer.stopped()) window.showMessage(plainMessage(texts::lockStopped(folder)));
    return;
  }
  // The working copy is dropped beside the steps that follow.
  std::jthread dropping([&archive] { archive.discard(); });
  // The last point at which a stop leaves everything as it was: the container has no name yet.
  if (window.stopRequested()) {
    fs::removeFile(sealing);
    window.showMessage(plainMessage(texts::lockStopped(folder)));
    return;
  }

  // The container is complete and fsynced; the folder goes only once the container stands under
  // its final name and that rename is on disk too.
  if (!fs::renameNoReplace(sealing, container)) {
    window.showMessage(errorMessage(texts::containerNotRenamed(sealing, container, folder)));
    return;
  }
  const bool renameDurable = fs::fsyncPath(fs::parentDirectory(container));
  PackedTree packedTree(folder, packer.rootStatus(), packer.entries());
  PackedTree::Removal removal;
  if (renameDurable) {
    // The container holds the folder as it was packed. Changed since, it is not the folder the
    // user has now: the lock is undone and the folder stays as it is.
    if (auto changed = packedTree.findChange()) {
      if (fs::removeFile(container)) fs::fsyncPath(fs::parentDirectory(container));
      window.showMessage(plainMessage(texts::folderChangedWhileLocking(folder, *changed)));
      return;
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
  DeferredMessages listMessages;
  recordFolder(ListContext{listMessages, context.list, programDirectory}, folder);

  window.showMessage(
      {texts::lockSucceeded(folder), MessageIcon::Information, "成功", MessageButtons::Ok});
  window.setStatusText("");
  window.setProgress(0);
  if (!renameDurable) {
    window.showMessage(plainMessage(texts::folderKeptUnsure(container, folder)));
  } else {
    if (!removal.changed.empty()) {
      window.showMessage(
          plainMessage(texts::changesLeftInFolder(folder, container, removal.changed)));
    }
    if (removal.error != 0) window.showMessage(plainMessage(texts::folderNotRemoved(folder)));
  }
  listMessages.replay(window);
  if (!registered) window.showMessage(plainMessage(texts::programPathNotRegistered(windowProgram)));
}

}  // namespace qelvarin
