/*
 * Puts an existing container into the list without asking for its password. The name and the
 * header are checked first, then the folder's path is derived from the container's name and
 * recorded unless it is already there. The list is read again afterwards to decide whether success
 * may be told.
 */
#include "operations/RememberContainer.h"

#include <unistd.h>

#include <algorithm>

#include "container/EncryptedFileLayer.h"
#include "container/LayerHeader.h"
#include "list/ListDatabase.h"
#include "list/ListProcedures.h"
#include "operations/ListOutcomes.h"
#include "platform/ReadableFile.h"

namespace qelvarin {

namespace {

constexpr char kExtension[] = ".lcw";

// What the header says about the file, or CannotOpen when it cannot be read.
LayerError headerOf(const std::string& container) {
  // A negative descriptor means that the open failed, and there is nothing to close.
  const int fd = fs::openRegularFile(container);
  if (fd < 0) return LayerError::CannotOpen;
  std::string header;
  const bool read = fs::readAtMost(fd, layer::kHeaderSize, header);
  ::close(fd);
  if (!read) return LayerError::CannotOpen;
  layer::KdfParams params;
  // A shorter header is passed on as it is, since substr stops at the end, and checkHeader judges
  // it. params is only filled to satisfy the call.
  return layer::checkHeader(std::string_view(header).substr(0, layer::kHeaderSize),
                            EncryptedFileLayer::optionValue(), params);
}

bool listed(const std::string& programDirectory, const std::string& folder) {
  // Reads the list anew on each call, which lets the same test serve before and after recording.
  // Paths must match exactly.
  const auto paths = ListDatabase::readAllPaths(programDirectory + "/" + kListAlias);
  return std::find(paths.begin(), paths.end(), folder) != paths.end();
}

}  // namespace

Outcomes rememberContainer(OperationContext& context, const std::string& container) {
  using K = OutcomeKind;
  const std::string extension = kExtension;
  const auto slash = container.rfind('/');
  const std::string name = slash == std::string::npos ? container : container.substr(slash + 1);
  // The name must be longer than the extension: "/a/.lcw" is refused, as no folder name would
  // remain.
  if (name.size() <= extension.size() ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
    return {{.kind = K::NotNamedAsContainer, .container = container}};
  }
  switch (headerOf(container)) {
    case LayerError::None:
      break;
    case LayerError::NotLayerFile:
      return {{.kind = K::NotAContainer}};
    case LayerError::Damaged:
      return {{.kind = K::Tampered}};
    default:
      return {{.kind = K::CannotOpenContainer}};
  }
  // "/a/b.lcw" gives "/a/b".
  const std::string folder = container.substr(0, container.size() - extension.size());
  const std::string programDirectory = context.platform.programDirectory();
  if (listed(programDirectory, folder)) return {{.kind = K::AlreadyListed, .folder = folder}};
  DeferredMessages listMessages;
  recordFolder(ListContext{listMessages, context.list, programDirectory}, folder);
  // These may include a mere notice, such as ListMade, so their presence does not prove failure;
  // the second look at the list decides.
  Outcomes told = listOutcomes(listMessages, programDirectory);
  // The list's outcomes say whatever failed.
  if (listed(programDirectory, folder)) told.push_back({.kind = K::Listed, .folder = folder});
  return told;
}

}  // namespace qelvarin
