/*
 * Runs a program to its end with standard input from /dev/null and its two output streams sent to
 * files in a scratch directory. With files instead of pipes, the child cannot block on output that
 * nobody reads while the parent sits in waitpid. A password, if asked for, goes through a pipe
 * after the spawn; then the parent waits, reads both files back and removes the directory.
 */
#include "support/CliRun.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qelvarin::test {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

CliResult runCli(const std::string& executable, const std::vector<std::string>& arguments,
                 const CliOptions& options) {
  std::vector<std::string> argv = {executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (options.withPasswordFd) {
    argv.push_back("--password-fd");
    argv.push_back("3");
  }
  // These pointers reach into argv's strings, so argv must be complete by now: a later push_back
  // could move them.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  // The given settings replace inherited ones of the same name.
  std::vector<std::string> environment = options.environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string setting = *e;
    // The name keeps its '=' so that only whole names match: "HOME=/root" gives "HOME=", which
    // "HOME=/tmp" starts with and "HOMEDIR=/x" does not.
    std::string name = setting.substr(0, setting.find('=') + 1);
    bool replaced = false;
    for (const auto& given : options.environment) replaced = replaced || given.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(setting);
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  char pattern[] = "/tmp/qelvarin-cli-run-XXXXXX";
  std::string scratch = mkdtemp(pattern);
  const std::string outFile = scratch + "/out", errFile = scratch + "/err";

  int password[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (options.withPasswordFd) {
    if (pipe(password) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&actions, password[0], 3);
    // If the child kept this write end, its reads from descriptor 3 would not reach end of file
    // even after the parent closes its own.
    posix_spawn_file_actions_addclose(&actions, password[1]);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  CliResult result;
  pid_t pid = 0;
  int spawned =
      posix_spawn(&pid, executable.c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (options.withPasswordFd) {
    close(password[0]);
    if (spawned == 0) {
      // A command that refuses before it reads the password has closed the pipe: the write then
      // fails with EPIPE, and the SIGPIPE it raises is taken here instead of ending the test.
      sigset_t pipeSignal, previous;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
      (void)!write(password[1], options.passwordLine.data(), options.passwordLine.size());
      const timespec now{};
      // The zero timeout makes this a poll that takes a pending SIGPIPE and ends when none is
      // left. Restoring the mask first would deliver the signal.
      while (sigtimedwait(&pipeSignal, nullptr, &now) > 0) {
      }
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    // Must precede waitpid, or a child reading to the end of the pipe and the parent would wait
    // for each other.
    close(password[1]);
  }
  if (spawned == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by SIGKILL (9) gives 137; a failed spawn skips this and leaves -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = slurp(outFile);
  result.err = slurp(errFile);
  std::filesystem::remove_all(scratch);
  return result;
}

}  // namespace qelvarin::test
