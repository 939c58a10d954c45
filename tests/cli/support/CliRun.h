#pragma once

#include <string>
#include <vector>

namespace qelvarin::test {

// One run of a command-line executable in a new session (no controlling terminal), its output
// captured. With a password the run gets "--password-fd 3" and the password on descriptor 3.
struct CliResult {
  int status = -1;  // exit status; 128 + n when killed by signal n
  std::string out;  // standard output
  std::string err;  // standard error
};

struct CliOptions {
  std::vector<std::string> environment;  // NAME=VALUE added to the inherited environment
  std::string passwordLine;              // written to descriptor 3, as given
  bool withPasswordFd = false;
};

CliResult runCli(const std::string& executable, const std::vector<std::string>& arguments,
                 const CliOptions& options = {});

}  // namespace qelvarin::test
