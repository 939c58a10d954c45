#include "cli/StopSignal.h"

#include <signal.h>

namespace qelvarin::cli {

namespace {

volatile sig_atomic_t gSignal = 0;

void onSignal(int number) {
  if (gSignal == 0) gSignal = number;
}

}  // namespace

void StopSignal::install() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read of the terminal returns with EINTR and sees the request.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal (a dropped ssh connection) stops the operation the same way, rather than
  // killing it halfway.
  sigaction(SIGHUP, &action, nullptr);
  // Output to a reader that went away fails as a write; it must not end the operation before it
  // has updated the list.
  signal(SIGPIPE, SIG_IGN);
}

bool StopSignal::requested() {
  return gSignal != 0;
}

int StopSignal::signalNumber() {
  return gSignal;
}

void StopSignal::reset() {
  gSignal = 0;
}

}  // namespace qelvarin::cli
