/*
 * Runs pipelines in a forked runner and takes its time and memory use once it has ended. measure()
 * forks the runner, which hands each pipeline to runPipeline(); that forks a child per command,
 * joins them by pipes and waits for them. Success travels back as exit statuses, from command to
 * runner and from runner to measure().
 */
#include "BenchRun.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace bench {

namespace {

[[noreturn]] void execute(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Returns only on failure; _exit then leaves without flushing stdio buffers copied from the
  // parent.
  execvp(argv[0], argv.data());
  _exit(127);
}

bool exitedWell(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs in the runner: starts every command of the pipeline, then waits for all of them.
bool runPipeline(const Pipeline& pipeline, const std::string& password, int errors) {
  std::vector<pid_t> children;
  int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool started = input >= 0;
  for (std::size_t i = 0; started && i < pipeline.size(); ++i) {
    int output[2] = {-1, -1};
    if (i + 1 < pipeline.size()) {
      started = pipe2(output, O_CLOEXEC) == 0;
    } else {
      output[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
      started = output[1] >= 0;
    }
    int secret[2] = {-1, -1};
    if (started && pipeline[i].passwordOnFd3) {
      // A password line is far below the pipe's capacity, so it is written before the fork.
      std::string line = password + "\n";
      started = pipe2(secret, O_CLOEXEC) == 0 &&
                write(secret[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
      if (secret[1] >= 0) close(secret[1]);
    }
    if (!started) break;
    pid_t child = fork();
    if (child == 0) {
      // Descriptor 3 is replaced last, as input, output or errors may itself have that number.
      dup2(input, 0);
      dup2(output[1], 1);
      if (errors >= 0) dup2(errors, 2);
      // dup2 onto the same number does nothing and would leave close-on-exec set.
      if (secret[0] == 3) {
        fcntl(3, F_SETFD, 0);
      } else if (secret[0] >= 0) {
        dup2(secret[0], 3);  // the copy is not closed on exec
      }
      execute(pipeline[i].argv);
    }
    started = child > 0;
    if (started) children.push_back(child);
    // A write end left open here would keep the next command from seeing end of file.
    close(input);
    close(output[1]);
    if (secret[0] >= 0) close(secret[0]);
    input = output[0];
  }
  // After a failed start this can be the read end of the last started command's pipe; closing it
  // makes that command fail on writing instead of blocking.
  if (input >= 0) close(input);
  bool ok = started;
  for (pid_t child : children) {
    int status = 0;
    // waitpid comes first in the condition, so the remaining children are reaped even after one
    // has failed.
    ok = waitpid(child, &status, 0) == child && exitedWell(status) && ok;
  }
  return ok;
}

}  // namespace

Run measure(const std::vector<Pipeline>& pipelines, const std::string& directory,
            const std::string& password, const std::string& log) {
  auto start = std::chrono::steady_clock::now();
  pid_t runner = fork();
  if (runner == 0) {
    setsid();
    // Opened before chdir, so a relative log path is taken from the caller's directory.
    int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (chdir(directory.c_str()) != 0) _exit(1);
    for (const auto& pipeline : pipelines) {
      if (!runPipeline(pipeline, password, errors)) _exit(1);
    }
    _exit(runPipeline({Command{{"sync"}}}, password, errors) ? 0 : 1);
  }
  Run run;
  if (runner < 0) return run;
  int status = 0;
  struct rusage usage {};
  wait4(runner, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = exitedWell(status);
  return run;
}

bool runCommand(const std::vector<std::string>& argv) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execute(argv);
  }
  int status = 0;
  // After a failed fork waitpid is skipped; given -1 it would wait for any child.
  return child > 0 && waitpid(child, &status, 0) == child && exitedWell(status);
}

double median(std::vector<double> times) {
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  // An even count takes the mean of the middle two: 1, 2, 3, 10 gives 2.5.
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

}  // namespace bench
