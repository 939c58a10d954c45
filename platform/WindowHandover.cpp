/*
 * Carries one request from a starting window program to the one already running, and holds the
 * message format both ends share. The sender connects, checks the peer's user, writes the encoded
 * message and waits for a one-byte answer. A single deadline covers both the writing and the
 * waiting. decode() works on whatever has arrived so far, so a receiver can call it again as its
 * buffer grows.
 */
#include "platform/WindowHandover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qelvarin::handover {

namespace {

constexpr std::string_view kMagic = "QLVW";
constexpr std::size_t kHeader = 8;

class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` on fd until the deadline; false when it passed.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The time left is worked out afresh each round, so repeated signals cannot stretch the wait.
    // Less than a full millisecond rounds down to 0 and counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd one{fd, events, 0};
    const int ready = ::poll(&one, 1, static_cast<int>(left.count()));
    // poll also returns a positive count for an error or a hangup; the send or recv that follows
    // then meets it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::string encode(const std::string& container) {
  std::string message(kMagic);
  const auto size = static_cast<std::uint32_t>(container.size());
  // Highest byte first: a length of 300 is written as 0, 0, 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((size >> shift) & 0xff);
  return message + container;
}

Parsed decode(std::string_view bytes, std::string& container) {
  // Compares only as much of the magic as has arrived: "QL" is still Incomplete, while "QX" is
  // Malformed at once, without waiting for a full header.
  const std::size_t known = std::min(bytes.size(), kMagic.size());
  if (bytes.substr(0, known) != kMagic.substr(0, known)) return Parsed::Malformed;
  if (bytes.size() < kHeader) return Parsed::Incomplete;
  std::uint32_t size = 0;
  for (std::size_t i = kMagic.size(); i < kHeader; ++i) {
    // The cast matters where char is signed: a byte of 0x80 or above would otherwise spread its
    // sign over the higher bits.
    size = (size << 8) | static_cast<unsigned char>(bytes[i]);
  }
  // Tested before waiting for the body, so a receiver that stops at Malformed never has to gather
  // more than 8 + 16384 bytes for a valid message.
  if (size > kMaxPath) return Parsed::Malformed;
  if (bytes.size() < kHeader + size) return Parsed::Incomplete;
  // A connection carries one message, so bytes after its end are an error rather than the start of
  // another.
  if (bytes.size() > kHeader + size) return Parsed::Malformed;
  container.assign(bytes.substr(kHeader, size));
  // A path holds no NUL: the system would read it cut short, as another file.
  if (container.find('\0') != std::string::npos) return Parsed::Malformed;
  return Parsed::Done;
}

std::optional<uid_t> peerUid(int socketFd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

Sent sendToRunningWindow(const std::string& socketPath, const std::string& container,
                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal size is refused too, because the copy below needs room for the terminating NUL.
  if (socketPath.size() >= sizeof address.sun_path || container.size() > kMaxPath) {
    return Sent::NoWindow;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  Socket socket;
  if (socket.fd() < 0) return Sent::NoWindow;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Sent::NoWindow;
  }
  // Nothing is said to a window of another user.
  const auto owner = peerUid(socket.fd());
  // An owner that cannot be determined is treated like a foreign one.
  if (!owner || *owner != ::geteuid()) return Sent::Refused;

  const std::string message = encode(container);
  std::size_t sent = 0;
  while (sent < message.size()) {
    if (!waitFor(socket.fd(), POLLOUT, deadline)) return Sent::NoAnswer;
    // MSG_NOSIGNAL turns a peer that has closed into an error return; otherwise SIGPIPE would by
    // default end this process. A short send is resumed from sent.
    const ssize_t n =
        ::send(socket.fd(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Sent::Refused;
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    if (!waitFor(socket.fd(), POLLIN, deadline)) return Sent::NoAnswer;
    char answer = 0;
    const ssize_t n = ::recv(socket.fd(), &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // A peer that closes without answering gives n == 0, which counts as Refused just as a
    // different byte does.
    return n == 1 && answer == kAccepted ? Sent::Delivered : Sent::Refused;
  }
}

}  // namespace qelvarin::handover
