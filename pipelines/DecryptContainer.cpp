/*
 * Defines decryptContainer, which returns at once and leaves its context untouched.
 */
#include "pipelines/Operations.h"

namespace qelvarin {

void decryptContainer(OperationContext&) {}

}  // namespace qelvarin
