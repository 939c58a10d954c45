#pragma once

#include <string>

#include "list/ListReport.h"
#include "operations/DeferredMessages.h"
#include "operations/Outcome.h"

namespace qelvarin {

// What the list reported, as the outcome that tells it; a list made now is in `programDirectory`.
inline Outcome listOutcome(ListEvent event, const std::string& programDirectory) {
  using K = OutcomeKind;
  switch (event) {
    case ListEvent::Made:
      return {.kind = K::ListMade, .path = programDirectory};
    case ListEvent::NotCreated:
      return {.kind = K::ListNotCreated};
    case ListEvent::NotOpenedToRecord:
      return {.kind = K::ListNotOpenedToRecord};
    case ListEvent::NotCurrentToRecord:
      return {.kind = K::ListNotCurrentToRecord};
    case ListEvent::EntryNotAdded:
      return {.kind = K::ListEntryNotAdded};
    case ListEvent::NotOpenedToForget:
      return {.kind = K::ListNotOpenedToForget};
    case ListEvent::NotCurrentToForget:
      return {.kind = K::ListNotCurrentToForget};
    case ListEvent::NotOpenedToRead:
      return {.kind = K::ListNotOpenedToRead};
    case ListEvent::Emptied:
      break;
  }
  return {.kind = K::ListEmptied};
}

// The list's reports, held while an operation ran, as outcomes in the order they came.
inline Outcomes listOutcomes(const DeferredMessages& held, const std::string& programDirectory) {
  Outcomes told;
  for (ListEvent event : held.reports()) told.push_back(listOutcome(event, programDirectory));
  return told;
}

}  // namespace qelvarin
