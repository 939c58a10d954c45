/*
 * Runs the window's operations one at a time on the caller's stack. The public handlers pass
 * through runAlone(), the pipeline ones by way of runPipeline(), and a start is dropped while
 * running_ is set. whenIdle() and stopThen() share the single slot waiting_, which runAlone()
 * empties after the operation returns.
 */
#include "ui/OperationHandlers.h"

#include "list/ListProcedures.h"
#include "operations/ListReportTeller.h"
#include "ui/ListGrid.h"

namespace qelvarin {

OperationHandlers::OperationHandlers(const QtWindowPort::Controls& controls, ListGrid& grid,
                                     PlatformPort& platform, PipelineOperations operations)
    : windowPort_(controls), grid_(grid), platform_(platform), operations_(std::move(operations)) {}

void OperationHandlers::runAlone(const std::function<void()>& operation) {
  // Events processed while an operation keeps the window responsive could otherwise start a
  // second one over the same files.
  if (running_) return;
  running_ = true;
  // A stop request left from earlier would otherwise end this operation at its first check.
  windowPort_.requestStop(false);
  operation();
  running_ = false;
  windowPort_.requestStop(false);
  if (waiting_) {
    // The slot is emptied and running_ is already false before the call, so the task can start an
    // operation or leave a new waiting task.
    const std::function<void()> task = std::move(waiting_);
    waiting_ = nullptr;
    task();
  }
}

void OperationHandlers::whenIdle(std::function<void()> task) {
  if (running_) {
    waiting_ = std::move(task);
  } else {
    task();
  }
}

void OperationHandlers::stopThen(std::function<void()> then) {
  // Only sets the flag and fills the slot; `then` is called from the end of runAlone().
  windowPort_.requestStop(true);
  waiting_ = std::move(then);
}

void OperationHandlers::runPipeline(const PipelineOperations::Operation& operation) {
  // Capturing `operation` by reference works because runAlone() calls the lambda before it
  // returns.
  runAlone([this, &operation] {
    OperationContext context{windowPort_, grid_, platform_};
    operation(context, windowPort_);
  });
}

void OperationHandlers::encryptFolder() {
  runPipeline(operations_.encryptFolder);
}

void OperationHandlers::decryptContainer() {
  runPipeline(operations_.decryptContainer);
}

void OperationHandlers::decryptListedEntry() {
  runPipeline(operations_.decryptListedEntry);
}

void OperationHandlers::openBackup() {
  runPipeline(operations_.openBackup);
}

void OperationHandlers::deleteSelectedEntry() {
  runAlone([this] {
    ListReportTeller told(windowPort_, platform_.programDirectory());
    // The qualified name picks the free function; unqualified, it would find this member.
    qelvarin::deleteSelectedEntry(ListContext{told, grid_, platform_.programDirectory()});
  });
}

void OperationHandlers::deleteAllEntries() {
  runAlone([this] {
    ListReportTeller told(windowPort_, platform_.programDirectory());
    qelvarin::deleteAllEntries(ListContext{told, grid_, platform_.programDirectory()});
  });
}

}  // namespace qelvarin
