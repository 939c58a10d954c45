#pragma once

#include <optional>

#include "container/ContainerFile.h"
#include "operations/Outcome.h"

namespace qelvarin {

// What a failed read of a container tells, in the reader's own words; nothing for Ok, and nothing
// for a destination that could not be written, which the caller tells.
inline std::optional<Outcome> readerOutcome(ContainerReadResult result) {
  using K = OutcomeKind;
  switch (result) {
    case ContainerReadResult::CannotOpen:
      return Outcome{.kind = K::CannotOpenContainer};
    case ContainerReadResult::NotContainer:
      return Outcome{.kind = K::NotAContainer};
    case ContainerReadResult::WrongPassword:
      return Outcome{.kind = K::WrongPassword};
    case ContainerReadResult::Tampered:
      return Outcome{.kind = K::Tampered};
    case ContainerReadResult::Ok:
    case ContainerReadResult::WriteFailed:
      break;
  }
  return std::nullopt;
}

}  // namespace qelvarin
