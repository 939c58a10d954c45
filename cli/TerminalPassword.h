#pragma once

#include <string>

#include "container/SecretString.h"

namespace qelvarin::cli {

// Where passwords come from: typed on the terminal without echo (the controlling terminal, or
// standard input when that is one), or one line read from a descriptor a script passes
// (--password-fd N). Never from the command line or the environment.
class TerminalPassword {
 public:
  // Longer lines are refused rather than cut.
  static constexpr std::size_t kMaxPasswordBytes = 4096;

  enum class Result { Read, NoTerminal, Interrupted, TooLong, ReadFailed };

  // passwordFd < 0: the terminal.
  explicit TerminalPassword(int passwordFd);
  ~TerminalPassword();
  TerminalPassword(const TerminalPassword&) = delete;
  TerminalPassword& operator=(const TerminalPassword&) = delete;

  // Whether a password can be asked for at all.
  bool available() const;
  // Shows the prompt (terminal only) and reads one line into secret, the newline dropped. From a
  // descriptor the line is read once and every later call gives the same line again.
  Result read(const std::string& prompt, SecretString& secret);

 private:
  Result readLine(int fd, SecretString& secret);
  Result readTerminal(const std::string& prompt, SecretString& secret);

  int passwordFd_;
  int ttyFd_ = -1;       // /dev/tty, opened by this object
  int inputFd_ = -1;     // where the terminal is read
  int promptFd_ = -1;    // where the prompt goes
  bool fdRead_ = false;  // the descriptor's line has been read into fdLine_
  SecretString fdLine_;
};

}  // namespace qelvarin::cli
