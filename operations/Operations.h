#pragma once

#include <string>

#include "list/ListViewPort.h"
#include "operations/WindowPort.h"
#include "platform/PlatformPort.h"

namespace qelvarin {

struct OperationContext {
  WindowPort& window;
  ListViewPort& list;
  PlatformPort& platform;
};

// Where an unlock restores the folder: beside its container (no directory), or inside
// `directory` under its own name. With `keep` the container and its list entry stay.
struct RestorePlace {
  std::string directory;
  bool keep = false;
};

void encryptFolder(OperationContext& context);
void decryptContainer(OperationContext& context);
void decryptContainerTo(OperationContext& context, const RestorePlace& place);
void decryptListedEntry(OperationContext& context);
void openBackup(OperationContext& context);

}  // namespace qelvarin
