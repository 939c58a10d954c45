/*
 * Defines openBackup, which returns at once and leaves its context untouched.
 */
#include "pipelines/Operations.h"

namespace qelvarin {

void openBackup(OperationContext&) {}

}  // namespace qelvarin
