#pragma once

#include <sys/types.h>

#include <string>

namespace qelvarin::fs {

// A directory this process made under a fresh name, owner-only, and holds by its descriptor: what
// is written into it, its mode and its removal reach the directory that was made and checked,
// whatever another user does to the names around it meanwhile.
class PrivateDirectory {
 public:
  enum class Made {
    Ok,
    Failed,   // it could not be made (errno tells why)
    NotOurs,  // made, but by the time it was opened something else stood under its name
  };
  enum class Moved {
    Ok,
    Failed,            // the rename did not happen (errno tells why; EEXIST: the name is taken)
    NotThisDirectory,  // a rename happened, but it moved what had taken this directory's name
  };

  PrivateDirectory() = default;
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  // Makes path (0700), opens it without following a link, and checks that what it opened is the
  // directory the mkdir made: the one the name led to right after it, a directory of this user,
  // of mode 0700 exactly. When it is not, nothing there is touched, and nothing is made.
  Made make(const std::string& path);
  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }
  // Where the directory is now, as the system finds it from its descriptor (path() when unknown).
  std::string whereNow() const;

  // Removes everything inside it (a tree below a private directory is the program's own), then its
  // name when that still leads to it. Closes it.
  bool remove();
  // Renames it to path, never replacing what stands there.
  Moved moveTo(const std::string& path);
  // After a rename: the directories that hold its new and its former name are fsynced.
  bool syncNames();

 private:
  // Whether `name` in the directory open as parentFd is this directory.
  bool isAt(int parentFd, const std::string& name) const;
  void close();

  int fd_ = -1;
  int parentFd_ = -1;        // the directory that holds its name
  int formerParentFd_ = -1;  // after a rename, the one that held it before
  std::string name_;
  std::string path_;
  std::string formerPath_;
};

}  // namespace qelvarin::fs
