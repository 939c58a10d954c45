#pragma once

#include "operations/Operations.h"
#include "operations/Outcome.h"

namespace qelvarin {

// Opens a backup chosen with the backup dialog, asking for its password, and writes what it keeps
// beside it. Nothing is told when the dialog or the question is cancelled, nor when the content
// could not be written. The backup itself is deleted only once its success is told: the success
// carries that step (removeBackup), and OutcomeTexts::tell performs it.
Outcomes openChosenBackup(OperationContext& context);

}  // namespace qelvarin
