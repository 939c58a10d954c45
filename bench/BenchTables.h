// What the pipelines benchmark measured on each folder, and the Markdown tables it prints: every
// tool's median times beside the floor of our lock and unlock, the floor's parts, and every tool's
// peak RSS.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "BenchRun.h"
#include "BenchTools.h"
#include "CheckBench.h"

namespace bench {

enum Direction { kLock, kUnlock };

// Every repetition of one tool in one direction on one folder.
struct Runs {
  std::vector<Run> runs;
  bool differed = false;  // an unlock gave back a tree other than the one locked

  // Median time of the successful runs; negative when none succeeded.
  double median() const;
  // The largest peak RSS of the repetitions, in MiB.
  long peakMiB() const;
};

// What a folder's runs should stay within; 0 for none.
struct Targets {
  double oursPerFloor = 0;  // our time over the floor, lock and unlock alike
  long lockPeakMiB = 0;     // our lock's peak RSS
};

struct FolderResult {
  std::string label;
  Targets targets;
  CheckTimes check;
  std::vector<std::array<Runs, 2>> byTool;  // [tool][direction], in the order of tools()
};

// What our lock or unlock of a folder cannot avoid: one key derivation, then the larger of the
// digest pass over the container (a check less its key derivation) and plain tar's own time in
// the same direction. Seconds, medians; negative when a part was not measured.
struct Floor {
  double keyDerivation = -1, check = -1, digest = -1, tar = -1, seconds = -1;
};
Floor floorOf(const FolderResult& folder, Direction direction);

// Tool 0 is ours, the last plain tar, the ones between the encrypting peers.
void printTables(const std::vector<FolderResult>& results, const std::vector<Tool>& all);

}  // namespace bench
