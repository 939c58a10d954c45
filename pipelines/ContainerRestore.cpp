#include "pipelines/ContainerRestore.h"

#include <sys/stat.h>

#include "container/ContainerFile.h"
#include "list/ListProcedures.h"
#include "pipelines/FreshName.h"
#include "pipelines/OperationTexts.h"
#include "pipelines/ResponsiveThrottle.h"
#include "pipelines/ZipExtractor.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"

namespace qelvarin {

bool ContainerRestore::unseal(const std::string& container, std::string_view password,
                              const std::string& archive) {
  WindowPort& window = context_.window;
  bool chosenFile = order_ == BarOrder::ChosenFile;
  ResponsiveThrottle responsive(window);
  ContainerHooks hooks;
  hooks.onReadStep = [&](ContainerReadStep step) {
    switch (step) {
      case ContainerReadStep::Opened:
        if (!chosenFile) window.setProgress(20);
        break;
      case ContainerReadStep::MagicRead:
        window.setProgress(30);
        break;
      case ContainerReadStep::PasswordDigestRead:
        window.setProgress(40);
        break;
      case ContainerReadStep::PasswordChecked:
        if (!chosenFile) window.setProgress(50);
        break;
      case ContainerReadStep::ArchiveDigestRead:
        if (chosenFile) window.setProgress(50);
        break;
    }
    window.keepResponsive();
  };
  hooks.onBytes = [&](std::uint64_t done, std::uint64_t total) {
    window.reportBytes(done, total);
    responsive();
  };

  setFileAttributes(container, kAttrArchive);
  if (chosenFile) window.setProgress(20);
  auto result = readContainer(window, container, password, archive, hooks);
  if (result == ContainerReadResult::WriteFailed) {
    window.showMessage(plainMessage("写到文件失败！"));
  }
  return result == ContainerReadResult::Ok;
}

bool ContainerRestore::unpack(const std::string& archive, const std::string& target) {
  WindowPort& window = context_.window;
  // The target is always a directory this run creates, so a failure removes only its own work.
  // The folder itself is no entry of the archive: it comes back as a new folder would be made.
  if (!fs::makeDirectory(target, 0777)) return false;
  ZipCallbacks callbacks{
      [&](int percent) { window.setProgress(percent / 2 + 50); }, [&] { window.keepResponsive(); },
      [&](std::uint64_t done, std::uint64_t total) { window.reportBytes(done, total); },
      [&] { return window.stopRequested(); }};
  if (ZipExtractor::extract(archive, target, callbacks) != ZipExtractor::Result::Ok) {
    fs::removeTree(target);
    return false;
  }
  return true;
}

void ContainerRestore::run(const std::string& container, const std::string& folder,
                           std::string_view password, bool directIntoFolder) {
  WindowPort& window = context_.window;
  // The unsealed archive is plain data: it lives only as long as this run needs it.
  const std::string archive = freshName(container + "密");
  if (archive.empty()) {
    window.showMessage(errorMessage(texts::noFreshName(container + "密")));
    return;
  }
  auto stopped = [&] { window.showMessage(plainMessage(texts::unlockStopped(container))); };
  if (window.stopRequested()) return stopped();
  if (!unseal(container, password, archive)) return;
  if (window.stopRequested() && fs::removeFile(archive)) return stopped();

  bool direct = directIntoFolder && !fs::exists(folder);
  const std::string target = direct ? folder : freshName(container + "8");
  if (target.empty()) {
    fs::removeFile(archive);
    window.showMessage(errorMessage(texts::noFreshName(container + "8")));
    return;
  }
  // A stop during unpacking removes the partial folder, as a failure does; once everything is
  // unpacked, the unlock finishes.
  bool unpacked = unpack(archive, target);
  // Anyone can read the unsealed archive: when it cannot be deleted, the user hears of it right
  // after the outcome, whatever that is.
  const bool archiveLeft = !fs::removeFile(archive) && fs::exists(archive);
  auto tellArchiveLeft = [&] {
    if (archiveLeft) window.showMessage(plainMessage(texts::archiveNotRemoved(archive)));
  };
  if (!unpacked) {
    window.showMessage(plainMessage(window.stopRequested() ? texts::unlockStopped(container)
                                                           : std::string("解压失败！")));
    tellArchiveLeft();
    return;
  }

  // The container goes only once the folder stands under its name with its files on disk.
  if (!fs::syncFilesystemOf(target)) {
    window.showMessage(plainMessage(texts::restoredNotDurable(target, container)));
    tellArchiveLeft();
    return;
  }
  if (!direct) {
    if (fs::exists(folder)) {
      window.showMessage(plainMessage(texts::folderAlreadyThere(folder, target, container)));
      tellArchiveLeft();
      return;
    }
    if (!fs::renameNoReplace(target, folder) || !fs::fsyncPath(fs::parentDirectory(folder))) {
      // A rename that happened but is not known to be on disk still leaves the folder usable.
      if (!fs::exists(folder)) {
        window.showMessage(plainMessage(texts::restoredNotRenamed(folder, target, container)));
        tellArchiveLeft();
        return;
      }
    }
  }
  fs::removeFile(container);

  MessageRequest question{texts::unlockSucceeded(container), MessageIcon::Information, "成功",
                          MessageButtons::YesNo};
  if (window.showMessage(question) == MessageAnswer::Yes) context_.platform.openFolder(folder);
  tellArchiveLeft();
  window.setStatusText("");
  window.setProgress(0);
  removeFolderEntries(ListContext{window, context_.list, context_.platform.programDirectory()},
                      folder);
}

}  // namespace qelvarin
