#include "cli/StopSignal.h"

#include <signal.h>
#include <unistd.h>

namespace qelvarin::cli {

namespace {

volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gAcknowledge = 0;

// The progress line is cleared, and the answer stands on a line of its own below which the
// progress goes on until the stop takes effect.
constexpr char kStopping[] = "\r\033[K正在停止…\n";

void onSignal(int number) {
  if (gSignal != 0) return;
  gSignal = number;
  if (gAcknowledge) {
    // write() is safe in a signal handler; what it returns changes nothing here.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, kStopping, sizeof kStopping - 1);
  }
}

}  // namespace

void StopSignal::install(bool acknowledge) {
  gAcknowledge = acknowledge ? 1 : 0;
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
