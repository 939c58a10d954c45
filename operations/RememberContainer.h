#pragma once

#include <string>

#include "operations/Operations.h"
#include "operations/Outcome.h"

namespace qelvarin {

// Puts an existing container into the list of locked folders as a lock would have: the entry is
// its folder's path, the container's own without ".lcw". Only the cleartext header is read, so no
// password is needed: a file that is not a container, or whose header is damaged, is refused with
// the message an unlock gives. A container already listed is not listed twice. Returns what to
// tell, the list's own messages before the success.
Outcomes rememberContainer(OperationContext& context, const std::string& container);

}  // namespace qelvarin
