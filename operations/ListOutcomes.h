#pragma once

#include <string>

#include "operations/DeferredMessages.h"
#include "operations/Outcome.h"

namespace qelvarin {

// The list's messages, held while an operation ran, as outcomes in the order they came. When the
// list was made just now (`listMade`), the first is the notice that says so.
inline Outcomes listOutcomes(const DeferredMessages& held, bool listMade,
                             const std::string& programDirectory) {
  Outcomes told;
  for (const MessageRequest& said : held.held()) {
    const bool notice = listMade && told.empty();
    told.push_back({.kind = notice ? OutcomeKind::ListMade : OutcomeKind::ListFailed,
                    .path = notice ? programDirectory : std::string(),
                    .message = said});
  }
  return told;
}

}  // namespace qelvarin
