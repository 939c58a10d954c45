#pragma once

#include <chrono>
#include <string>

namespace qelvarin {

// One window per user. The first start of the window program holds a lock in the user's runtime
// directory for as long as it runs (the system lets go of it when the process ends, a crash or a
// kill included) and listens on a socket beside it; a later start finds the lock held and hands
// its container over that socket (platform/WindowHandover) instead of opening a second window.
class WindowInstance {
 public:
  enum class Outcome {
    First,       // this start holds the lock: it opens the window and listens at socketPath()
    HandedOver,  // the running window took the container: this start ends
    Alone,       // no runtime directory, or the running window did not answer: a window of its own
  };

  // `directory`: the user's runtime directory (userRuntimeDirectory()); empty: always Alone.
  explicit WindowInstance(std::string directory);
  ~WindowInstance();
  WindowInstance(const WindowInstance&) = delete;
  WindowInstance& operator=(const WindowInstance&) = delete;

  // Takes the lock, or hands `container` (empty: only come to the front) to the window that holds
  // it, trying for at most `limit` while that window is still starting or just ending. Taking the
  // lock removes a socket that a window which ended without removing it left behind.
  Outcome start(const std::string& container, std::chrono::milliseconds limit);

  std::string socketPath() const { return directory_ + "/qelvarin-window"; }
  std::string lockPath() const { return directory_ + "/qelvarin-window.lock"; }

 private:
  bool tryLock();

  std::string directory_;
  int lockFd_ = -1;
};

// The directory for the user's sockets and locks: $XDG_RUNTIME_DIR when it is an absolute path to
// a directory of this user that nobody else may enter (as the XDG rules promise), else
// /tmp/qelvarin-<uid>, made owner-only when missing and used only when it is such a directory
// itself (never a link). Empty when neither is.
std::string userRuntimeDirectory();

}  // namespace qelvarin
