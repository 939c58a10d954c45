#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "container/ContainerFile.h"
#include "list/ListProcedures.h"
#include "pipelines/OperationTexts.h"
#include "pipelines/Operations.h"
#include "pipelines/ResponsiveThrottle.h"
#include "pipelines/ZipExtractor.h"
#include "pipelines/ZipPacker.h"
#include "platform/Association.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "resources/EmbeddedResources.h"

namespace qelvarin {

namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string realPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool isSameOrInside(const std::string& inner, const std::string& outer) {
  if (inner.empty() || outer.empty()) return false;
  if (outer == "/") return true;
  return inner == outer || inner.compare(0, outer.size() + 1, outer + "/") == 0;
}

// Everything that would make locking this folder lose data or break the program is refused here,
// before anything is touched. Returns false after telling the user why.
bool folderCanBeLocked(WindowPort& window, const std::string& folder,
                       const std::string& programDirectory) {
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
  // Removing the folder would remove the program and its list.
  std::string program = realPath(programDirectory);
  if (isSameOrInside(program.empty() ? programDirectory : program, real)) {
    window.showMessage(errorMessage(texts::holdsProgram(folder)));
    return false;
  }
  // Neither an earlier container nor an earlier run's leftovers are ever overwritten.
  std::string container = folder + ".lcw";
  if (fs::exists(container)) {
    window.showMessage(errorMessage(texts::containerExists(container, folder)));
    return false;
  }
  for (const std::string& leftover : {folder + "压", folder + "压" + "密"}) {
    if (fs::exists(leftover)) {
      window.showMessage(errorMessage(texts::leftoverExists(leftover)));
      return false;
    }
  }
  return true;
}

// The container could not be written after the folder was removed: unpack the temporary archive
// back into the folder, and say where the data is either way. The archive itself is kept.
void restoreFolder(WindowPort& window, const std::string& folder, const std::string& archive,
                   bool folderRemoved) {
  if (!folderRemoved) {
    window.showMessage(plainMessage(texts::folderOnlyInArchive(folder, archive)));
    return;
  }
  bool restored = false;
  if (fs::makeDirectory(folder, 0777)) {
    ResponsiveThrottle responsive(window);
    ZipCallbacks callbacks{{}, [&] { responsive(); }};
    restored = ZipExtractor::extract(archive, folder, callbacks) == ZipExtractor::Result::Ok &&
               fs::syncFilesystemOf(folder);
    if (!restored) fs::removeTree(folder);
  }
  window.showMessage(plainMessage(restored ? texts::folderRestored(folder, archive)
                                           : texts::folderOnlyInArchive(folder, archive)));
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
  if (!folderCanBeLocked(window, folder, programDirectory)) return;

  const std::string archive = folder + "压";
  const std::string sealing = archive + "密";
  const std::string container = folder + ".lcw";

  ZipCallbacks packing{
      [&](int percent) { window.setProgress(percent / 2); }, [&] { window.keepResponsive(); },
      [&](std::uint64_t done, std::uint64_t total) { window.reportBytes(done, total); },
      [&] { return window.stopRequested(); }};
  auto packed = ZipPacker::pack(folder, archive, packing);
  if (packed == ZipPacker::Result::Stopped) {
    window.showMessage(plainMessage(texts::lockStopped(folder)));
    return;
  }
  if (packed != ZipPacker::Result::Ok) {
    window.showMessage(plainMessage("压缩文件时出错，请重启动本软件！"));
    return;
  }
  if (!fs::exists(archive)) {
    window.showMessage(errorMessage("指定文件不存在！"));
    return;
  }
  // The last point at which a stop leaves everything as it was; from here on the lock finishes.
  if (window.stopRequested() && fs::removeFile(archive)) {
    window.showMessage(plainMessage(texts::lockStopped(folder)));
    return;
  }

  // The archive is complete and on disk (the packer fsynced it) before the folder goes.
  bool folderRemoved = fs::removeTree(folder);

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
  if (!writeContainer(window, sealing, password.view(), archive, hooks)) {
    restoreFolder(window, folder, archive, folderRemoved);
    return;
  }

  // The container is complete and fsynced; the archive only goes once the container stands under
  // its final name and that rename is on disk too.
  std::string discarded = folder + "原";
  if (fs::exists(discarded)) fs::removeFile(discarded);
  if (!fs::renameNoReplace(archive, discarded)) discarded = archive;
  if (!fs::renameNoReplace(sealing, container)) {
    window.showMessage(errorMessage(texts::containerNotRenamed(sealing, container, discarded)));
    return;
  }
  bool renameDurable = fs::fsyncPath(fs::parentDirectory(container));
  window.setProgress(100);
  window.showMessage(
      {texts::lockSucceeded(folder), MessageIcon::Information, "成功", MessageButtons::Ok});
  window.setStatusText("");
  window.setProgress(0);
  if (!folderRemoved) window.showMessage(plainMessage(texts::folderNotRemoved(folder)));

  writeLcwAssociation(programDirectory);
  setFileAttributes(container, kAttrReadOnly | kAttrArchive);
  if (!renameDurable || !fs::removeFile(discarded)) {
    window.showMessage(plainMessage(texts::archiveNotRemoved(discarded)));
  }
  recordFolder(ListContext{window, context.list, programDirectory}, folder);
}

}  // namespace qelvarin
