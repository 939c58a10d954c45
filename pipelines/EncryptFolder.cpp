#include "pipelines/Operations.h"

namespace qelvarin {

void encryptFolder(OperationContext&) {}

}  // namespace qelvarin
