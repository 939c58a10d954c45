#include "platform/WindowInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/WindowHandover.h"

namespace qelvarin {

namespace {

// A directory of this user, not a link, that nobody else may enter or write to.
bool privateDirectory(const std::string& path, bool followLink) {
  struct stat status {};
  const int statted = followLink ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  return statted == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0;
}

}  // namespace

std::string userRuntimeDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && privateDirectory(runtime, true)) {
    return runtime;
  }
  const std::string fallback = "/tmp/qelvarin-" + std::to_string(::geteuid());
  // Made now, or there before: either way it counts only if it is ours alone.
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return privateDirectory(fallback, false) ? fallback : std::string();
}

WindowInstance::WindowInstance(std::string directory) : directory_(std::move(directory)) {}

WindowInstance::~WindowInstance() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool WindowInstance::tryLock() {
  if (lockFd_ < 0) {
    // Close-on-exec: a folder opened in the file manager must not keep holding it.
    lockFd_ = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat status {};
    if (lockFd_ >= 0 && (::fstat(lockFd_, &status) != 0 || !S_ISREG(status.st_mode) ||
                         status.st_uid != ::geteuid())) {
      ::close(lockFd_);
      lockFd_ = -1;
    }
    if (lockFd_ < 0) return false;
  }
  return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
}

WindowInstance::Outcome WindowInstance::start(const std::string& container,
                                              std::chrono::milliseconds limit) {
  if (directory_.empty()) return Outcome::Alone;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (tryLock()) {
      // Whoever made a socket here held the lock while it lived: this one is left over.
      struct stat status {};
      if (::lstat(socketPath().c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        ::unlink(socketPath().c_str());
      }
      return Outcome::First;
    }
    if (lockFd_ < 0) return Outcome::Alone;  // no lock file to share: nothing to coordinate with
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Outcome::Alone;
    switch (handover::sendToRunningWindow(socketPath(), container, left)) {
      case handover::Sent::Delivered:
        return Outcome::HandedOver;
      case handover::Sent::Refused:
      case handover::Sent::NoAnswer:
        return Outcome::Alone;
      case handover::Sent::NoWindow:
        // The window holding the lock is still starting, or is just ending.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
    }
  }
}

}  // namespace qelvarin
