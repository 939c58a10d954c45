/*
 * Hashes a new password and puts the verifier where checkBackupPassword reads it. The order
 * carries the guarantee: the directories first, then the full line written and synced under a
 * temporary name, then the rename, then a sync of the directory that records it. Until the rename
 * a failure leaves the old verifier in place; when only the last sync fails, CannotWrite is
 * returned although the new one already has the name.
 */
#include "platform/BackupPasswordStore.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/BackupPassword.h"

namespace qelvarin {

namespace {

bool syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Creates each missing directory of path, owner-only. Each one made is synced into its parent:
// the password file in it is only on the disk once every directory on its way is.
bool makeDirectories(const std::string& path) {
  // Starting at 1 skips the root slash: "/home/u/.config" is tried as "/home", "/home/u" and, once
  // no slash is left, the whole path.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string part = at == std::string::npos ? path : path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) == 0) {
      const std::size_t slash = part.rfind('/');
      if (!syncDirectory(slash == 0 ? "/" : part.substr(0, slash))) return false;
    } else if (errno != EEXIST) {
      return false;
    }
    if (at == std::string::npos) break;
  }
  // EEXIST is also what mkdir gives for a plain file, so the end result is checked; stat follows
  // links, and a link to a directory will do.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StoreResult storeBackupPassword(std::string_view password, const VerifierCost& cost) {
  const std::string path = backupPasswordFile();
  if (path.empty()) return StoreResult::NoLocation;
  const std::string directory = path.substr(0, path.rfind('/'));
  if (!makeDirectories(directory)) return StoreResult::CannotWrite;

  if (sodium_init() < 0) return StoreResult::CannotHash;
  char verifier[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(verifier, password.data(), password.size(), cost.passes,
                        static_cast<std::size_t>(cost.memoryBytes)) != 0) {
    return StoreResult::CannotHash;
  }
  std::string line = std::string(verifier) + "\n";

  // A fresh name each time: nothing that stands there already is opened, followed or truncated.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a taken name is worth another number; any other error would recur.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return StoreResult::CannotWrite;
  bool written = writeAll(fd, line.data(), line.size()) && ::fsync(fd) == 0;
  // close stands first so that the descriptor is released even after a failed write.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return StoreResult::CannotWrite;
  }
  return syncDirectory(directory) ? StoreResult::Stored : StoreResult::CannotWrite;
}

}  // namespace qelvarin
