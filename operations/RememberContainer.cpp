#include "operations/RememberContainer.h"

#include <unistd.h>

#include <algorithm>

#include "container/EncryptedFileLayer.h"
#include "container/LayerHeader.h"
#include "list/ListDatabase.h"
#include "list/ListProcedures.h"
#include "operations/OperationTexts.h"
#include "platform/ReadableFile.h"

namespace qelvarin {

namespace {

constexpr char kExtension[] = ".lcw";

// What the header says about the file, or CannotOpen when it cannot be read.
LayerError headerOf(const std::string& container) {
  const int fd = fs::openRegularFile(container);
  if (fd < 0) return LayerError::CannotOpen;
  std::string header;
  const bool read = fs::readAtMost(fd, layer::kHeaderSize, header);
  ::close(fd);
  if (!read) return LayerError::CannotOpen;
  layer::KdfParams params;
  return layer::checkHeader(std::string_view(header).substr(0, layer::kHeaderSize),
                            EncryptedFileLayer::optionValue(), params);
}

bool listed(const std::string& programDirectory, const std::string& folder) {
  const auto paths = ListDatabase::readAllPaths(programDirectory + "/" + kListAlias);
  return std::find(paths.begin(), paths.end(), folder) != paths.end();
}

MessageRequest success(const std::string& text) {
  return {text, MessageIcon::Information, "成功", MessageButtons::Ok};
}

}  // namespace

void rememberContainer(OperationContext& context, const std::string& container) {
  WindowPort& window = context.window;
  const std::string extension = kExtension;
  const auto slash = container.rfind('/');
  const std::string name = slash == std::string::npos ? container : container.substr(slash + 1);
  if (name.size() <= extension.size() ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
    window.showMessage(errorMessage(texts::notNamedAsContainer(container)));
    return;
  }
  switch (headerOf(container)) {
    case LayerError::None:
      break;
    case LayerError::NotLayerFile:
      window.showMessage(errorMessage("指定文件不是加密文件！"));
      return;
    case LayerError::Damaged:
      window.showMessage(errorMessage("文件已经被非法篡改！"));
      return;
    default:
      window.showMessage(errorMessage("打开指定加密文件失败！"));
      return;
  }
  const std::string folder = container.substr(0, container.size() - extension.size());
  const std::string programDirectory = context.platform.programDirectory();
  if (listed(programDirectory, folder)) {
    window.showMessage(success(texts::alreadyListed(folder)));
    return;
  }
  recordFolder(ListContext{window, context.list, programDirectory}, folder);
  // The list procedure has shown whatever failed.
  if (listed(programDirectory, folder)) window.showMessage(success(texts::listed(folder)));
}

}  // namespace qelvarin
