// Locks and unlocks generated folders with our command line (qelvarin lock|unlock FOLDER
// --password-fd 3, as a user or a script runs it) and with the tools a user might take instead:
// 7-Zip in store mode with encrypted headers, tar piped through gpg's symmetric encryption, and
// plain tar without any encryption. Every timed operation does the same work as ours: a lock
// leaves only the container (the peers' folder is removed after packing), an unlock leaves only
// the folder (the peers' container is removed after unpacking), and each ends with `sync`,
// counted in its time. The tools take turns in a rotated order from one repetition to the next;
// the tables give medians. Run bench/setup.sh first.
//
// Beside each of our times stands its floor, measured in the same run: what the design cannot
// avoid, one key derivation (`qelvarin check` of a container holding one small file) plus the
// larger of the digest pass over the container (`check` of the folder's container, less its key
// derivation) and plain tar's own time in the same direction. ours / floor should stay within
// 1.05 on A, B and C and within 1.10 on D; a ratio over its target is printed in bold.
//
// Usage: pipelines_bench [work directory] [scale] [--reps N] [--with-d]
//   scale 1 gives the full sizes; a smaller one a quick look (0.1, or 0.002).
//   Folders: incompressible (A: 1 GiB in 8 files), text-20000 (B: 20,000 files of 4 KiB) and
//   mixed-300MiB (C: 300 MiB in 500 files) by default; two more only when asked for:
//   big-16GiB (D: one file of 16 GiB, target 1.10): with --with-d, or QELVARIN_BENCH_ONLY.
//     Made once and kept between runs in QELVARIN_BENCH_KEEP (default
//     /var/tmp/qelvarin-bench-kept, as scale-<scale>/big-16GiB; on the work directory's
//     filesystem, so that it moves in and out by rename). A run at scale 1 needs about 35 GiB
//     free there and, with 3 repetitions, two hours or more on a 2-core machine.
//   files-1M (a million files of 100 bytes; our lock's peak RSS should stay under 256 MiB): only
//     with QELVARIN_BENCH_ONLY=files-1M. Made anew on every run; removing and syncing a million
//     files takes every tool a long while, so the run takes hours even with --reps 1.
//   Neither runs where CI is set. `0.001` makes D 16 MiB and the million 1,000 files, which is how
//   their code is tried quickly. For example:
//     pipelines_bench /var/tmp/qb 1 --with-d                               A, B, C and D
//     QELVARIN_BENCH_ONLY=big-16GiB pipelines_bench /var/tmp/qb 1           D alone
//     QELVARIN_BENCH_ONLY=files-1M pipelines_bench /var/tmp/qb 1 --reps 1   the million files
//     QELVARIN_BENCH_ONLY=big-16GiB,files-1M pipelines_bench /var/tmp/qb 0.001 --reps 1  a try
//   QELVARIN_BENCH_ONLY=text-20000 (for example; a comma-separated list works too) runs those
//   folders alone;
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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchFolders.h"
#include "BenchRun.h"
#include "BenchTables.h"
#include "BenchTools.h"
#include "CheckBench.h"
#include "KeptFolder.h"

namespace {

namespace stdfs = std::filesystem;
using bench::Direction;
using bench::FolderResult;
using bench::kLock;
using bench::kUnlock;
using bench::Run;
using bench::Tool;

constexpr const char* kPassword = "bench 密码 2024";

struct FolderKind {
  std::string name;
  std::string label;
  std::function<void(const std::string&, double)> make;
  bench::Targets targets;
  bool byDefault = true;  // run unless QELVARIN_BENCH_ONLY names others
  bool kept = false;      // made once and kept between runs (KeptFolder)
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

FolderResult benchFolder(const std::string& work, const FolderKind& kind, double scale, int reps,
                         bench::KeptFolder* kept) {
  const std::vector<Tool> all = bench::tools(work, kPassword);
  const std::string folder = work + "/" + kind.name;
  const std::string log = work + "/commands.log";
  if (kept != nullptr) {
    kept->bring(folder, kind.make);
  } else {
    regenerate(work, kind, scale);
  }
  const bench::FolderSummary original = bench::summarize(folder);
  FolderResult result;
  result.targets = kind.targets;
  char size[64];
  std::snprintf(size, sizeof size, " (%.1f MiB, %llu file%s)",
                static_cast<double>(original.bytes) / 1048576.0,
                static_cast<unsigned long long>(original.files), original.files == 1 ? "" : "s");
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
  // check (the floors need it) and 7z t on the same folder; passwd on folder A (not when two
  // builds are compared).
  const char* compare = std::getenv("QELVARIN_BENCH_COMPARE");
  const bool comparing = compare != nullptr && *compare != '\0';
  if (!stdfs::exists(folder)) regenerate(work, kind, scale);
  stdfs::remove_all(folder + ".lcw");
  result.check = bench::benchCheck(work, kind.name, work + "/program/qelvarin", kPassword,
                                   kind.name == "incompressible" && !comparing, reps);
  result.check.label = kind.label;
  if (kept == nullptr || !kept->putBack(folder)) stdfs::remove_all(folder);
  return result;
}

// The folders QELVARIN_BENCH_ONLY names (a comma-separated list), or when it is unset the ones
// run by default: A, B and C, and D with --with-d.
std::vector<FolderKind> choose(bool withD, const char* only) {
  const std::vector<FolderKind> kinds = {
      {"incompressible", "A: incompressible", bench::makeIncompressible, {1.05, 0}},
      {"text-20000", "B: small text files", bench::makeManyTextFiles, {1.05, 0}},
      {"mixed-300MiB", "C: mixed", bench::makeMixed, {1.05, 0}},
      {"big-16GiB", "D: one big file", bench::makeBigFile, {1.10, 0}, withD, true},
      {"files-1M", "a million small files", bench::makeMillionFiles, {0, 256}, false},
  };
  std::vector<FolderKind> chosen;
  const std::string list = only != nullptr ? "," + std::string(only) + "," : "";
  for (const auto& kind : kinds) {
    if (list.size() > 2 ? list.find("," + kind.name + ",") != std::string::npos : kind.byDefault) {
      chosen.push_back(kind);
    }
  }
  return chosen;
}

// Where D is kept between runs.
std::string keepDirectory() {
  const char* keep = std::getenv("QELVARIN_BENCH_KEEP");
  return stdfs::absolute(keep != nullptr && *keep != '\0' ? keep : "/var/tmp/qelvarin-bench-kept")
      .lexically_normal()
      .string();
}

bool installed(const std::string& program) {
  return bench::runCommand({"sh", "-c", "command -v \"$0\"", program});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  int reps = 3;
  bool withD = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--with-d") {
      withD = true;
    } else {
      positional.push_back(argument);
    }
  }
  std::string work = positional.size() > 0 ? positional[0] : std::string("/var/tmp/qelvarin-bench");
  double scale = positional.size() > 1 ? std::atof(positional[1].c_str()) : 1.0;
  work = stdfs::absolute(work).lexically_normal().string();
  const std::vector<FolderKind> chosen = choose(withD, std::getenv("QELVARIN_BENCH_ONLY"));
  const char* ci = std::getenv("CI");
  for (const auto& kind : chosen) {
    if (!kind.byDefault && ci != nullptr && *ci != '\0') {
      std::fprintf(stderr, "%s is never run where CI is set\n", kind.name.c_str());
      return 2;
    }
  }
  const std::string keep = keepDirectory();
  const bool keeping = std::any_of(chosen.begin(), chosen.end(), [](auto& k) { return k.kept; });
  if (keeping && (keep + "/").rfind(work + "/", 0) == 0) {
    std::fprintf(stderr,
                 "QELVARIN_BENCH_KEEP must be outside the work directory, which is emptied\n");
    return 2;
  }
  for (const char* program : {"7z", "gpg", "gpgconf", "tar", "sync"}) {
    if (!installed(program)) {
      std::fprintf(stderr, "%s is missing: run bench/setup.sh first\n", program);
      return 1;
    }
  }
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

  // gpg starts its agent on first use: started here, untimed, so no run pays for it.
  bench::measure({{{{"gpg", "--batch", "--yes", "--no-symkey-cache", "--pinentry-mode", "loopback",
                     "--passphrase-fd", "3", "--symmetric", "-o", "/dev/null"},
                    true}}},
                 work, kPassword, "/dev/null");
  std::vector<FolderResult> results;
  for (const auto& kind : chosen) {
    std::optional<bench::KeptFolder> kept;
    if (kind.kept) kept.emplace(keep, kind.name, scale);
    results.push_back(benchFolder(work, kind, scale, reps, kept ? &*kept : nullptr));
  }
  std::printf(
      "Lock and unlock, each followed by sync; scale %.3g, medians of %d, key derivation"
      " included\n",
      scale, reps);
  bench::printTables(results, bench::tools(work, kPassword));
  std::vector<bench::CheckTimes> checks;
  for (const auto& result : results) checks.push_back(result.check);
  bench::printCheckTable(checks);
  bench::runCommand({"gpgconf", "--kill", "gpg-agent"});
  stdfs::remove_all(work);
  return 0;
}
