/*
 * Turns the collected runs into three Markdown tables on standard output: times, the parts of the
 * floors, and peak memory. Places in the tool list carry meaning: the first is the tool under
 * test, the last supplies the tar times for floorOf(), and those between are the peers. Each
 * folder's byTool must follow the same order and cannot be empty. A negative median means that no
 * run succeeded, and the tables show "-" or "failed" for it.
 */
#include "BenchTables.h"

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

const char* directionName(Direction d) {
  return d == kLock ? "lock" : "unlock";
}

// The pattern must take exactly one double; text beyond 63 characters is cut.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string seconds(double s) {
  return s < 0 ? "-" : format("%.2f", s);
}

std::string seconds(const Runs& runs) {
  const double median = runs.median();
  if (median < 0) return "failed";
  return seconds(median) + (runs.differed ? " (tree differs)" : "");
}

// a / b with two decimals, in bold with the target beside it when it goes over.
std::string ratio(double a, double b, double target = 0) {
  if (a < 0 || b <= 0) return "-";
  const std::string text = format("%.2f", a / b);
  // The unrounded quotient is compared, so 1.204 against a target of 1.2 prints 1.20 in bold over
  // 1.20.
  if (target > 0 && a / b > target) return "**" + text + "** over " + format("%.2f", target);
  return text;
}

std::string peak(long mib, long target) {
  const std::string text = std::to_string(mib);
  // Reaching the target already counts, unlike in ratio(); a target of 0 means there is none.
  if (target > 0 && mib >= target) return "**" + text + "** over " + std::to_string(target);
  return text;
}

// The row's first two cells: the folder's label on its lock row only.
void printRowStart(const FolderResult& folder, Direction d) {
  // Leaves the second cell open, so whatever follows starts with its own bar. The lock row has to
  // come first, as it alone bears the label.
  std::printf("| %s | %s", d == kLock ? folder.label.c_str() : "", directionName(d));
}

void printHeader(const std::vector<std::string>& captions) {
  std::string rule = "|";
  for (const auto& caption : captions) {
    std::printf("| %s ", caption.c_str());
    // Markdown needs as many rule cells as captions: two captions give |---|---|.
    rule += "---|";
  }
  std::printf("|\n%s\n", rule.c_str());
}

void printTimes(const std::vector<FolderResult>& results, const std::vector<Tool>& all) {
  std::vector<std::string> captions = {"folder", "direction", "ours (s)", "floor (s)",
                                       "ours / floor"};
  for (std::size_t t = 1; t < all.size(); ++t) captions.push_back(all[t].caption);
  for (const char* c : {"best peer", "ours / best", "ours peak RSS (MiB)"}) captions.push_back(c);
  printHeader(captions);
  for (const auto& folder : results) {
    for (Direction d : {kLock, kUnlock}) {
      const Runs& ours = folder.byTool[0][d];
      const Floor floor = floorOf(folder, d);
      printRowStart(folder, d);
      std::printf(" | %s | %s | %s", seconds(ours).c_str(), seconds(floor.seconds).c_str(),
                  ratio(ours.median(), floor.seconds, folder.targets.oursPerFloor).c_str());
      for (std::size_t t = 1; t < all.size(); ++t)
        std::printf(" | %s", seconds(folder.byTool[t][d]).c_str());
      double best = -1;
      std::string bestName;
      // The last tool is no peer, as it stands for tar alone: with four tools, only numbers 1 and
      // 2 compete. A peer without a successful run has a negative median and is passed over.
      for (std::size_t t = 1; t + 1 < all.size(); ++t) {
        const double m = folder.byTool[t][d].median();
        if (m >= 0 && (best < 0 || m < best)) {
          best = m;
          bestName = all[t].caption;
        }
      }
      std::printf(" | %s", best < 0 ? "failed" : (seconds(best) + " (" + bestName + ")").c_str());
      // Only locking has a peak target.
      const long target = d == kLock ? folder.targets.lockPeakMiB : 0;
      std::printf(" | %s | %s |\n", ratio(ours.median(), best).c_str(),
                  peak(ours.peakMiB(), target).c_str());
    }
  }
}

void printFloors(const std::vector<FolderResult>& results) {
  std::printf(
      "\nThe floors' parts, medians in seconds: key derivation = `qelvarin check` of a container "
      "holding one small file; digest pass = `check` of the folder's container less the key "
      "derivation; floor = key derivation + the larger of the digest pass and tar alone in the "
      "same direction (each followed by sync)\n\n");
  printHeader({"folder", "key derivation", "check", "digest pass", "tar lock", "tar unlock",
               "floor lock", "floor unlock"});
  for (const auto& folder : results) {
    // The direction changes only tar and the total, so the other parts are taken from the lock
    // side.
    const Floor lock = floorOf(folder, kLock), unlock = floorOf(folder, kUnlock);
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", folder.label.c_str(),
                seconds(lock.keyDerivation).c_str(), seconds(lock.check).c_str(),
                seconds(lock.digest).c_str(), seconds(lock.tar).c_str(),
                seconds(unlock.tar).c_str(), seconds(lock.seconds).c_str(),
                seconds(unlock.seconds).c_str());
  }
}

void printPeaks(const std::vector<FolderResult>& results, const std::vector<Tool>& all) {
  std::printf("\nPeak RSS (MiB), the largest of the repetitions:\n\n");
  std::vector<std::string> captions = {"folder", "direction"};
  for (const auto& tool : all) captions.push_back(tool.caption);
  printHeader(captions);
  for (const auto& folder : results) {
    for (Direction d : {kLock, kUnlock}) {
      printRowStart(folder, d);
      for (const auto& runs : folder.byTool) {
        // peakMiB() counts failed runs as well, so the median decides whether there is a figure to
        // show.
        std::printf(" | %s",
                    runs[d].median() < 0 ? "-" : std::to_string(runs[d].peakMiB()).c_str());
      }
      std::printf(" |\n");
    }
  }
}

}  // namespace

double Runs::median() const {
  std::vector<double> times;
  for (const auto& run : runs)
    if (run.ok) times.push_back(run.seconds);
  // Qualified because the member's own name hides the free function here.
  return bench::median(times);
}

long Runs::peakMiB() const {
  long peak = 0;
  for (const auto& run : runs) peak = std::max(peak, run.peakKiB);
  // Rounds up: 2049 KiB gives 3 MiB.
  return (peak + 1023) / 1024;
}

Floor floorOf(const FolderResult& folder, Direction direction) {
  Floor floor;
  floor.keyDerivation = median(folder.check.keyDerivation);
  floor.check = median(folder.check.check);
  floor.tar = folder.byTool.back()[direction].median();
  if (floor.keyDerivation < 0 || floor.check < 0) return floor;
  // The two medians come from separate runs, so noise can put their difference below zero, which
  // would print as missing.
  floor.digest = std::max(0.0, floor.check - floor.keyDerivation);
  // Key derivation 0.5, check 2.0 and tar 3.0 give a digest pass of 1.5 and a floor of 0.5 + 3.0 =
  // 3.5; without a tar time the total keeps its default.
  if (floor.tar >= 0) floor.seconds = floor.keyDerivation + std::max(floor.digest, floor.tar);
  return floor;
}

void printTables(const std::vector<FolderResult>& results, const std::vector<Tool>& all) {
  printTimes(results, all);
  printFloors(results);
  printPeaks(results, all);
}

}  // namespace bench
