#include "platform/GuardedRemoval.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/DescriptorCloser.h"
#include "platform/FileSystem.h"
#include "platform/OwnedDescriptor.h"

namespace qelvarin::fs {

namespace {

using Outcome = GuardedRemoval::Outcome;
using Result = GuardedRemoval::Result;

constexpr std::size_t kNameMax = 255;  // bytes in one name
constexpr int kMaxTries = 100;

std::atomic<unsigned long> gAsideCount{0};

// A name nobody else uses: the process and a count, then the entry's own name where it fits, so
// that whoever finds it after a crash knows what it was.
std::string asideName(const std::string& name) {
  std::string aside = std::string(GuardedRemoval::kAsidePrefix) + std::to_string(::getpid()) + "-" +
                      std::to_string(gAsideCount++);
  if (aside.size() + 1 + name.size() <= kNameMax) aside += "-" + name;
  return aside;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The object accepted at the name, unchanged in everything a rename leaves alone. A directory is
// removed only when empty, so its content needs no comparison.
bool sameObject(const struct stat& now, const struct stat& before) {
  if (now.st_dev != before.st_dev || now.st_ino != before.st_ino ||
      (now.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
    return false;
  }
  return S_ISDIR(now.st_mode) ||
         (now.st_size == before.st_size && sameTime(now.st_mtim, before.st_mtim));
}

// Another process that opens a leased file for writing makes the system send SIGIO, which ends a
// process by default. The lease is given up right after the one removal it guards, so the signal
// needs no answer.
void ignoreLeaseBreaks() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGIO, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGIO, &ignore, nullptr);
  });
}

Result failure(Outcome outcome = Outcome::Failed, int error = errno) {
  return {outcome, {}, error != 0 ? error : EIO};
}

// Gives what was taken aside its name again, never over what came there meanwhile; the rename is
// made durable, so that a power cut does not leave it under the private name.
Result putBack(int dirFd, const std::string& aside, const std::string& name,
               const std::string& shownAs, Outcome outcome, int error) {
  Result result{outcome, {}, error};
  if (renameNoReplaceAt(dirFd, aside, dirFd, name, shownAs)) {
    fsyncDescriptor(dirFd, shownAs);
    return result;
  }
  result.keptAs = aside;
  if (errno == EEXIST) {
    for (int n = 1; n <= kMaxTries; ++n) {
      std::string kept = name + std::string(GuardedRemoval::kKeptSuffix);
      if (n > 1) kept += "-" + std::to_string(n);
      if (kept.size() > kNameMax) break;
      if (renameNoReplaceAt(dirFd, aside, dirFd, kept, shownAs)) {
        result.keptAs = kept;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  fsyncDescriptor(dirFd, shownAs);
  return result;
}

}  // namespace

bool GuardedRemoval::isAsideName(const std::string& name, const std::string& entry) {
  const std::string end = "-" + entry;
  return name.rfind(kAsidePrefix, 0) == 0 && name.size() > kAsidePrefix.size() + end.size() &&
         name.compare(name.size() - end.size(), end.size(), end) == 0;
}

Result GuardedRemoval::remove(int dirFd, const std::string& name, const std::string& shownAs,
                              const std::function<bool(const struct stat&)>& accepts,
                              const std::function<bool()>& first, DescriptorCloser* closer) {
  struct stat before {};
  if (fstatat(dirFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Result{Outcome::Gone, {}, 0} : failure();
  }
  if (!accepts(before)) return {Outcome::Changed, {}, 0};
  // Out of every other program's path: nothing renamed onto the name from here on is touched.
  std::string aside;
  for (int tries = 1;; ++tries) {
    aside = asideName(name);
    if (renameNoReplaceAt(dirFd, name, dirFd, aside, shownAs)) break;
    if (errno == ENOENT) return {Outcome::Gone, {}, 0};
    if (errno != EEXIST || tries == kMaxTries) return failure();
  }
  const bool directory = S_ISDIR(before.st_mode);
  struct stat moved {};
  Outcome verdict = Outcome::Removed;
  // A file is examined through a descriptor that holds a read lease until it is removed: no
  // process holds it open for writing then, and none can open it for writing before it is gone
  // without the lease being broken first.
  OwnedDescriptor file(S_ISREG(before.st_mode)
                           ? ::openat(dirFd, aside.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                           : -1);
  bool leased = false;
  if (file.get() >= 0) {
    ignoreLeaseBreaks();
    // Where no lease can be taken (a file system without leases, a file of another user), the
    // checks below are all there is.
    leased = fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0;
    if (!leased && errno == EAGAIN) verdict = Outcome::OpenForWriting;
    if (fstat(file.get(), &moved) != 0)
      return putBack(dirFd, aside, name, shownAs, Outcome::Failed, errno);
  } else if (S_ISREG(before.st_mode) && errno == EWOULDBLOCK) {
    // Another process holds a lease on it: it is in use.
    return putBack(dirFd, aside, name, shownAs, Outcome::OpenForWriting, 0);
  } else if (fstatat(dirFd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    return putBack(dirFd, aside, name, shownAs, Outcome::Failed, errno);
  }
  if (!sameObject(moved, before)) verdict = Outcome::Changed;
  if (verdict != Outcome::Removed) return putBack(dirFd, aside, name, shownAs, verdict, 0);
  if (first && !first()) return putBack(dirFd, aside, name, shownAs, Outcome::Failed, errno);
  // A process that opened it for writing since (by its private name) broke the lease: it waits
  // to write, and the file stays for it. Asked at the last moment before the removal.
  auto leaseHeld = [&] { return fcntl(file.get(), F_GETLEASE) == F_RDLCK; };
  if (removeAt(dirFd, aside, directory, shownAs,
               leased ? std::function<bool()>(leaseHeld) : nullptr)) {
    if (closer != nullptr) closer->close(file.release());
    return {Outcome::Removed, {}, 0};
  }
  const int error = errno;
  if (leased && error == EBUSY)
    return putBack(dirFd, aside, name, shownAs, Outcome::OpenForWriting, 0);
  // Something came into the directory meanwhile.
  if (directory && (error == ENOTEMPTY || error == EEXIST)) {
    return putBack(dirFd, aside, name, shownAs, Outcome::Changed, 0);
  }
  return putBack(dirFd, aside, name, shownAs, Outcome::Failed, error);
}

}  // namespace qelvarin::fs
