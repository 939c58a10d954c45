#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace qelvarin::test {

// Runs body in a child process and waits at most `limit` for it: a call that hangs (a FIFO opened
// for reading, a device read without end) fails the test instead of hanging it. The child's own
// checks count through its exit status: body returns true when everything it saw was right.
inline ::testing::AssertionResult finishesWithin(std::chrono::seconds limit,
                                                 const std::function<bool()>& body) {
  pid_t child = ::fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return ::testing::AssertionFailure() << "still running after " << limit.count() << " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the checks in the child failed (status " << status << ")";
}

}  // namespace qelvarin::test
