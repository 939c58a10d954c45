#pragma once

#include <functional>

#include "operations/Operations.h"

namespace qelvarin {

// The pipeline operations that the window's buttons, Enter keys and menu items start. The window
// runs the real ones; tests give their own to see which control starts which operation.
struct PipelineOperations {
  using Operation = std::function<void(OperationContext&, const PasswordBoxes&)>;
  Operation encryptFolder = &qelvarin::encryptFolder;
  Operation decryptContainer = &qelvarin::decryptContainer;
  Operation decryptListedEntry = [](OperationContext& context, const PasswordBoxes&) {
    qelvarin::decryptListedEntry(context);
  };
  Operation openBackup = [](OperationContext& context, const PasswordBoxes&) {
    qelvarin::openBackup(context);
  };
};

}  // namespace qelvarin
