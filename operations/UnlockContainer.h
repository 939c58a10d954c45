#pragma once

#include <string>

#include "container/SecretString.h"
#include "operations/Operations.h"
#include "operations/Outcome.h"

namespace qelvarin {

// Unlocks `container` with `password` into its folder beside it, or in `place`. An empty password
// is refused first; an empty `container` is then asked for with the open-file dialog, and nothing
// is told when none is chosen. Everything to tell comes back in order; its success asks whether
// to open the folder.
Outcomes unlockContainer(OperationContext& context, const SecretString& password,
                         const std::string& container, const RestorePlace& place);

// Unlocks the container of the list's selected entry. Without a password it is asked for with the
// input box once the entry is known to name a container that is there.
Outcomes unlockListed(OperationContext& context, const SecretString* password);

}  // namespace qelvarin
