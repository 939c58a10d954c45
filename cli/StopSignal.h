#pragma once

namespace qelvarin::cli {

// Ctrl-C (SIGINT), SIGTERM and SIGHUP only raise a flag: the running lock or unlock sees it at its
// next safe point and ends there, leaving the folder or the container as it was, or finishes when
// it is past that point. A read from the terminal returns at once. With `acknowledge` (standard
// error is a terminal) the first signal is answered at once with a line of its own, so that the
// user knows it was heard.
class StopSignal {
 public:
  static void install(bool acknowledge);
  static bool requested();
  // The signal that asked, 0 when none did.
  static int signalNumber();
  // For tests of a single process: forget an earlier request.
  static void reset();
};

}  // namespace qelvarin::cli
