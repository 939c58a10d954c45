/*
 * Measures how long checking a container takes and sets it beside a floor and beside 7z.
 * benchCheck runs rounds that each lock the folder, check its container, time the floor in this
 * process, unlock and let 7z test an archive of the same folder. Each round depends on the folder
 * being back in place, so a failure ends the rounds and leaves the times gathered so far.
 * printCheckTable then reduces those times to medians and ratios.
 */
#include "CheckBench.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "container/Digest.h"
#include "container/EncryptedFileLayer.h"

namespace bench {

namespace {

namespace stdfs = std::filesystem;

// The floor of a check: the key derivation, then one MD5 pass over the container's bytes, in this
// process and one after the other, as one core would do them.
double floorSeconds(const std::string& container, const std::string& password) {
  const auto start = std::chrono::steady_clock::now();
  {
    // The braces destroy the layer before hashing starts. Nothing is written through it: a nonzero
    // handle is abandoned at once, since only the time spent matters.
    qelvarin::EncryptedFileLayer layer;
    const int file = layer.prepareCreate(password, qelvarin::EncryptedFileLayer::optionValue());
    if (file != 0) layer.abandon(file);
  }
  qelvarin::Md5Stream md5;
  const int fd = ::open(container.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(1 << 20);
  ssize_t got = 0;
  while (fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0) {
    md5.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  if (fd >= 0) ::close(fd);
  // The digest is dropped, but finishing it belongs to the measured pass.
  md5.finishHex();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

CheckTimes benchCheck(const std::string& work, const std::string& name, const std::string& ours,
                      const std::string& password, bool withPasswd, int reps) {
  CheckTimes times;
  times.label = name;
  const std::string folder = work + "/" + name;
  const std::string container = folder + ".lcw";
  const std::string log = work + "/check.log";
  const std::string newPassword = password + " 新";
  const std::string sevenPassword = "-p" + password;
  // A folder of one small file, locked once: checking its container costs the key derivation.
  const std::string oneFile = work + "/one-file";
  stdfs::create_directories(oneFile);
  std::ofstream(oneFile + "/note.txt") << "one small file\n";
  // If this lock fails, times.failed is already set and the loop below runs no repetition.
  times.failed = !measure({{{{ours, "lock", oneFile, "--quiet", "--password-fd", "3"}, true}}},
                          work, password, log)
                      .ok;
  // Runs one command and keeps its seconds only when it succeeded, so failures never enter a
  // median. times.failed stays set once any run has failed.
  auto timed = [&](const std::vector<std::string>& argv, const std::string& typed,
                   std::vector<double>& into) {
    // Flushes what earlier commands left unwritten, so that this run is not charged for it.
    runCommand({"sync"});
    Run run = measure({{{argv, true}}}, work, typed, log);
    // The container's name, not 7z's -p argument.
    const std::string& named = argv[0] == ours ? argv[2] : argv.back();
    std::fprintf(stderr, "%s: %s %s %.2f s%s\n", name.c_str(), argv[1].c_str(),
                 stdfs::path(named).filename().c_str(), run.seconds, run.ok ? "" : " FAILED");
    if (run.ok) into.push_back(run.seconds);
    times.failed = times.failed || !run.ok;
    return run.ok;
  };
  for (int rep = 0; rep < reps && !times.failed; ++rep) {
    // Without a container none of the later steps can run; timed has already recorded the failure.
    if (!timed({ours, "lock", folder, "--quiet", "--password-fd", "3"}, password, times.lock)) {
      break;
    }
    timed({ours, "check", container, "--quiet", "--password-fd", "3"}, password, times.check);
    timed({ours, "check", oneFile + ".lcw", "--quiet", "--password-fd", "3"}, password,
          times.keyDerivation);
    times.floor.push_back(floorSeconds(container, password));
    std::string current = password;
    // Both options name descriptor 3, so the old and new passwords arrive there as two lines. The
    // password for the unlock below changes only when this run succeeded, since otherwise the
    // container still takes the old one.
    if (withPasswd && timed({ours, "passwd", container, "--quiet", "--password-fd", "3",
                             "--new-password-fd", "3"},
                            password + "\n" + newPassword, times.passwd)) {
      current = newPassword;
    }
    // The folder back for the next repetition and for 7z.
    Run unlocked = measure({{{{ours, "unlock", container, "--quiet", "--password-fd", "3"}, true}}},
                           work, current, log);
    // This run bypasses timed, so the failure is recorded here.
    if (!unlocked.ok || !stdfs::exists(folder)) {
      times.failed = true;
      break;
    }
    // Untimed. The shell takes the words after the script as $0, $1 and $2, here the work
    // directory, the password option and the name, so spaces in them are never parsed as script.
    runCommand({"sh", "-c", "cd \"$0\" && 7z a -t7z -mhe=on -mx=0 \"$1\" -bd -y \"$2\".7z \"$2\"",
                work, sevenPassword, name});
    timed({"7z", "t", sevenPassword, "-bd", "-y", folder + ".7z"}, password, times.sevenTest);
    // 7z's "a" command would update an archive left here instead of making a new one.
    stdfs::remove(folder + ".7z");
  }
  // A successful lock has already taken the folder away; removing a missing path is no error.
  stdfs::remove_all(oneFile);
  stdfs::remove(oneFile + ".lcw");
  return times;
}

void printCheckTable(const std::vector<CheckTimes>& results) {
  std::printf(
      "\ncheck beside `7z t` and beside its floor (key derivation + one MD5 pass over the "
      "container, one core); passwd beside a lock. Medians, seconds, each run followed by "
      "sync\n\n");
  std::printf(
      "| folder | check | floor | check / floor | 7z t | lock | passwd | passwd / lock |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const auto& r : results) {
    const double check = median(r.check), floor = median(r.floor), seven = median(r.sevenTest);
    const double lock = median(r.lock), passwd = median(r.passwd);
    // Two decimals, or a dash unless both medians are positive: 3.0 s over 2.0 s gives 1.50.
    auto ratio = [](double a, double b) {
      char text[32] = "-";
      if (a > 0 && b > 0) std::snprintf(text, sizeof text, "%.2f", a / b);
      return std::string(text);
    };
    auto value = [](double s) {
      char text[32] = "-";
      if (s >= 0) std::snprintf(text, sizeof text, "%.2f", s);
      return std::string(text);
    };
    // A folder with a failed run still gets its row, with medians of the runs that succeeded.
    std::printf("| %s%s | %s | %s | %s | %s | %s | %s | %s |\n", r.label.c_str(),
                r.failed ? " (a run FAILED)" : "", value(check).c_str(), value(floor).c_str(),
                ratio(check, floor).c_str(), value(seven).c_str(), value(lock).c_str(),
                value(passwd).c_str(), ratio(passwd, lock).c_str());
  }
}

}  // namespace bench
