// Locks and unlocks three generated folders with our command line (qelvarin lock|unlock FOLDER
// --password-fd 3, as a user or a script runs it) and with the tools a user might take instead:
// 7-Zip in store mode with encrypted headers, tar piped through gpg's symmetric encryption, and
// plain tar without any encryption as the floor. Every timed operation does the same work as
// ours: a lock leaves only the container (the peers' folder is removed after packing), an unlock
// leaves only the folder (the peers' container is removed after unpacking), and each ends with
// `sync`, counted in its time. The tools take turns in a rotated order from one repetition to the
// next; the table gives medians. Run bench/setup.sh first.
//
// Usage: pipelines_bench [work directory] [scale] [--reps N]
//   scale 1 gives the full sizes (1 GiB, 20,000 files, 300 MiB); a smaller one a quick look.
//   QELVARIN_BENCH_ONLY=text-20000 (for example) runs one folder alone;
//   QELVARIN_BENCH_CLI=/path/to/qelvarin times that build's command line instead of this one's;
//   QELVARIN_BENCH_COMPARE=/path/to/qelvarin times it beside ours, in turns, in the peers' place.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchFolders.h"
#include "BenchRun.h"
#include "CheckBench.h"

namespace {

namespace stdfs = std::filesystem;
using bench::Command;
using bench::Pipeline;
using bench::Run;

constexpr const char* kPassword = "bench 密码 2024";

// How one tool locks the folder `name` (relative to the work directory, where its commands run)
// into its container, and unlocks it again.
struct Tool {
  std::string caption;
  std::string suffix;  // the container is name + suffix
  std::function<std::vector<Pipeline>(const std::string&name)> lock, unlock;
};

std::vector<Tool> tools(const std::string& work) {
  const std::string ours = work + "/program/qelvarin";
  // 7z takes a password only on its command line (-p), where other users could read it: accepted
  // here, where the password is a fixed one made up for the benchmark.
  const std::string sevenPassword = std::string("-p") + kPassword;
  const std::vector<std::string> gpg = {
      "gpg",      "--batch",           "--yes",           "--pinentry-mode",
      "loopback", "--no-symkey-cache", "--passphrase-fd", "3"};
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
  };
  auto remove = [](const std::string& path) { return Pipeline{{{"rm", "-rf", "--", path}}}; };
  std::vector<Tool> all = {
      {"ours", ".lcw",
       [=](const std::string& name) {
         return std::vector<Pipeline>{
             {{{ours, "lock", work + "/" + name, "--quiet", "--password-fd", "3"}, true}}};
       },
       [=](const std::string& name) {
         return std::vector<Pipeline>{
             {{{ours, "unlock", work + "/" + name + ".lcw", "--quiet", "--password-fd", "3"},
               true}}};
       }},
      {"7z -mx0", ".7z",
       [=](const std::string& name) {
         return std::vector<Pipeline>{{{{"7z", "a", "-t7z", "-mhe=on", "-mx=0", sevenPassword,
                                         "-bd", "-y", name + ".7z", name}}},
                                      remove(name)};
       },
       [=](const std::string& name) {
         return std::vector<Pipeline>{{{{"7z", "x", sevenPassword, "-bd", "-y", name + ".7z"}}},
                                      remove(name + ".7z")};
       }},
      {"tar + gpg", ".tar.gpg",
       [=](const std::string& name) {
         return std::vector<Pipeline>{
             {{{"tar", "-cf", "-", name}},
              {with(gpg, {"--symmetric", "--compress-algo", "none", "-o", name + ".tar.gpg"}),
               true}},
             remove(name)};
       },
       [=](const std::string& name) {
         return std::vector<Pipeline>{
             {{with(gpg, {"--decrypt", name + ".tar.gpg"}), true}, {{"tar", "-xf", "-"}}},
             remove(name + ".tar.gpg")};
       }},
      {"tar alone", ".tar",
       [=](const std::string& name) {
         return std::vector<Pipeline>{{{{"tar", "-cf", name + ".tar", name}}}, remove(name)};
       },
       [=](const std::string& name) {
         return std::vector<Pipeline>{{{{"tar", "-xf", name + ".tar"}}}, remove(name + ".tar")};
       }},
  };
  // Two builds of ours side by side, with plain tar as the floor: the other build takes the peers'
  // place, and the table's "ours / best" is ours beside it.
  if (const char* other = std::getenv("QELVARIN_BENCH_COMPARE"); other != nullptr && *other) {
    const std::string theirs = work + "/program/qelvarin-other";
    Tool before = all.front();
    before.caption = "other build";
    before.lock = [=](const std::string& name) {
      return std::vector<Pipeline>{
          {{{theirs, "lock", work + "/" + name, "--quiet", "--password-fd", "3"}, true}}};
    };
    before.unlock = [=](const std::string& name) {
      return std::vector<Pipeline>{
          {{{theirs, "unlock", work + "/" + name + ".lcw", "--quiet", "--password-fd", "3"},
            true}}};
    };
    all = {all.front(), before, all.back()};
  }
  return all;
}

enum Direction { kLock, kUnlock };

// Every repetition of one tool in one direction on one folder.
struct Runs {
  std::vector<Run> runs;
  bool differed = false;  // an unlock gave back a tree other than the one locked

  // Median time of the successful runs; negative when none succeeded.
  double median() const {
    std::vector<double> times;
    for (const auto& run : runs)
      if (run.ok) times.push_back(run.seconds);
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    std::size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }
  long peakMiB() const {
    long peak = 0;
    for (const auto& run : runs) peak = std::max(peak, run.peakKiB);
    return (peak + 1023) / 1024;
  }
};

struct FolderKind {
  std::string name;
  std::string label;
  std::function<void(const std::string&, double)> make;
};

struct FolderResult {
  bench::CheckTimes check;
  std::string label;
  std::vector<std::array<Runs, 2>> byTool;  // [tool][direction]
};

void showLog(const std::string& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  if (s.size() > 2000) s = "..." + s.substr(s.size() - 2000);
  std::fprintf(stderr, "%s\n", s.c_str());
}

void regenerate(const std::string& work, const FolderKind& kind, double scale) {
  stdfs::remove_all(work + "/" + kind.name);
  kind.make(work + "/" + kind.name, scale);
  bench::runCommand({"sync"});
}

FolderResult benchFolder(const std::string& work, const FolderKind& kind, double scale, int reps) {
  const std::vector<Tool> all = tools(work);
  const std::string folder = work + "/" + kind.name;
  const std::string log = work + "/commands.log";
  regenerate(work, kind, scale);
  const bench::FolderSummary original = bench::summarize(folder);
  FolderResult result;
  char size[64];
  std::snprintf(size, sizeof size, " (%.1f MiB, %llu files)",
                static_cast<double>(original.bytes) / 1048576.0,
                static_cast<unsigned long long>(original.files));
  result.label = kind.label + size;
  result.byTool.resize(all.size());

  for (int rep = 0; rep < reps; ++rep) {
    for (std::size_t turn = 0; turn < all.size(); ++turn) {
      const std::size_t t = (rep + turn) % all.size();
      const Tool& tool = all[t];
      const std::string container = folder + tool.suffix;
      std::array<Run, 2> runs;
      bool same = false;
      for (Direction d : {kLock, kUnlock}) {
        bench::runCommand({"sync"});  // nothing left over from the previous run is paid here
        stdfs::remove(log);
        auto pipelines = d == kLock ? tool.lock(kind.name) : tool.unlock(kind.name);
        Run run = bench::measure(pipelines, work, kPassword, log);
        if (d == kLock) {
          run.ok = run.ok && !stdfs::exists(folder) && stdfs::exists(container);
        } else {
          run.ok = run.ok && stdfs::exists(folder) && !stdfs::exists(container);
          same = bench::summarize(folder) == original;
        }
        runs[d] = run;
        std::fprintf(stderr, "%s, repetition %d: %s %s %.2f s, %ld MiB%s\n", kind.name.c_str(),
                     rep + 1, tool.caption.c_str(), d == kLock ? "lock" : "unlock", run.seconds,
                     run.peakKiB / 1024, run.ok ? "" : " FAILED");
        if (!run.ok) {
          showLog(log);
          break;
        }
      }
      result.byTool[t][kLock].runs.push_back(runs[kLock]);
      result.byTool[t][kUnlock].runs.push_back(runs[kUnlock]);
      if (runs[kUnlock].ok && !same) {
        result.byTool[t][kUnlock].differed = true;
        std::fprintf(stderr, "%s: %s gave back a different tree\n", kind.name.c_str(),
                     tool.caption.c_str());
      }
      // Every tool starts from the same folder, whatever the one before it did.
      if (!runs[kUnlock].ok || !same) {
        stdfs::remove_all(container);
        regenerate(work, kind, scale);
      }
    }
  }
  // check and 7z t on the same folder; passwd on folder A (not when two builds are compared).
  result.check.label = kind.label;
  const char* compare = std::getenv("QELVARIN_BENCH_COMPARE");
  if (compare == nullptr || *compare == '\0') {
    if (!stdfs::exists(folder)) regenerate(work, kind, scale);
    stdfs::remove_all(folder + ".lcw");
    result.check = bench::benchCheck(work, kind.name, work + "/program/qelvarin", kPassword,
                                     kind.name == "incompressible", reps);
    result.check.label = kind.label;
  }
  stdfs::remove_all(folder);
  return result;
}

std::string seconds(const Runs& runs) {
  double median = runs.median();
  if (median < 0) return "failed";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%s", median, runs.differed ? " (tree differs)" : "");
  return text;
}

std::string ratio(double a, double b) {
  if (a < 0 || b <= 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

// Tool 0 is ours, the last is plain tar; the encrypting ones between are the peers.
void printTables(const std::vector<FolderResult>& results, const std::vector<Tool>& all) {
  std::printf("\n| folder | direction | ours (s)");
  for (std::size_t t = 1; t < all.size(); ++t) std::printf(" | %s", all[t].caption.c_str());
  std::printf(" | best peer | ours / best | ours / tar | ours peak RSS (MiB) |\n|---|---|---");
  for (std::size_t t = 1; t < all.size(); ++t) std::printf("|---");
  std::printf("|---|---|---|---|\n");
  for (const auto& folder : results) {
    for (Direction d : {kLock, kUnlock}) {
      const auto& ours = folder.byTool[0][d];
      std::printf("| %s | %s", d == kLock ? folder.label.c_str() : "",
                  d == kLock ? "lock" : "unlock");
      for (std::size_t t = 0; t < all.size(); ++t)
        std::printf(" | %s", seconds(folder.byTool[t][d]).c_str());
      double best = -1;
      std::string bestName;
      for (std::size_t t = 1; t + 1 < all.size(); ++t) {
        double m = folder.byTool[t][d].median();
        if (m >= 0 && (best < 0 || m < best)) {
          best = m;
          bestName = all[t].caption;
        }
      }
      if (best < 0) {
        std::printf(" | failed");
      } else {
        std::printf(" | %.2f (%s)", best, bestName.c_str());
      }
      std::printf(" | %s | %s | %ld |\n", ratio(ours.median(), best).c_str(),
                  ratio(ours.median(), folder.byTool.back()[d].median()).c_str(), ours.peakMiB());
    }
  }
  std::printf("\nPeak RSS (MiB), the largest of the repetitions:\n\n| folder | direction");
  for (const auto& tool : all) std::printf(" | %s", tool.caption.c_str());
  std::printf(" |\n|---|---");
  for (std::size_t t = 0; t < all.size(); ++t) std::printf("|---");
  std::printf("|\n");
  for (const auto& folder : results) {
    for (Direction d : {kLock, kUnlock}) {
      std::printf("| %s | %s", d == kLock ? folder.label.c_str() : "",
                  d == kLock ? "lock" : "unlock");
      for (const auto& runs : folder.byTool) {
        if (runs[d].median() < 0) {
          std::printf(" | -");
        } else {
          std::printf(" | %ld", runs[d].peakMiB());
        }
      }
      std::printf(" |\n");
    }
  }
}

bool installed(const std::string& program) {
  return bench::runCommand({"sh", "-c", "command -v \"$0\"", program});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  int reps = 3;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else {
      positional.push_back(argument);
    }
  }
  std::string work = positional.size() > 0 ? positional[0] : std::string("/var/tmp/qelvarin-bench");
  double scale = positional.size() > 1 ? std::atof(positional[1].c_str()) : 1.0;
  for (const char* program : {"7z", "gpg", "gpgconf", "tar", "sync"}) {
    if (!installed(program)) {
      std::fprintf(stderr, "%s is missing: run bench/setup.sh first\n", program);
      return 1;
    }
  }
  work = stdfs::absolute(work).lexically_normal().string();
  stdfs::remove_all(work);
  stdfs::create_directories(work + "/program");
  // QELVARIN_BENCH_CLI names another build's command line, to compare two builds in one table
  // format (the peers' times show how quiet the machine was in each run).
  const char* cli = std::getenv("QELVARIN_BENCH_CLI");
  stdfs::copy_file(cli != nullptr && *cli != '\0' ? cli : QELVARIN_CLI, work + "/program/qelvarin");
  if (const char* other = std::getenv("QELVARIN_BENCH_COMPARE"); other != nullptr && *other) {
    stdfs::copy_file(other, work + "/program/qelvarin-other");
  }
  // The association and list files and gpg's home go under the work directory, never into a real
  // home.
  stdfs::create_directories(work + "/gnupg");
  chmod((work + "/gnupg").c_str(), 0700);
  setenv("HOME", work.c_str(), 1);
  setenv("XDG_DATA_HOME", (work + "/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
  setenv("GNUPGHOME", (work + "/gnupg").c_str(), 1);

  const std::vector<FolderKind> kinds = {
      {"incompressible", "A: incompressible", bench::makeIncompressible},
      {"text-20000", "B: small text files", bench::makeManyTextFiles},
      {"mixed-300MiB", "C: mixed", bench::makeMixed},
  };
  // gpg starts its agent on first use: started here, untimed, so no run pays for it.
  bench::measure({{{{"gpg", "--batch", "--yes", "--no-symkey-cache", "--pinentry-mode", "loopback",
                     "--passphrase-fd", "3", "--symmetric", "-o", "/dev/null"},
                    true}}},
                 work, kPassword, "/dev/null");
  const char* only = std::getenv("QELVARIN_BENCH_ONLY");
  std::vector<FolderResult> results;
  for (const auto& kind : kinds) {
    if (only != nullptr && *only != '\0' && kind.name != only) continue;
    results.push_back(benchFolder(work, kind, scale, reps));
  }
  std::printf(
      "Lock and unlock, each followed by sync; scale %.3g, medians of %d, key derivation"
      " included\n",
      scale, reps);
  printTables(results, tools(work));
  std::vector<bench::CheckTimes> checks;
  for (const auto& result : results) checks.push_back(result.check);
  bench::printCheckTable(checks);
  bench::runCommand({"gpgconf", "--kill", "gpg-agent"});
  stdfs::remove_all(work);
  return 0;
}
