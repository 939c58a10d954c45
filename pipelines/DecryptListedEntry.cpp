/*
 * Defines decryptListedEntry, which returns at once and leaves its context untouched.
 */
#include "pipelines/Operations.h"

namespace qelvarin {

void decryptListedEntry(OperationContext&) {}

}  // namespace qelvarin
