#pragma once

#include <string>

#include "container/SecretString.h"
#include "operations/Operations.h"
#include "operations/Outcome.h"

namespace qelvarin {

// Locks `folder` into "<folder>.lcw" with `password`, typed a second time as `repeat`, and records
// it in the list. The passwords are checked first; an empty `folder` is then asked for with the
// folder browser, and nothing is told when none is chosen. The port shows the progress and is
// asked whether to stop; everything to tell comes back, in the order it is told.
Outcomes lockFolder(OperationContext& context, const SecretString& password,
                    const SecretString& repeat, const std::string& folder);

}  // namespace qelvarin
