#pragma once

#include "container/MessagePort.h"
#include "operations/Outcome.h"

namespace qelvarin::cli {

// What the command line tells its caller, listed in --help and the README.
enum class ExitStatus : int {
  Done = 0,
  Failed = 1,
  Usage = 2,
  WrongPassword = 3,
  Damaged = 4,    // damaged, or not a container
  Refused = 5,    // refused before anything was touched
  Changed = 6,    // the folder changed while it was locked: what changed is still in the folder
  Stopped = 130,  // by Ctrl-C or SIGTERM: 128 + the signal's number is returned
};

// What an outcome means for the exit status.
ExitStatus statusOf(OutcomeKind kind);
// Whether the outcome is the operation's own success.
bool isSuccess(OutcomeKind kind);
// The status of an operation's outcomes: the worst of them; failed when none is its success.
ExitStatus statusOf(const Outcomes& outcomes);

// The status of several outcomes: the one ranked worse, in the order
// done < refused < changed < wrong password < usage < damaged < failed < stopped.
ExitStatus worse(ExitStatus a, ExitStatus b);

}  // namespace qelvarin::cli
