#pragma once

#include <string>

#include "list/ListViewPort.h"
#include "operations/PasswordBoxes.h"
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

// The window's lock and unlock: they read their passwords from the window's boxes, then tell what
// came of them through the port.
void encryptFolder(OperationContext& context, const PasswordBoxes& boxes);
void decryptContainer(OperationContext& context, const PasswordBoxes& boxes);
void decryptContainerTo(OperationContext& context, const PasswordBoxes& boxes,
                        const RestorePlace& place);
void decryptListedEntry(OperationContext& context);
void openBackup(OperationContext& context);

}  // namespace qelvarin
