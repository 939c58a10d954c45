// Times `qelvarin check` on a folder's container beside `7z t` on a 7z archive of the same folder,
// and beside the floor it cannot beat (one key derivation plus one MD5 pass over the container);
// for folder A also `qelvarin passwd` beside a lock. Each repetition also times `check` on the
// container of a folder of one small file: the key derivation as the command line pays it, which
// the lock's and unlock's floors start from.
#pragma once

#include <string>
#include <vector>

#include "BenchRun.h"

namespace bench {

struct CheckTimes {
  std::string label;
  // Seconds, one per repetition; keyDerivation is the check of the one-file container.
  std::vector<double> lock, check, floor, sevenTest, passwd, keyDerivation;
  bool failed = false;
};

// The folder `name` stands in work (and stands there again afterwards); ours is the command line
// to time, password the benchmark's.
CheckTimes benchCheck(const std::string& work, const std::string& name, const std::string& ours,
                      const std::string& password, bool withPasswd, int reps);

// The Markdown table of every folder's medians.
void printCheckTable(const std::vector<CheckTimes>& results);

}  // namespace bench
