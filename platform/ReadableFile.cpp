/*
 * Opens paths that must be regular files and reads from a descriptor up to a limit. The type is
 * judged by fstat on the opened descriptor, so the file checked is the one the caller then reads.
 */
#include "platform/ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qelvarin::fs {

int openRegularFile(const std::string& path, Links links) {
  // O_NOCTTY keeps a terminal at this path from becoming the process's controlling terminal.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return -1;
  struct stat info {};
  // Holds the error until after the close, which may itself change errno; 0 means the file is
  // accepted.
  int failure = 0;
  if (::fstat(fd, &info) != 0) {
    failure = errno;
  } else if (S_ISDIR(info.st_mode)) {
    failure = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    failure = EINVAL;
  } else {
    // Reads from a regular file ignore O_NONBLOCK; it goes anyway, so the descriptor behaves as
    // an ordinary one wherever it is handed on.
    int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) failure = errno;
  }
  if (failure != 0) {
    ::close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

bool isReadableRegularFile(const std::string& path, Links links) {
  int fd = openRegularFile(path, links);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool readAtMost(int fd, std::uint64_t limit, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  while (bytes.size() <= limit) {
    // Asks for one byte beyond the limit: with a limit of 10, up to 11 bytes are requested, and an
    // eleventh ends the loop and proves there was more. The loop condition keeps the difference at
    // 1 or above.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size()));
    ssize_t n = ::read(fd, buffer, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace qelvarin::fs
