#pragma once

#include <string>
#include <vector>

#include "cli/CliListView.h"
#include "cli/CliPlatform.h"
#include "cli/CliWindowPort.h"
#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/ProgressLine.h"
#include "cli/TerminalPassword.h"
#include "operations/Operations.h"
#include "operations/Outcome.h"

namespace qelvarin::cli {

// Runs one parsed command with the window's operations, through the command line's ports.
class CliApplication {
 public:
  explicit CliApplication(const Command& command);
  ExitStatus run();

  // Reads a password with the prompt; on failure says why and sets failure.
  bool ask(const std::string& prompt, SecretString& secret, ExitStatus& failure);
  CliWindowPort& window() { return window_; }
  CliPlatform& platform() { return platform_; }
  // Tells an operation's outcomes as the window would, one line each; their exit status.
  ExitStatus tell(const Outcomes& outcomes);

 private:
  ExitStatus lock();
  ExitStatus unlock();
  ExitStatus unlockListed();
  ExitStatus passwd();
  ExitStatus list();
  ExitStatus forget();
  ExitStatus forgetAll();
  ExitStatus remember();
  // Loads the list; false after saying so when the command's entry is not in it.
  bool selectEntry();

  Command command_;
  CliPlatform platform_;
  ProgressLine progress_;
  CliWindowPort window_;
  CliListView view_;
  TerminalPassword passwords_;
};

// The whole program: parses, runs, and returns the process's exit status.
int runCommandLine(int argc, char** argv);

}  // namespace qelvarin::cli
