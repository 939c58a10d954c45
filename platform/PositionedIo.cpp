/*
 * Turns the system's partial reads and writes into calls that finish the range or fail. The loops
 * move the pointer, the remaining size and the offset on by what each call transferred, and repeat
 * a call that a signal interrupted before it moved anything.
 */
#include "platform/PositionedIo.h"

#include <unistd.h>

#include <cerrno>

namespace qelvarin::fs {

bool preadFully(int fd, void* data, std::size_t size, std::uint64_t offset) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A return of 0 sets no errno, so without this the caller would see a stale value from some
      // earlier call.
      if (got == 0) errno = EIO;
      return false;
    }
    at += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool pwriteFully(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, at, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    at += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

bool readUpTo(int fd, void* data, std::size_t size, std::size_t& got) {
  auto* at = static_cast<char*>(data);
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, at + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Unlike in preadFully, the end of the file is a success here: got stays below size and shows
    // the shortfall.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace qelvarin::fs
