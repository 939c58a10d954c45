// Seals and opens a large archive and prints the speed and peak memory of each, beside MD5 alone
// over the same file. Every phase runs in a fresh child process, so each peak is its own.
//
//   container_bench [size in MiB, default 1024]
//
// Targets: sealing and opening each reach at least 60% of the MD5-alone speed, and the peak
// resident memory stays under the key derivation's memory plus 32 MiB, whatever the size.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "container/ContainerFile.h"
#include "container/Digest.h"
#include "container/EncryptedFileLayer.h"
#include "platform/FileSystem.h"

namespace {

using namespace qelvarin;

// main adds 32 to this, which makes the peak limit 160 MiB.
constexpr double kKdfMiB = 128.0;

// Answers every message with Ok so that no phase waits for a user, and prints to stderr, apart
// from the results on stdout.
class PrintingMessages : public MessagePort {
 public:
  MessageAnswer showMessage(const MessageRequest& request) override {
    std::fprintf(stderr, "message: %s\n", request.text.c_str());
    return MessageAnswer::Ok;
  }
};

// Crosses a pipe as raw bytes, so it must stay trivially copyable: a string or vector member would
// arrive as a pointer into the child's memory. The defaults describe a failed phase.
struct PhaseResult {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKiB = 0;
};

// Forks, runs the body in the child and reads its measurements back through a pipe. Changes the
// body makes to variables are lost with the child; only the files it writes reach later phases.
PhaseResult runInChild(const std::function<bool()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    close(pipeFds[0]);
    auto start = std::chrono::steady_clock::now();
    PhaseResult result;
    result.ok = body();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports this peak in KiB.
    result.peakKiB = usage.ru_maxrss;
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                        usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    ssize_t written = write(pipeFds[1], &result, sizeof result);
    // _exit skips the stdio flush, so text the child inherited in stdout's buffer is not printed a
    // second time.
    _exit(written == sizeof result ? 0 : 1);
  }
  // Must come before the read: while the parent held a write end, a child that died without
  // writing would leave the read waiting forever.
  close(pipeFds[1]);
  PhaseResult result;
  // A child that died early gives a short read, which becomes a failed result.
  if (read(pipeFds[0], &result, sizeof result) != sizeof result) result = {};
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

// Fills the file with pseudo-random bytes from a fixed start, so every run works on the same
// content.
bool makeArchive(const std::string& path, std::uint64_t size) {
  fs::FileWriter writer;
  if (!writer.open(path)) return false;
  std::vector<char> block(1 << 20);
  // The start must not be zero, because the shifts and xors below would then yield zeros for ever.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    // Cuts the last block to fit: a size of 1.5 MiB is written as 1 MiB and then 512 KiB.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    if (!writer.write(std::string_view(block.data(), n))) return false;
  }
  // Synced here so that writing the archive out does not run on into the timed phases.
  return writer.sync() && writer.close();
}

bool md5Alone(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Md5Stream md5;
  std::vector<char> buffer(64 * 1024);
  ssize_t n = 0;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
    md5.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  close(fd);
  std::string digest = md5.finishHex();
  // n is 0 at the end of the file and -1 after a read error, so a partly read file fails the
  // phase.
  return n == 0 && digest.size() == 32;
}

// The disk's share: the same bytes read and written with an fsync, nothing computed.
bool copyAlone(const std::string& from, const std::string& to) {
  int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  fs::FileWriter writer;
  bool ok = writer.open(to);
  std::vector<char> buffer(1 << 20);
  ssize_t n = 0;
  while (ok && (n = read(fd, buffer.data(), buffer.size())) > 0) {
    ok = writer.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  close(fd);
  ok = ok && n == 0 && writer.sync();
  // close stands first so that it runs even when the copy has already failed.
  return writer.close() && ok;
}

void print(const char* name, const PhaseResult& r, std::uint64_t bytes) {
  // Decimal megabytes: 1024 MiB in 2 s is 536.9 MB/s. The key derivation passes 0 bytes and so
  // shows a speed of 0.
  double mbs = r.seconds > 0 ? bytes / 1e6 / r.seconds : 0;
  std::printf("%-22s %-4s %7.2f s (cpu %6.2f s) %8.1f MB/s   peak RSS %7.1f MiB\n", name,
              r.ok ? "ok" : "FAIL", r.seconds, r.cpuSeconds, mbs, r.peakKiB / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::uint64_t size = mib << 20;
  char pattern[] = "/tmp/qelvarin-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string archive = dir + "/archive.zip";
  const std::string container = dir + "/archive.zip密";
  const std::string restored = dir + "/restored.zip";

  std::printf("archive: %llu MiB in %s\n", static_cast<unsigned long long>(mib), dir.c_str());
  if (!makeArchive(archive, size)) {
    std::fprintf(stderr, "cannot write the archive\n");
    return 1;
  }
  // On a virtual machine the first touch of never-used memory is slow, and the page cache of
  // whichever phase writes first would pay for it. Touch that much memory once, up front.
  std::printf("warming the page cache...\n");
  std::fflush(stdout);
  if (!makeArchive(dir + "/warm-up", 2 * size)) return 1;
  std::filesystem::remove(dir + "/warm-up");
  PrintingMessages messages;
  // Opens a new file through the layer and closes it with no content written, which leaves little
  // but the key derivation to time.
  PhaseResult kdf = runInChild([&] {
    EncryptedFileLayer layer;
    int file = layer.open(dir + "/kdf", EncryptedFileLayer::kModeCreate, "密码",
                          EncryptedFileLayer::optionValue());
    return file != 0 && layer.close(file);
  });
  PhaseResult md5 = runInChild([&] { return md5Alone(archive); });
  PhaseResult copy = runInChild([&] { return copyAlone(archive, dir + "/copy"); });
  std::filesystem::remove(dir + "/copy");
  // Must run before the opening phase, which reads the container this one leaves behind.
  PhaseResult seal =
      runInChild([&] { return writeContainer(messages, container, "密码", archive); });
  PhaseResult unseal = runInChild([&] {
    return readContainer(messages, container, "密码", restored) == ContainerReadResult::Ok;
  });

  print("key derivation alone", kdf, 0);
  print("MD5 alone", md5, size);
  print("copy alone (reference)", copy, size);
  print("seal (writeContainer)", seal, size);
  print("open (readContainer)", unseal, size);
  double md5Speed = size / md5.seconds;
  double rssLimitMiB = kKdfMiB + 32;
  bool pass = true;
  for (auto [name, r] : {std::pair{"seal", seal}, std::pair{"open", unseal}}) {
    // The size cancels out, leaving MD5's seconds over this phase's: 2 s against 3 s is 0.67 and
    // meets the target, 2 s against 4 s is 0.50 and misses it.
    double ratio = (size / r.seconds) / md5Speed;
    bool speedOk = ratio >= 0.6;
    bool rssOk = r.peakKiB / 1024.0 < rssLimitMiB;
    // Gathered without stopping early, so both phases get their line even when the first misses.
    pass = pass && r.ok && speedOk && rssOk;
    std::printf("%s: %.0f%% of MD5 speed (target 60%%) %s; peak %.1f MiB (limit %.0f) %s\n", name,
                100 * ratio, speedOk ? "met" : "MISSED", r.peakKiB / 1024.0, rssLimitMiB,
                rssOk ? "met" : "MISSED");
  }
  // With an error code, a failed cleanup neither throws nor changes the exit status.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  // 2 means a missed target or a failed seal or open; 1, returned earlier, means the files could
  // not be prepared.
  return pass ? 0 : 2;
}
