#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qelvarin::handover {

// How a second start of the window program hands its container to the window already running
// for the same user, over a local stream socket in the user's runtime directory:
//   "QLVW", the path's length (4 bytes, big-endian), the path's bytes (none: only come to the
//   front); the window answers kAccepted once it has taken the request.
// Both ends talk only to a peer of their own user (SO_PEERCRED), whatever the socket's mode.

inline constexpr std::size_t kMaxPath = 16384;  // far beyond PATH_MAX; anything longer is refused
inline constexpr char kAccepted = 'K';

std::string encode(const std::string& container);

enum class Parsed { Incomplete, Done, Malformed };
// Reads one message from the start of `bytes`.
Parsed decode(std::string_view bytes, std::string& container);

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUid(int socketFd);

enum class Sent {
  Delivered,  // the running window took it
  NoWindow,   // nothing listens there (no socket, or one left by a window that ended)
  Refused,    // what listens there belongs to another user, or closed without taking it
  NoAnswer,   // it did not answer in time
};
Sent sendToRunningWindow(const std::string& socketPath, const std::string& container,
                         std::chrono::milliseconds limit);

}  // namespace qelvarin::handover
