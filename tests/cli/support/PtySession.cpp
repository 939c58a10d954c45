/*
 * Drives a child through the master side of a pseudo-terminal. What readSome gets is appended to
 * one growing buffer, and waitFor moves an offset through it, so that successive waits match
 * successive output. Output is read only during waitFor and finish. finish reaps the child and
 * clears the pid, which leaves the destructor just the descriptor to close.
 */
#include "support/PtySession.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qelvarin::test {

PtySession::PtySession(const std::string& executable, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 200;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // putenv keeps the pointer itself, which is fine here because the strings live until execv
    // replaces the process.
    for (const auto& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(executable.c_str(), args.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
}

PtySession::~PtySession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

unsigned PtySession::localFlags() const {
  termios modes{};
  tcgetattr(master_, &modes);
  return static_cast<unsigned>(modes.c_lflag);
}

bool PtySession::readSome(int timeoutMs) {
  pollfd item{master_, POLLIN, 0};
  if (poll(&item, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO once the child closed the terminal
  screen_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::waitFor(const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // The buffer is searched before any read, since an earlier read may have brought the text
    // already. With "ok ok" on the screen, the first wait for "ok" leaves consumed_ at 2 and the
    // second at 5.
    auto found = screen_.find(text, consumed_);
    if (found != std::string::npos) {
      consumed_ = found + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The time left must be positive here, as poll takes a negative timeout to mean no limit.
    if (left <= 0 || !readSome(static_cast<int>(left))) return false;
  }
}

void PtySession::type(const std::string& text) {
  (void)!write(master_, text.data(), text.size());
}

int PtySession::finish(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline && readSome(200)) {
  }
  int status = 0;
  // The output may have ended before the exit; give the process the rest of the time.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    // Keeps draining, because the loop above also ends after 200 ms of silence and a child that
    // then writes more could block on a full terminal.
    readSome(50);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qelvarin::test
