#pragma once

#include <functional>
#include <string>

#include "ui/PipelineOperations.h"
#include "ui/QtWindowPort.h"

namespace qelvarin {

class ListGrid;
class PlatformPort;

// The handlers behind the buttons, the Enter keys and the menu items that start a pipeline or a
// list procedure. One operation runs at a time: a second start while one runs is refused.
class OperationHandlers {
 public:
  OperationHandlers(const QtWindowPort::Controls& controls, ListGrid& grid, PlatformPort& platform,
                    PipelineOperations operations);

  void encryptFolder();
  void decryptContainer();
  void decryptListedEntry();
  void openBackup();
  void deleteSelectedEntry();
  void deleteAllEntries();

  // The next decryption of a chosen container takes this one instead of asking.
  void useContainerForNextUnlock(const std::string& container) {
    windowPort_.answerNextDecryptDialog(container);
  }

  bool running() const { return running_; }
  // The operation that runs stops at its next safe point; then `then` runs, in place of any task
  // that waited for it.
  void stopThen(std::function<void()> then);
  bool stopping() const { return windowPort_.stopRequested(); }
  // Runs `task` now, or once the operation that runs has ended; a later task replaces one that
  // still waits.
  void whenIdle(std::function<void()> task);
  QtWindowPort& windowPort() { return windowPort_; }

 private:
  void runAlone(const std::function<void()>& operation);
  void runPipeline(const PipelineOperations::Operation& operation);

  QtWindowPort windowPort_;
  ListGrid& grid_;
  PlatformPort& platform_;
  PipelineOperations operations_;
  bool running_ = false;
  std::function<void()> waiting_;
};

}  // namespace qelvarin
