#include "cli/TerminalPassword.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "cli/StopSignal.h"

namespace qelvarin::cli {

namespace {

void writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Turns echo off for as long as it lives; the newline the user types is still echoed, so that the
// next output starts on a line of its own.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    changed_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (changed_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool changed_ = false;
};

}  // namespace

TerminalPassword::TerminalPassword(int passwordFd) : passwordFd_(passwordFd) {
  if (passwordFd_ >= 0) return;
  ttyFd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ttyFd_ >= 0) {
    inputFd_ = promptFd_ = ttyFd_;
  } else if (::isatty(STDIN_FILENO)) {
    inputFd_ = STDIN_FILENO;
    promptFd_ = STDERR_FILENO;
  }
}

TerminalPassword::~TerminalPassword() {
  if (ttyFd_ >= 0) ::close(ttyFd_);
}

bool TerminalPassword::available() const {
  return passwordFd_ >= 0 || inputFd_ >= 0;
}

TerminalPassword::Result TerminalPassword::read(const std::string& prompt, SecretString& secret) {
  secret.clear();
  if (passwordFd_ >= 0) {
    if (!fdRead_) {
      Result result = readLine(passwordFd_, fdLine_);
      if (result != Result::Read) return result;
      fdRead_ = true;
    }
    secret.append(fdLine_.view());
    return Result::Read;
  }
  if (inputFd_ < 0) return Result::NoTerminal;
  return readTerminal(prompt, secret);
}

TerminalPassword::Result TerminalPassword::readTerminal(const std::string& prompt,
                                                        SecretString& secret) {
  EchoOff echoOff(inputFd_);
  writeAll(promptFd_, prompt);
  Result result = readLine(inputFd_, secret);
  if (result == Result::Interrupted) writeAll(promptFd_, "\n");
  return result;
}

// One byte at a time, so that nothing after the newline is taken from the descriptor. A line
// written on Windows ends in "\r\n": that one '\r' ends the line too and is no part of the
// password; any other '\r' is.
TerminalPassword::Result TerminalPassword::readLine(int fd, SecretString& secret) {
  secret.clear();
  secret.reserve(kMaxPasswordBytes);
  bool carriageReturn = false;  // a '\r' read and not yet kept
  auto keep = [&](char c) {
    if (secret.size() >= kMaxPasswordBytes) return false;
    secret.push_back(c);
    return true;
  };
  while (true) {
    if (StopSignal::requested()) {
      secret.clear();
      return Result::Interrupted;
    }
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      secret.clear();
      return Result::ReadFailed;
    }
    if (n == 1 && c == '\n') return Result::Read;
    if (carriageReturn && !keep('\r')) break;
    carriageReturn = n == 1 && c == '\r';
    if (n == 0) return Result::Read;
    if (!carriageReturn && !keep(c)) break;
  }
  secret.clear();
  return Result::TooLong;
}

}  // namespace qelvarin::cli
