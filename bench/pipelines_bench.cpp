// Locks and unlocks three generated folders with the command line, as a user or a script runs it
// (qelvarin lock|unlock FOLDER --password-fd 3, timed from exec to exit), and does the same with
// 7-Zip (7z a -t7z -mhe=on -mx=1 -p..., 7z x -p...). Each run is a child process, so its peak RSS
// is its own. Usage: pipelines_bench [work directory] [scale] (scale 1 = the full sizes; a smaller
// one for a quick look). Run bench/setup.sh first.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kPassword = "bench 密码 2024";

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs work in a child process; its exit status says whether it succeeded.
Run measure(const std::function<bool()>& work) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Runs the command line as a user would: the executable copied into the program directory, the
// password on descriptor 3, output thrown away. Timed from the fork to the exit.
Run measureCli(const std::string& program, const std::vector<std::string>& arguments) {
  int password[2];
  if (pipe(password) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    std::vector<std::string> all = {program + "/qelvarin"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.insert(all.end(), {"--quiet", "--password-fd", "3"});
    std::vector<char*> argv;
    for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(password[0], 3);
    close(password[1]);
    setsid();  // no terminal: no progress line
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(password[0]);
  std::string line = std::string(kPassword) + "\n";
  (void)!write(password[1], line.data(), line.size());
  close(password[1]);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

bool runCommand(const std::vector<std::string>& arguments) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// xorshift: incompressible bytes at memory speed.
void fillRandom(std::vector<char>& buffer, std::uint64_t& state) {
  auto* words = reinterpret_cast<std::uint64_t*>(buffer.data());
  for (std::size_t i = 0; i < buffer.size() / 8; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    words[i] = state;
  }
}

void writeRandomFile(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  while (size > 0) {
    fillRandom(buffer, state);
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

void writeTextFile(const std::string& path, std::uint64_t size, int seed) {
  static const char* words[] = {"锁定",     "folder ", "文件夹 ", "password ", "数据 ",
                                "archive ", "report ", "报表 ",   "2024 ",     "\n"};
  std::string text;
  unsigned state = static_cast<unsigned>(seed) * 2654435761u + 7;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += words[(state >> 16) % 10];
  }
  text.resize(size);
  std::ofstream(path, std::ios::binary) << text;
}

std::uint64_t folderBytes(const std::string& folder) {
  std::uint64_t total = 0;
  for (auto& item : stdfs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) total += item.file_size();
  }
  return total;
}

void makeIncompressible(const std::string& folder, double scale) {
  stdfs::create_directories(folder);
  for (int i = 0; i < 8; ++i) {
    writeRandomFile(folder + "/blob" + std::to_string(i) + ".bin",
                    static_cast<std::uint64_t>(128.0 * 1024 * 1024 * scale), i + 1);
  }
}

void makeManyTextFiles(const std::string& folder, double scale) {
  int files = static_cast<int>(20000 * scale);
  for (int i = 0; i < files; ++i) {
    std::string sub = folder + "/目录 " + std::to_string(i / 200);
    if (i % 200 == 0) stdfs::create_directories(sub);
    writeTextFile(sub + "/文件 " + std::to_string(i) + ".txt", 4096, i);
  }
}

void makeMixed(const std::string& folder, double scale) {
  stdfs::create_directories(folder + "/photos");
  stdfs::create_directories(folder + "/docs/old");
  stdfs::create_directories(folder + "/empty");
  auto mib = [scale](double n) { return static_cast<std::uint64_t>(n * 1024 * 1024 * scale); };
  for (int i = 0; i < 20; ++i)
    writeRandomFile(folder + "/photos/p" + std::to_string(i), mib(6), i + 100);
  for (int i = 0; i < 40; ++i) writeTextFile(folder + "/docs/d" + std::to_string(i), mib(3), i);
  for (int i = 0; i < 2000; ++i)
    writeTextFile(folder + "/docs/old/s" + std::to_string(i), 10240, i);
  writeRandomFile(folder + "/video.bin", mib(20), 999);
  writeTextFile(folder + "/database.sql", mib(20), 5);
  symlink("docs", (folder + "/link to docs").c_str());
}

// 7z neither removes the folder nor syncs what it unpacks; ours does both, so each line also
// gives 7z plus that same work: the removal of the (synced) folder after a lock, a sync after an
// unlock.
void print(const char* folder, const char* op, std::uint64_t bytes, const Run& ours,
           const Run& theirs, double extraSeconds) {
  auto mbps = [bytes](double seconds) { return static_cast<double>(bytes) / 1048576.0 / seconds; };
  double fair = theirs.seconds + extraSeconds;
  std::printf(
      "%-15s %-6s ours %6.2f s %6.1f MiB/s %4ld MiB%s | 7z %6.2f s %6.1f MiB/s %4ld MiB%s"
      " | ours/7z %5.2f | 7z%s %6.2f s, ours/that %5.2f\n",
      folder, op, ours.seconds, mbps(ours.seconds), ours.peakKiB / 1024, ours.ok ? "" : " FAILED",
      theirs.seconds, mbps(theirs.seconds), theirs.peakKiB / 1024, theirs.ok ? "" : " FAILED",
      ours.seconds / theirs.seconds, op[0] == 'l' ? "+rm  " : "+sync", fair, ours.seconds / fair);
  std::fflush(stdout);
}

void benchFolder(const std::string& work, const char* name,
                 const std::function<void(const std::string&)>& make) {
  // QELVARIN_BENCH_ONLY=text-20000 (for example) runs one folder alone.
  const char* only = std::getenv("QELVARIN_BENCH_ONLY");
  if (only != nullptr && *only != '\0' && std::string(only) != name) return;
  const std::string folder = work + "/" + name;
  make(folder);
  runCommand({"sync"});
  const std::uint64_t bytes = folderBytes(folder);
  const std::string program = work + "/program";

  Run lock = measureCli(program, {"lock", folder});
  lock.ok = lock.ok && stdfs::exists(folder + ".lcw") && !stdfs::exists(folder);
  Run unlock = measureCli(program, {"unlock", folder + ".lcw"});
  unlock.ok = unlock.ok && stdfs::exists(folder) && !stdfs::exists(folder + ".lcw");
  bool restored = unlock.ok && folderBytes(folder) == bytes;

  const std::string archive = work + "/" + name + ".7z";
  const std::string password = std::string("-p") + kPassword;
  Run sevenLock = measure([&] {
    return runCommand({"7z", "a", "-t7z", "-mhe=on", "-mx=1", password, "-bd", archive, folder});
  });
  Run sevenUnlock = measure([&] {
    return runCommand({"7z", "x", password, "-bd", "-o" + work + "/7z-out", archive});
  });
  Run sync = measure([] { return runCommand({"sync"}); });
  Run removal = measure([&] { return runCommand({"rm", "-rf", work + "/7z-out"}); });

  print(name, "lock", bytes, lock, sevenLock, removal.seconds);
  print(name, "unlock", bytes, unlock, sevenUnlock, sync.seconds);
  if (!restored) std::printf("%-16s restored folder differs in size!\n", name);
  stdfs::remove_all(folder);
  stdfs::remove_all(work + "/7z-out");
  stdfs::remove(archive);
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/var/tmp/qelvarin-bench";
  double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  stdfs::remove_all(work);
  stdfs::create_directories(work + "/program");
  stdfs::copy_file(QELVARIN_CLI, work + "/program/qelvarin");
  // The association and list files go under the work directory, never into a real home.
  setenv("HOME", work.c_str(), 1);
  setenv("XDG_DATA_HOME", (work + "/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);

  std::printf("Qelvarin lock/unlock vs 7z (real key derivation included), scale %.3g\n", scale);
  benchFolder(work, "incompressible", [scale](auto& f) { makeIncompressible(f, scale); });
  benchFolder(work, "text-20000", [scale](auto& f) { makeManyTextFiles(f, scale); });
  benchFolder(work, "mixed-300MiB", [scale](auto& f) { makeMixed(f, scale); });
  stdfs::remove_all(work);
  return 0;
}
