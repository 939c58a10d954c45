/*
 * Keeps a log of the file system changes a process makes, in a form that can be replayed. start()
 * writes down the trees as they stand and switches recording on, the qr_ hooks add one line for
 * each change they are told of, and stop() switches it off and writes the text log. File contents
 * go straight to a separate data file, which the lines point into by offset and length. The hooks
 * share the state below without locking, so their calls belong between qr_enter() and qr_leave(),
 * with qr_active() asked first.
 */
#include "FsRecorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qelvarin::test::recorder {
namespace {

// Read without the mutex by qr_active(), hence atomic.
std::atomic<bool> gOn = false;
// Set while this thread is inside the recorder, so that the recorder's own opens and writes are
// not taken for changes of the program.
thread_local bool tInside = false;
std::mutex gMutex;
// The text log stays in memory until stop() writes it; a process that ends before that leaves no
// text log.
std::string gLog;
int gDataFd = -1;
std::uint64_t gDataSize = 0;
std::string gLogPath;
// How often each inode number has been given to a new file. File systems reuse the number of a
// deleted file, and without the count, changes to the new file would be charged to the old one.
std::map<std::pair<dev_t, ino_t>, unsigned> gGeneration;
std::int64_t gSeq = 0;
std::int64_t gStep = 0;
std::string gAction = "start";

// Names may hold spaces or line breaks, which would split a log line, so they are written in hex.
// Empty text becomes "-" to keep its field; a real "-" is written "2d", so the two stay apart.
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = bytes.empty() ? "-" : "";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string idOf(const struct stat& st) {
  auto found = gGeneration.find({st.st_dev, st.st_ino});
  unsigned generation = found == gGeneration.end() ? 0 : found->second;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(generation);
}

// To be called once for each file made, and idOf() from then on. If device 1 reuses inode 7 of a
// file known as "1:7:0", the new file is "1:7:1".
std::string newIdOf(const struct stat& st) {
  ++gGeneration[{st.st_dev, st.st_ino}];
  return idOf(st);
}

std::string timeOf(const struct stat& st) {
  char text[48];
  // The nanoseconds are padded to nine digits: 5 ns after second 100 is "100.000000005", not
  // "100.5".
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                st.st_mtim.tv_nsec);
  return text;
}

std::string mode(const struct stat& st) {
  // Written in decimal without the file type bits, so 0600 appears as 384.
  return std::to_string(st.st_mode & 07777);
}

// Appends bytes to LOG.data; returns where they start.
std::uint64_t keep(std::string_view bytes) {
  std::uint64_t at = gDataSize;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  // write() may take fewer bytes than asked for, so the rest is sent again from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(gDataFd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  gDataSize += bytes.size();
  return at;
}

// The user.* attributes of a file, each as HEX(NAME)=HEX(VALUE), sorted and joined by ','; "-"
// when there are none. Read through fd when path is null.
std::string attributesOf(const char* path, int fd, bool follow) {
  std::string names(65536, '\0');
  ssize_t n = path == nullptr ? flistxattr(fd, names.data(), names.size())
              : follow        ? listxattr(path, names.data(), names.size())
                              : llistxattr(path, names.data(), names.size());
  // A failed call counts as an empty list, so a file system without attributes gives "-".
  names.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::vector<std::string> items;
  // The list is a row of names that each end in a zero byte; reading from at stops at the next
  // one, and the + 1 steps over it.
  for (std::size_t at = 0; at < names.size();) {
    std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.compare(0, 5, "user.") != 0) continue;
    std::string value(65536, '\0');
    ssize_t got = path == nullptr ? fgetxattr(fd, name.c_str(), value.data(), value.size())
                  : follow        ? getxattr(path, name.c_str(), value.data(), value.size())
                                  : lgetxattr(path, name.c_str(), value.data(), value.size());
    if (got < 0) continue;
    value.resize(static_cast<std::size_t>(got));
    items.push_back(hex(name) + "=" + hex(value));
  }
  // The system promises no order for the names, and equal sets have to give equal text.
  std::sort(items.begin(), items.end());
  std::string joined;
  for (const auto& item : items) joined += (joined.empty() ? "" : ",") + item;
  return joined.empty() ? "-" : joined;
}

void line(const std::string& text) {
  gLog += text;
  gLog += '\n';
}

// Numbers the changes from 1 in the order the hooks run, which is the order a replay follows.
void op(const std::string& kindAndArguments) {
  line("op " + std::to_string(++gSeq) + " " + std::to_string(gStep) + " " + hex(gAction) + " " +
       kindAndArguments);
}

// The entry a path names: its directory (kept open to see its time after the change), its last
// name, and what stands there now.
struct Entry {
  int parentFd = -1;
  std::string parentId;
  std::string name;
  bool exists = false;
  struct stat child {};
  ~Entry() {
    if (parentFd >= 0) ::close(parentFd);
  }
  // Asks the open directory at the moment of the call, so it has to be called after the change to
  // give the time that change left. Holding the descriptor keeps this right even if the directory
  // is renamed in between.
  std::string parentTime() const {
    struct stat st {};
    return parentFd >= 0 && fstat(parentFd, &st) == 0 ? timeOf(st) : "0.0";
  }
};

// The result belongs to the caller, who frees it through a unique_ptr or qr_entry_free(). "a/b/"
// gives directory "a" and name "b", "/x" gives "/" and "x", and a bare "x" gives ".", which
// openat() takes relative to dirfd.
Entry* entryOf(int dirfd, const char* path, bool follow) {
  auto* entry = new Entry;
  if (path == nullptr) {  // the file open as dirfd itself
    entry->exists = fstat(dirfd, &entry->child) == 0;
    return entry;
  }
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  auto slash = text.rfind('/');
  std::string directory = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : text.substr(0, slash);
  entry->name = slash == std::string::npos ? text : text.substr(slash + 1);
  // O_PATH is enough for fstat() and needs no read permission on the directory.
  entry->parentFd = openat(dirfd, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat parent {};
  if (entry->parentFd >= 0 && fstat(entry->parentFd, &parent) == 0) entry->parentId = idOf(parent);
  entry->exists = fstatat(dirfd, path, &entry->child, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  return entry;
}

// Logs each entry below a directory, parents before their children. dirPath is carried along only
// because the attribute calls take a path and not a directory descriptor.
void walk(int dirFd, const std::string& dirId, const std::string& dirPath) {
  // closedir() closes the descriptor it was given; the copy leaves dirFd usable for the calls
  // below and for the caller to close.
  DIR* dir = fdopendir(dup(dirFd));
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const auto& name : names) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string id = idOf(st);
    std::string content;
    char kind = 'f';
    if (S_ISDIR(st.st_mode)) {
      kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      kind = 'l';
      // A link's target is stored in the data file like the contents of a file, so the node line
      // has the same shape for both.
      content.resize(4096);
      ssize_t n = readlinkat(dirFd, name.c_str(), content.data(), content.size());
      content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      char buffer[65536];
      ssize_t n = 0;
      while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
      if (fd >= 0) ::close(fd);
    } else {
      // Sockets, pipes and devices get no node and no entry.
      continue;
    }
    std::uint64_t at = keep(content);
    line("node " + id + " " + kind + " " + mode(st) + " " + timeOf(st) + " " + std::to_string(at) +
         " " + std::to_string(content.size()));
    line("entry " + dirId + " " + hex(name) + " " + id);
    const std::string attributes =
        kind == 'l' ? "-" : attributesOf((dirPath + "/" + name).c_str(), -1, false);
    if (attributes != "-") line("attributes " + id + " " + attributes);
    if (kind == 'd') {
      int child = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        walk(child, id, dirPath + "/" + name);
        ::close(child);
      }
    }
  }
}

}  // namespace

// Takes the starting picture of the roots under the lock. The index in each root line is the
// position in roots.
bool start(const std::string& logPath, const std::vector<std::string>& roots) {
  std::lock_guard lock(gMutex);
  gLogPath = logPath;
  gDataFd = ::open((logPath + ".data").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (gDataFd < 0) return false;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    int fd = ::open(roots[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    line("root " + std::to_string(i) + " " + idOf(st) + " " + hex(roots[i]));
    line("node " + idOf(st) + " d " + mode(st) + " " + timeOf(st) + " 0 0");
    const std::string attributes = attributesOf(roots[i].c_str(), -1, false);
    if (attributes != "-") line("attributes " + idOf(st) + " " + attributes);
    walk(fd, idOf(st), roots[i]);
    ::close(fd);
  }
  // Set last, so that nothing done for the starting picture is recorded and a failed start leaves
  // recording off.
  gOn = true;
  return true;
}

void stop() {
  // Cleared before the files are touched: with recording still on, the calls below could be taken
  // for changes and wait for the mutex this thread already holds. Taking the lock then waits for a
  // hook still at work in another thread.
  gOn = false;
  std::lock_guard lock(gMutex);
  ::close(gDataFd);
  gDataFd = -1;
  int fd = ::open(gLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::size_t done = 0;
  while (fd >= 0 && done < gLog.size()) {
    ssize_t n = ::write(fd, gLog.data() + done, gLog.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);
}

// Labels the changes logged from here on, until the next call.
void setStep(std::int64_t step, std::string_view action) {
  std::lock_guard lock(gMutex);
  gStep = step;
  gAction = action;
}

}  // namespace qelvarin::test::recorder

using namespace qelvarin::test::recorder;

extern "C" {

// Must be asked before qr_enter(): the mutex is not recursive, so entering twice on one thread
// would block it.
int qr_active(void) {
  return gOn.load() && !tInside;
}

void qr_enter(void) {
  gMutex.lock();
  tInside = true;
}

void qr_leave(void) {
  tInside = false;
  gMutex.unlock();
}

// Does not follow links, so a dangling link counts as existing.
int qr_exists(int dirfd, const char* path) {
  struct stat st {};
  return fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// existed has to be found out before the open, since afterwards a new file looks like an old one.
// A new file opened with O_TRUNC is logged only as created, and an open that changes nothing is
// not logged.
void qr_after_open(int dirfd, const char* path, int flags, int fd, int existed) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // O_TMPFILE contains the bits of O_DIRECTORY, so the whole mask is compared; testing for any
  // common bit would match a plain directory open.
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    op("tmpfile " + newIdOf(st) + " " + mode(st));
  } else if ((flags & O_CREAT) && !existed) {
    std::unique_ptr<Entry> entry(entryOf(dirfd, path, false));
    op("create " + entry->parentId + " " + hex(entry->name) + " " + newIdOf(st) + " " + mode(st) +
       " " + timeOf(st) + " " + entry->parentTime());
  } else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
    op("truncate " + idOf(st) + " 0 " + timeOf(st));
  }
}

// Has to run before the write, which moves both the position and the size. Appending writes go to
// the end of the file whatever the position is. The result -1 tells qr_after_write() to log
// nothing, as for the standard streams and anything but a regular file.
long long qr_write_offset(int fd) {
  if (fd <= 2) return -1;
  int flags = fcntl(fd, F_GETFL);
  struct stat st {};
  if (flags < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (flags & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
}

// length is the count really written and must not be negative: the cast would turn -1 into a huge
// size.
void qr_after_write(int fd, long long offset, const void* bytes, long long length) {
  struct stat st {};
  if (fd <= 2 || offset < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::uint64_t at = keep({static_cast<const char*>(bytes), static_cast<std::size_t>(length)});
  op("write " + idOf(st) + " " + std::to_string(offset) + " " + std::to_string(at) + " " +
     std::to_string(length) + " " + timeOf(st));
}

// Takes the new size from the file itself, so growing and shrinking are logged alike.
void qr_after_size_change(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  op("truncate " + idOf(st) + " " + std::to_string(st.st_size) + " " + timeOf(st));
}

void* qr_entry_before(int dirfd, const char* path, int follow) {
  return entryOf(dirfd, path, follow != 0);
}

void qr_entry_free(void* entry) {
  delete static_cast<Entry*>(entry);
}

// The entry has to be captured before the removal, because the name no longer leads to the file
// afterwards; only the directory's time is read now.
void qr_entry_removed(const char* kind, void* removed) {
  auto* entry = static_cast<Entry*>(removed);
  if (!entry->exists) return;
  op(std::string(kind) + " " + entry->parentId + " " + hex(entry->name) + " " + idOf(entry->child) +
     " " + entry->parentTime());
}

// Uses idOf(), not newIdOf(), because a link adds a name to the same file. This is also how a file
// opened with O_TMPFILE gets its first name.
void qr_entry_linked(void* from, void* to) {
  auto* source = static_cast<Entry*>(from);
  auto* target = static_cast<Entry*>(to);
  if (!source->exists) return;
  op("link " + target->parentId + " " + hex(target->name) + " " + idOf(source->child) + " " +
     target->parentTime());
}

// The file's identity comes from the source as it was before the rename. A file replaced at the
// destination gets no line of its own, since giving the name to another file already implies it.
void qr_entry_renamed(void* from, void* to) {
  auto* source = static_cast<Entry*>(from);
  auto* target = static_cast<Entry*>(to);
  if (!source->exists) return;
  op("rename " + source->parentId + " " + hex(source->name) + " " + target->parentId + " " +
     hex(target->name) + " " + idOf(source->child) + " " + source->parentTime() + " " +
     target->parentTime());
}

// Called after the directory or link has been made, as its identity and time are read from disk.
// For a link the target takes the place of the mode.
void qr_made(const char* kind, int dirfd, const char* path, const char* target) {
  std::unique_ptr<Entry> entry(entryOf(dirfd, path, false));
  if (!entry->exists) return;
  const struct stat& st = entry->child;
  std::string made = newIdOf(st);
  if (target != nullptr) {
    op(std::string(kind) + " " + entry->parentId + " " + hex(entry->name) + " " + made + " " +
       hex(target) + " " + timeOf(st) + " " + entry->parentTime());
  } else {
    op(std::string(kind) + " " + entry->parentId + " " + hex(entry->name) + " " + made + " " +
       mode(st) + " " + timeOf(st) + " " + entry->parentTime());
  }
}

void qr_meta(const char* kind, int dirfd, const char* path, int fd, int follow) {
  struct stat st {};
  bool ok = path == nullptr ? fstat(fd, &st) == 0
                            : fstatat(dirfd, path, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  if (!ok) return;
  if (std::string_view(kind) == "chmod") {
    op("chmod " + idOf(st) + " " + mode(st));
  } else {
    op("utimes " + idOf(st) + " " + timeOf(st));
  }
}

// Logs the complete set as it stands after the change, not just the one named, so a replay
// replaces the set and a removal needs no line of its own kind.
void qr_attributes(const char* name, const char* path, int fd, int follow) {
  if (std::string_view(name).substr(0, 5) != "user.") return;  // ACLs are not compared
  struct stat st {};
  bool ok =
      path == nullptr ? fstat(fd, &st) == 0 : (follow ? stat(path, &st) : lstat(path, &st)) == 0;
  if (ok) op("attributes " + idOf(st) + " " + attributesOf(path, fd, follow != 0));
}

// A negative fd means a sync of everything, which has no subject. syncfs is logged with the device
// number, because it reaches a whole file system, and other kinds with the file's identity.
void qr_sync(const char* kind, int fd) {
  struct stat st {};
  if (fd < 0) {
    op("sync");
  } else if (fstat(fd, &st) == 0) {
    op(std::string(kind) + " " +
       (std::string_view(kind) == "syncfs" ? std::to_string(st.st_dev) : idOf(st)));
  }
}

}  // extern "C"
