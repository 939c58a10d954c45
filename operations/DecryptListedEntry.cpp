#include <sys/stat.h>

#include <cerrno>

#include "container/MessagePort.h"
#include "list/ListProcedures.h"
#include "operations/ContainerRestore.h"
#include "operations/OperationTexts.h"
#include "operations/Operations.h"

namespace qelvarin {

namespace {

bool containerMissing(const std::string& folder, const std::string& container) {
  if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos) {
    return false;  // no path of a container: the unlock says so
  }
  struct stat status;
  return ::lstat(container.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

void decryptListedEntry(OperationContext& context) {
  WindowPort& window = context.window;
  window.setStatusText("解密进度：");
  auto entry =
      readSelectedEntry(ListContext{window, context.list, context.platform.programDirectory()});
  if (!entry) return;
  // Nothing was picked (a right click below the last row): there is nothing to ask a password for.
  if (context.list.currentRow() < 1) {
    window.showMessage(plainMessage("请先在列表中单击选定欲解密的文件！"));
    window.setStatusText("");
    return;
  }
  const std::string folder = *entry;
  const std::string container = folder + ".lcw";
  // Unlocked, moved or deleted elsewhere meanwhile: no password is asked for a file not there.
  if (containerMissing(folder, container)) {
    window.showMessage(errorMessage(texts::listedContainerMissing(container)));
    window.setStatusText("");
    return;
  }

  SecretString password;
  // The password is masked, unlike the plain input box the operation was first drawn with.
  if (!window.askText("欲解密所选文件，请先输入密码：", "请输入解密密码：", true, password)) {
    return;
  }
  window.setProgress(10);
  // An entry that is no absolute path names no container this program wrote; never resolve it
  // against the working directory. A NUL byte would cut the name short where the system reads it,
  // so that the entry would name another file.
  if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos) {
    window.setProgress(20);
    window.showMessage(errorMessage("打开指定加密文件失败！"));
    return;
  }
  ContainerRestore(context, ContainerRestore::BarOrder::ListedEntry)
      .run(container, folder, password.view());
}

}  // namespace qelvarin
