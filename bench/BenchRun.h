// Runs the commands of one timed operation in a child process of its own and measures it: wall
// time from the fork to the exit, and the peak resident set of the process tree.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Command {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a '/'
  bool passwordOnFd3 = false;     // the password and a newline, readable on descriptor 3
};

// Commands whose standard output feeds the next one's standard input; it succeeds when every one
// of them exits with 0. The first reads /dev/null, the last writes to /dev/null.
using Pipeline = std::vector<Command>;

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Forks a runner that leaves the terminal (setsid: no progress lines, no prompts), enters
// directory, runs the pipelines in order until one fails, then `sync`; the time and the outcome
// cover all of it. peakKiB is the runner's ru_maxrss from wait4, which the kernel keeps as the
// largest of the runner and every descendant it waited for: the biggest single process, not the
// sum of a pipeline's processes running at once. Standard error of every command is appended to
// log.
Run measure(const std::vector<Pipeline>& pipelines, const std::string& directory,
            const std::string& password, const std::string& log);

// Runs one command untimed, its output thrown away; true when it exits with 0.
bool runCommand(const std::vector<std::string>& argv);

// The median of times; negative when there are none.
double median(std::vector<double> times);

}  // namespace bench
