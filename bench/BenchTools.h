// The tools the pipelines benchmark times, each as the commands that lock a folder into its
// container and unlock it again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "BenchRun.h"

namespace bench {

// How one tool locks the folder `name` (relative to the work directory, where its commands run)
// into its container, and unlocks it again.
struct Tool {
  std::string caption;
  std::string suffix;  // the container is name + suffix
  std::function<std::vector<Pipeline>(const std::string&name)> lock, unlock;
};

// Ours first (work/program/qelvarin), plain tar without encryption last, the encrypting peers
// (7-Zip, tar piped through gpg) between. With QELVARIN_BENCH_COMPARE set, the other build
// (work/program/qelvarin-other) takes the peers' place.
std::vector<Tool> tools(const std::string& work, const std::string& password);

}  // namespace bench
