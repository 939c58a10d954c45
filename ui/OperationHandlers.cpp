#include "ui/OperationHandlers.h"

#include "list/ListProcedures.h"
#include "pipelines/Operations.h"
#include "ui/ListGrid.h"

namespace qelvarin {

OperationHandlers::OperationHandlers(const QtWindowPort::Controls& controls, ListGrid& grid,
                                     PlatformPort& platform)
    : windowPort_(controls), grid_(grid), platform_(platform) {}

void OperationHandlers::runAlone(const std::function<void()>& operation) {
  // Events processed while an operation keeps the window responsive could otherwise start a
  // second one over the same files.
  if (running_) return;
  running_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{running_};
  operation();
}

void OperationHandlers::encryptFolder() {
  runAlone([this] {
    OperationContext context{windowPort_, grid_, platform_};
    qelvarin::encryptFolder(context);
  });
}

void OperationHandlers::decryptContainer() {
  runAlone([this] {
    OperationContext context{windowPort_, grid_, platform_};
    qelvarin::decryptContainer(context);
  });
}

void OperationHandlers::decryptListedEntry() {
  runAlone([this] {
    OperationContext context{windowPort_, grid_, platform_};
    qelvarin::decryptListedEntry(context);
  });
}

void OperationHandlers::openBackup() {
  runAlone([this] {
    OperationContext context{windowPort_, grid_, platform_};
    qelvarin::openBackup(context);
  });
}

void OperationHandlers::deleteSelectedEntry() {
  runAlone([this] {
    qelvarin::deleteSelectedEntry(ListContext{windowPort_, grid_, platform_.programDirectory()});
  });
}

void OperationHandlers::deleteAllEntries() {
  runAlone([this] {
    qelvarin::deleteAllEntries(ListContext{windowPort_, grid_, platform_.programDirectory()});
  });
}

}  // namespace qelvarin
