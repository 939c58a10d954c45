#include <sys/stat.h>

#include <cerrno>

#include "container/MessagePort.h"
#include "list/ListProcedures.h"
#include "operations/ContainerRestore.h"
#include "operations/ListOutcomes.h"
#include "operations/OutcomeTexts.h"
#include "operations/UnlockContainer.h"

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

Outcomes unlockListed(OperationContext& context, const SecretString* typed) {
  using K = OutcomeKind;
  WindowPort& window = context.window;
  window.setStatusText("解密进度：");
  DeferredMessages listMessages;
  auto entry = readSelectedEntry(
      ListContext{listMessages, context.list, context.platform.programDirectory()});
  if (!entry) return listOutcomes(listMessages, std::string());
  // Nothing was picked (a right click below the last row): there is nothing to ask a password for.
  if (context.list.currentRow() < 1) return {{.kind = K::NoEntrySelected}};
  const std::string folder = *entry;
  const std::string container = folder + ".lcw";
  // Unlocked, moved or deleted elsewhere meanwhile: no password is asked for a file not there.
  if (containerMissing(folder, container)) {
    return {{.kind = K::ListedContainerMissing, .container = container}};
  }

  SecretString asked;
  // The password is masked, unlike the plain input box the operation was first drawn with.
  if (typed == nullptr &&
      !window.askText("欲解密所选文件，请先输入密码：", "请输入解密密码：", true, asked)) {
    return {};
  }
  const SecretString& password = typed != nullptr ? *typed : asked;
  window.setProgress(10);
  // An entry that is no absolute path names no container this program wrote; never resolve it
  // against the working directory. A NUL byte would cut the name short where the system reads it,
  // so that the entry would name another file.
  if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos) {
    window.setProgress(20);
    return {{.kind = K::CannotOpenContainer}};
  }
  return ContainerRestore(context, ContainerRestore::BarOrder::ListedEntry)
      .run(container, folder, password.view());
}

void decryptListedEntry(OperationContext& context) {
  OutcomeTexts::tell(unlockListed(context, nullptr), context);
}

}  // namespace qelvarin
