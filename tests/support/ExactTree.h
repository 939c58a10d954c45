/*
 * Records a directory tree as a map from relative path to Item, so that two states of it can be
 * compared with == and a difference printed by gtest. snapshotOf starts the walk at the root;
 * snapshot reads one entry without following links, then calls itself for a directory's children,
 * passing the open directory's descriptor as their parent. Failed system calls are fatal gtest
 * assertions, so the walk belongs inside a running test.
 */
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace qelvarin::test {

// What stands at one relative path, exactly: kind, permission bits, modification time to the
// nanosecond, and the file's bytes or the link's target.
struct Item {
  char kind = 'f';
  unsigned mode = 0;
  long long seconds = 0;
  long nanoseconds = 0;
  std::string content;
  unsigned links = 1;  // names of a file; a directory's count
  bool operator==(const Item& other) const {
    return kind == other.kind && mode == other.mode && seconds == other.seconds &&
           nanoseconds == other.nanoseconds && content == other.content && links == other.links;
  }
};
using Snapshot = std::map<std::string, Item>;

inline std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << item.kind << " " << std::oct << item.mode << std::dec << " " << item.seconds << "."
             << item.nanoseconds << " (" << item.content.size() << " bytes, " << item.links
             << " links)";
}

// Walks a tree by descriptors and raw names; the root itself is "".
inline void snapshot(int parent, const std::string& name, const std::string& relative,
                     Snapshot& out) {
  struct stat status {};
  ASSERT_EQ(fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW), 0) << relative;
  Item item;
  item.mode = status.st_mode & 07777;
  item.seconds = status.st_mtim.tv_sec;
  item.nanoseconds = status.st_mtim.tv_nsec;
  item.links = static_cast<unsigned>(status.st_nlink);
  if (S_ISLNK(status.st_mode)) {
    item.kind = 'l';
    // Linux gives a link's own permission bits no meaning, so they are left out of the comparison.
    item.mode = 0;
    std::string target(4096, '\0');
    // readlinkat writes no terminator; only the returned length tells where the target ends.
    const ssize_t length = readlinkat(parent, name.c_str(), target.data(), target.size());
    ASSERT_GE(length, 0);
    item.content = target.substr(0, static_cast<std::size_t>(length));
  } else if (S_ISREG(status.st_mode)) {
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
      item.content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
  } else {
    // Whatever is neither link nor regular file is opened as a directory, so a pipe or socket
    // fails the assertion.
    item.kind = 'd';
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DIR* directory = fdopendir(fd);
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    // Each child is opened by its bare name below this descriptor, so the directory stays open
    // until the last child returns.
    for (const auto& child : names) {
      snapshot(dirfd(directory), child, relative.empty() ? child : relative + "/" + child, out);
    }
    // Closes fd too, which the stream took over in fdopendir.
    closedir(directory);
  }
  out[relative] = item;
}

inline Snapshot snapshotOf(const std::string& root) {
  Snapshot out;
  snapshot(AT_FDCWD, root, "", out);
  return out;
}

}  // namespace qelvarin::test
