#include <sys/stat.h>

#include "container/Gb18030.h"
#include "operations/ContainerRestore.h"
#include "operations/OperationTexts.h"
#include "operations/Operations.h"
#include "operations/OutcomeTexts.h"
#include "platform/FileSystem.h"

namespace qelvarin {

void decryptContainer(OperationContext& context) {
  decryptContainerTo(context, RestorePlace{});
}

void decryptContainerTo(OperationContext& context, const RestorePlace& place) {
  WindowPort& window = context.window;
  SecretString password = window.decryptPasswordText();
  if (password.empty()) {
    window.showMessage(plainMessage(OutcomeTexts::kEnterPasswordFirst));
    return;
  }
  window.setStatusText("解密进度：");
  std::string container = window.chooseFile(FileDialogId::Decrypt, "*.lcw|*.lcw", "");
  window.setProgress(10);
  if (container.empty()) {
    window.setProgress(0);
    return;
  }
  // The folder is the container's name without its last four bytes, whatever they are, cut at a
  // whole character.
  std::string folder = dropLastGbkBytes(container, 4);
  if (!place.directory.empty()) {
    folder = place.directory + "/" + fs::baseName(folder);
    // Elsewhere, a folder of that name is refused before anything is unsealed.
    struct stat there {};
    if (lstat(folder.c_str(), &there) == 0) {
      window.setProgress(0);
      window.showMessage(plainMessage(texts::folderAlreadyAtTarget(folder, container)));
      return;
    }
  }
  ContainerRestore(context, ContainerRestore::BarOrder::ChosenFile, place)
      .run(container, folder, password.view());
}

}  // namespace qelvarin
