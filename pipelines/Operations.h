/*
 * Declares the four operations and the context they take, which holds only references, so window,
 * list and platform must outlive it.
 */
#pragma once

#include "list/ListViewPort.h"
#include "pipelines/WindowPort.h"
#include "platform/PlatformPort.h"

namespace qelvarin {

struct OperationContext {
  WindowPort& window;
  ListViewPort& list;
  PlatformPort& platform;
};

void encryptFolder(OperationContext& context);
void decryptContainer(OperationContext& context);
void decryptListedEntry(OperationContext& context);
void openBackup(OperationContext& context);

}  // namespace qelvarin
