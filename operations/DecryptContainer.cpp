/*
 * Unlocks a container given by path or picked in a dialog. unlockContainer settles the container
 * and folder paths, then hands them to ContainerRestore and returns its outcomes untold. The
 * window entry points take the password from the boxes and tell those outcomes.
 */
#include <sys/stat.h>

#include "container/Gb18030.h"
#include "operations/ContainerRestore.h"
#include "operations/OutcomeTexts.h"
#include "operations/UnlockContainer.h"
#include "platform/FileSystem.h"

namespace qelvarin {

Outcomes unlockContainer(OperationContext& context, const SecretString& password,
                         const std::string& chosen, const RestorePlace& place) {
  WindowPort& window = context.window;
  if (password.empty()) return {{.kind = OutcomeKind::NoPasswordFirst}};
  window.setStatusText("解密进度：");
  std::string container =
      chosen.empty() ? window.chooseFile(FileDialogId::Decrypt, "*.lcw|*.lcw", "") : chosen;
  window.setProgress(10);
  if (container.empty()) {
    // A cancelled dialog takes the bar back from 10 and returns no outcomes.
    window.setProgress(0);
    return {};
  }
  // The folder is the container's name without its last four bytes, whatever they are, cut at a
  // whole character.
  std::string folder = dropLastGbkBytes(container, 4);
  if (!place.directory.empty()) {
    // With "/out" as the directory, "/a/Photos.lcw" unlocks to "/out/Photos".
    folder = place.directory + "/" + fs::baseName(folder);
    // Elsewhere, a folder of that name is refused before anything is unsealed.
    struct stat there {};
    // lstat does not follow links, so even a dangling link of that name counts as taken.
    if (lstat(folder.c_str(), &there) == 0) {
      window.setProgress(0);
      return {
          {.kind = OutcomeKind::FolderAlreadyAtTarget, .folder = folder, .container = container}};
    }
  }
  return ContainerRestore(context, ContainerRestore::BarOrder::ChosenFile, place)
      .run(container, folder, password.view());
}

void decryptContainer(OperationContext& context, const PasswordBoxes& boxes) {
  decryptContainerTo(context, boxes, RestorePlace{});
}

void decryptContainerTo(OperationContext& context, const PasswordBoxes& boxes,
                        const RestorePlace& place) {
  const SecretString password = boxes.decryptPasswordText();
  // The empty path makes unlockContainer open the file dialog.
  OutcomeTexts::tell(unlockContainer(context, password, std::string(), place), context);
}

}  // namespace qelvarin
