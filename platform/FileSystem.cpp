/*
 * Creates, renames, removes and syncs files, passing its changes through stepped so that a step is
 * counted before and after a change. Callers read the reason for a failure from errno, which is
 * why cleanup on the way out saves it. The fault plan and the step counter with its hook are
 * process-wide state; a planned fault fails a rename, removal or sync before any step of it is
 * passed. Trees are emptied through directory descriptors, children before parents. A small file
 * that replaces another is written, synced, given its mode and closed, and only then renamed into
 * place.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

namespace qelvarin::fs {

namespace {

constexpr std::uint64_t kWritebackStep = 8 << 20;

FaultPlan gFaults;
// Writers may run on a worker thread (the container streams to disk beside its cipher).
std::atomic<std::int64_t> gBytesWritten = 0;
std::atomic<std::int64_t> gSteps = 0;
StepHook gStepHook;

void closeKeepingErrno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// Removes everything inside the directory open as dirFd (named path); takes ownership of dirFd.
bool removeDirectoryContent(int dirFd, const std::string& path) {
  DIR* dir = fdopendir(dirFd);
  // On success the stream owns dirFd, which stays usable below until closedir closes it; on
  // failure it still belongs to this function, so both ways out close it exactly once.
  if (dir == nullptr) {
    closeKeepingErrno(dirFd);
    return false;
  }
  // A duplicated descriptor shares its position with the original, which may have been read.
  rewinddir(dir);
  bool ok = true;
  while (true) {
    // readdir returns null at the end and on an error alike; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) ok = false;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // One entry that fails does not stop the walk: the rest is still removed, and the false
      // result keeps the parent's rmdir from being tried.
      ok = false;
      continue;
    }
    std::string childPath = path + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      // Should a link have taken the directory's place since fstatat, O_NOFOLLOW makes the open
      // fail instead of leading out of the tree. The recursive call closes child.
      int child = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !removeDirectoryContent(child, childPath) ||
          stepped("rmdir", childPath,
                  [&] { return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR); }) != 0) {
        ok = false;
      }
    } else if (stepped("unlink", childPath, [&] { return unlinkat(dirFd, name.c_str(), 0); }) !=
               0) {
      ok = false;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string baseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

int openDirectory(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// "/a/b/" gives "/a", "b" gives ".", and "/" gives "/" again; makeDirectories ends its climb on a
// parent equal to the path.
std::string parentDirectory(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

bool renameNoReplace(const std::string& from, const std::string& to) {
  return renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to, from + " -> " + to);
}

bool renameNoReplaceAt(int fromDir, const std::string& fromName, int toDir,
                       const std::string& toName, const std::string& shownAs) {
  if (gFaults.failRename) {
    errno = EIO;
    return false;
  }
  return stepped("rename", shownAs, [&] {
    const char* from = fromName.c_str();
    const char* to = toName.c_str();
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return true;
    // EINVAL and ENOSYS can mean that the flag or the call is not supported; any other error,
    // EEXIST above all, must not reach the plain renameat, which would replace the target.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: check first; the window for a race is accepted there.
    struct stat st {};
    if (fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return false;
    }
    return ::renameat(fromDir, from, toDir, to) == 0;
  });
}

bool renameReplacing(const std::string& from, const std::string& to) {
  if (gFaults.failRename) {
    errno = EIO;
    return false;
  }
  return stepped("rename", from + " -> " + to,
                 [&] { return ::rename(from.c_str(), to.c_str()) == 0; });
}

bool linkNoReplace(const std::string& from, const std::string& to) {
  if (gFaults.failRename) {
    errno = EIO;
    return false;
  }
  // Between the link and the removal both names lead to the same file, so stopping there loses
  // nothing. The result of removeFile is ignored because the file already has its new name.
  if (stepped("link", from + " -> " + to, [&] { return ::link(from.c_str(), to.c_str()) == 0; })) {
    removeFile(from);
    return true;
  }
  // link(2) gives EPERM where hard links are missing and for directories, so both are renamed
  // instead; EEXIST and EXDEV are passed on.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  return renameNoReplace(from, to);
}

bool removeFile(const std::string& path) {
  if (gFaults.failRemove) {
    errno = EIO;
    return false;
  }
  return stepped("unlink", path, [&] { return ::unlink(path.c_str()) == 0; });
}

bool makeDirectory(const std::string& path, unsigned mode) {
  return stepped("mkdir", path,
                 [&] { return ::mkdir(path.c_str(), mode & kPrivateDirectoryMode) == 0; });
}

bool makeDirectories(const std::string& path) {
  if (isDirectory(path)) return true;
  if (exists(path)) {
    errno = ENOTDIR;
    return false;
  }
  std::string parent = parentDirectory(path);
  // Climbs until a directory exists, then makes the missing ones on the way back: with only /a
  // there, /a/b/c makes /a/b first, then /a/b/c.
  if (parent != path && !makeDirectories(parent)) return false;
  // Another process may make it in between: a directory there is all that is asked for.
  return makeDirectory(path) || (errno == EEXIST && isDirectory(path));
}

bool removeTree(const std::string& path) {
  if (gFaults.failRemove) {
    errno = EIO;
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    return stepped("unlink", path, [&] { return ::unlink(path.c_str()) == 0; });
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The call takes over fd and closes it, even when it fails. The top directory is left in place
  // if something below could not be removed.
  if (!removeDirectoryContent(fd, path)) return false;
  return stepped("rmdir", path, [&] { return ::rmdir(path.c_str()) == 0; });
}

bool removeAt(int dirFd, const std::string& name, bool directory, const std::string& path,
              const std::function<bool()>& stillSo) {
  if (gFaults.failRemove) {
    errno = EIO;
    return false;
  }
  return stepped(directory ? "rmdir" : "unlink", path, [&] {
    // Asked after the first step, so whatever a hook changes there is still noticed; unlinkat
    // follows directly to keep the gap small.
    if (stillSo && !stillSo()) {
      errno = EBUSY;
      return false;
    }
    return ::unlinkat(dirFd, name.c_str(), directory ? AT_REMOVEDIR : 0) == 0;
  });
}

bool removeTreeContent(int dirFd, const std::string& path) {
  if (gFaults.failRemove) {
    errno = EIO;
    return false;
  }
  // removeDirectoryContent closes the descriptor it gets, so it works on a duplicate and the
  // caller's stays open. The two share one read position, which the walk moves.
  const int own = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  return own >= 0 && removeDirectoryContent(own, path);
}

namespace {

// Runs `call` on path opened for reading.
template <typename Call>
bool onOpenedPath(const std::string& path, Call call) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = call(fd);
  closeKeepingErrno(fd);
  return ok;
}

}  // namespace

bool fsyncPath(const std::string& path) {
  return onOpenedPath(path, [&](int fd) { return fsyncDescriptor(fd, path); });
}

bool fsyncDescriptor(int fd, const std::string& path) {
  if (gFaults.failFsync) {
    errno = EIO;
    return false;
  }
  return stepped("fsync", path, [&] { return ::fsync(fd) == 0; });
}

bool syncFilesystemOf(const std::string& path) {
  return onOpenedPath(path, [&](int fd) { return syncFilesystemOf(fd, path); });
}

bool syncFilesystemOf(int fd, const std::string& path) {
  if (gFaults.failFsync) {
    errno = EIO;
    return false;
  }
  return stepped("syncfs", path, [&] { return ::syncfs(fd) == 0; });
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      closeKeepingErrno(fd);
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool writeWholeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  FileWriter writer;
  std::string temporary;
  for (int attempt = 0; attempt < 100 && !writer.isOpen(); ++attempt) {
    temporary = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    if (!writer.open(temporary) && errno != EEXIST) return false;
  }
  if (!writer.isOpen()) return false;
  // Synced before the rename, or a power cut could leave path naming a file whose data never
  // reached the disk. The mode comes after the content, so an incomplete file stays private.
  bool ok = writer.write(bytes) && writer.sync() && writer.setMode(mode);
  ok = writer.close() && ok;
  if (ok && gFaults.failRename) {
    errno = EIO;
    ok = false;
  }
  // This call returns 0 for success, unlike the bool ones. A false from the directory's fsync
  // below means that path already holds the new bytes but the rename may not survive a power cut.
  if (ok && stepped("rename", temporary + " -> " + path,
                    [&] { return ::rename(temporary.c_str(), path.c_str()); }) == 0) {
    // The new content is in place; what remains is making the rename itself durable.
    return fsyncPath(parentDirectory(path));
  }
  int saved = errno;
  stepped("unlink", temporary, [&] { return ::unlink(temporary.c_str()); });
  errno = saved;
  return false;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileWriter::open(const std::string& path) {
  if (fd_ >= 0) {
    errno = EBUSY;
    return false;
  }
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  path_ = path;
  fd_ = stepped("create", path, [&] { return ::open(path.c_str(), kFlags, kPrivateFileMode); });
  written_ = flushed_ = 0;
  earlyWriteback_ = true;
  return fd_ >= 0;
}

bool FileWriter::openUnnamed(const std::string& directory) {
  if (fd_ >= 0) {
    errno = EBUSY;
    return false;
  }
  written_ = flushed_ = 0;
  earlyWriteback_ = false;
  path_ = directory + "/(unnamed)";
  fd_ = stepped("create", path_, [&] {
    return ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFileMode);
  });
  if (fd_ >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd_ >= 0;
  // A file system without unnamed files: the name lives only between these two calls.
  static std::atomic<unsigned> counter = 0;
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    path_ = directory + "/.qelvarin-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd_ = stepped("create", path_, [&] { return ::open(path_.c_str(), kFlags, kPrivateFileMode); });
    if (fd_ < 0 && errno != EEXIST) return false;
  }
  // If the name cannot be removed the file would not be unnamed as promised, so it is given up.
  if (fd_ >= 0 && ::unlink(path_.c_str()) != 0) {
    closeKeepingErrno(fd_);
    fd_ = -1;
  }
  return fd_ >= 0;
}

bool FileWriter::write(std::string_view bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  std::size_t allowed = bytes.size();
  bool fault = false;
  if (gFaults.failWritesAfterBytes >= 0) {
    std::int64_t left = gFaults.failWritesAfterBytes - gBytesWritten.load();
    if (left < 0) left = 0;
    // With a limit of 10 and 8 bytes already written by all writers, 5 more find left at 2: two
    // bytes reach the file, then the call fails with ENOSPC, as on a disk that fills up midway.
    if (static_cast<std::uint64_t>(left) < allowed) {
      allowed = static_cast<std::size_t>(left);
      fault = true;
    }
  }
  const char* data = bytes.data();
  while (allowed > 0) {
    ssize_t n = ::write(fd_, data, allowed);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    allowed -= static_cast<std::size_t>(n);
    gBytesWritten += n;
    written_ += static_cast<std::uint64_t>(n);
  }
  if (earlyWriteback_ && written_ - flushed_ >= kWritebackStep) startWriteback();
  if (fault) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

bool FileWriter::writeAt(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // All or nothing here, unlike write(): with a limit of 10 and 8 bytes used, 5 more make 13 and
  // none is written.
  if (gFaults.failWritesAfterBytes >= 0 &&
      gBytesWritten.load() + static_cast<std::int64_t>(bytes.size()) >
          gFaults.failWritesAfterBytes) {
    errno = ENOSPC;
    return false;
  }
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    left -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
    gBytesWritten += n;
  }
  if (offset > written_) written_ = offset;
  return true;
}

void FileWriter::startWriteback() {
  // Start writing the newest stretch, and wait for the one before it: at most two stretches are
  // dirty at any time. Failures here are only a lost optimisation; fsync reports real ones.
  std::uint64_t end = written_ - written_ % kWritebackStep;
  // end is the last full multiple of the step, as the tail is still growing: 20 MiB written at
  // once gives 16, and the next call at 24 starts 16 to 24. write() calls this only with a full
  // step outstanding, so the length is never 0, which would mean up to the end of the file.
  sync_file_range(fd_, static_cast<off64_t>(flushed_), static_cast<off64_t>(end - flushed_),
                  SYNC_FILE_RANGE_WRITE);
  // In that second call this waits for 8 to 16, the stretch just before flushed_; the first call
  // has none before it.
  if (flushed_ >= kWritebackStep) {
    sync_file_range(
        fd_, static_cast<off64_t>(flushed_ - kWritebackStep), static_cast<off64_t>(kWritebackStep),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  flushed_ = end;
}

bool FileWriter::setMode(unsigned mode) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return stepped("chmod", path_, [&] { return ::fchmod(fd_, mode) == 0; });
}

bool FileWriter::sync() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (gFaults.failFsync) {
    errno = EIO;
    return false;
  }
  return stepped("fsync", path_, [&] { return ::fsync(fd_) == 0; });
}

void FileWriter::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileWriter::close() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  int fd = fd_;
  // Cleared before closing, because Linux frees the number even when close reports an error; a
  // second close could hit a file another thread has opened since.
  fd_ = -1;
  return stepped("close", path_, [&] { return ::close(fd) == 0; });
}

void setFaultsForTesting(const FaultPlan& plan) {
  gFaults = plan;
  gBytesWritten = 0;
}

void resetFaultsForTesting() {
  setFaultsForTesting(FaultPlan{});
}

void crashPoint(std::string_view action, const std::string& path) {
  // stepped passes here twice, so the first change takes steps 1 and 2 and the second 3 and 4;
  // without a hook they are only counted.
  const std::int64_t step = ++gSteps;
  if (gStepHook) gStepHook(step, action, path);
}

void setStepHookForTesting(StepHook hook) {
  gStepHook = std::move(hook);
  gSteps = 0;
}

void setCrashAtStepForTesting(std::int64_t step) {
  setStepHookForTesting([step](std::int64_t now, std::string_view, const std::string&) {
    // Step 3 thus dies just before the second change. SIGKILL cannot be caught, so no destructor
    // or cleanup runs. A step of 0 never matches, as counting starts at 1.
    if (now == step) ::raise(SIGKILL);
  });
}

std::int64_t stepCountForTesting() {
  return gSteps;
}

void resetStepsForTesting() {
  setStepHookForTesting(nullptr);
}

}  // namespace qelvarin::fs
