/*
 * Checks a typed password against the one-line verifier in the user's configuration directory. The
 * file is read afresh on each call, up to a fixed size, then stripped of trailing blanks and
 * vetted for form and cost before libsodium hashes anything. A failure at any of those earlier
 * steps comes back as NotStored, so Differs is returned only after libsodium has been asked.
 */
#include "platform/BackupPassword.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace qelvarin {

namespace {

constexpr char kFileName[] = "backup-password";
// A verifier is one short line; anything longer is not one.
constexpr std::size_t kMaxFileSize = 4096;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Reads a small regular file; nothing for a missing, special or oversized file.
std::optional<std::string> readSmallFile(const std::string& path) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the window.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) <= kMaxFileSize) {
    // One byte more than the cap, so that a file which grows after fstat is noticed: 4097 bytes
    // read fail the test below, where a buffer of 4096 would pass a cut-off text as whole.
    std::string bytes(kMaxFileSize + 1, '\0');
    std::size_t filled = 0;
    bool ok = true;
    while (filled < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (ok && filled <= kMaxFileSize) {
      bytes.resize(filled);
      result = std::move(bytes);
    }
  }
  ::close(fd);
  return result;
}

// The whole text has to be one decimal number. from_chars accepts no sign or leading space for an
// unsigned type and reports overflow as an error; for "19x" it stops at the x, which the
// comparison with the end refuses.
bool parseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Accepts "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt>$<hash>" whose cost stays under the caps.
// The salt and hash themselves are left to libsodium.
bool acceptableVerifier(std::string_view verifier) {
  if (verifier.empty() || verifier.size() >= crypto_pwhash_STRBYTES) return false;
  // The verifier reaches libsodium as a C string, which ends at the first NUL; what is vetted here
  // must be all of what is used there.
  if (verifier.find('\0') != std::string_view::npos) return false;
  constexpr std::string_view kPrefix = "$argon2id$v=19$";
  if (verifier.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = verifier.substr(kPrefix.size());
  std::size_t end = rest.find('$');
  if (end == std::string_view::npos) return false;
  std::string_view parameters = rest.substr(0, end);

  std::uint64_t memoryKiB = 0, passes = 0, lanes = 0;
  bool seenM = false, seenT = false, seenP = false;
  while (!parameters.empty()) {
    std::size_t comma = parameters.find(',');
    std::string_view item = parameters.substr(0, comma);
    // For "m=65536,t=3,p=1" the passes take "m=65536", "t=3" and "p=1" in turn; without a comma
    // the item is all that remains, and the empty view ends the loop.
    parameters =
        comma == std::string_view::npos ? std::string_view() : parameters.substr(comma + 1);
    if (item.size() < 3 || item[1] != '=') return false;
    std::uint64_t value = 0;
    if (!parseNumber(item.substr(2), value)) return false;
    switch (item[0]) {
      case 'm':
        memoryKiB = value;
        seenM = true;
        break;
      case 't':
        passes = value;
        seenT = true;
        break;
      case 'p':
        lanes = value;
        seenP = true;
        break;
      default:
        return false;
    }
  }
  if (!seenM || !seenT || !seenP) return false;
  // Both sides are in KiB: the cap of 1 GiB gives 1048576. Dividing the cap, rather than
  // multiplying the parsed value, keeps a huge m from overflowing past the test.
  if (memoryKiB == 0 || memoryKiB > kMaxVerifierMemoryBytes / 1024) return false;
  if (passes == 0 || passes > kMaxVerifierPasses) return false;
  return lanes == 1;
}

}  // namespace

std::string backupPasswordFile() {
  // Relative values of XDG_CONFIG_HOME are to be ignored.
  std::string config = environment("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') {
    std::string home = environment("HOME");
    // An empty path tells the caller that there is no place to look; going on would name a
    // directory under the root.
    if (home.empty()) return {};
    config = home + "/.config";
  }
  return config + "/Qelvarin/" + kFileName;
}

BackupPasswordCheck checkBackupPassword(std::string_view password) {
  std::string path = backupPasswordFile();
  if (path.empty()) return BackupPasswordCheck::NotStored;
  std::optional<std::string> content = readSmallFile(path);
  if (!content) return BackupPasswordCheck::NotStored;

  std::string verifier = std::move(*content);
  // storeBackupPassword ends the line with a newline, which is no part of the verifier.
  while (!verifier.empty() && (verifier.back() == '\n' || verifier.back() == '\r' ||
                               verifier.back() == ' ' || verifier.back() == '\t')) {
    verifier.pop_back();
  }
  if (!acceptableVerifier(verifier)) return BackupPasswordCheck::NotStored;
  if (sodium_init() < 0) return BackupPasswordCheck::NotStored;

  int verdict = crypto_pwhash_str_verify(verifier.c_str(), password.data(), password.size());
  return verdict == 0 ? BackupPasswordCheck::Matches : BackupPasswordCheck::Differs;
}

}  // namespace qelvarin
