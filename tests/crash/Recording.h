#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qelvarin::test {

struct FileTime {
  long long seconds = 0;
  long nanoseconds = 0;
  bool set = false;
};

// One change a process made, as FsRecorder.h logs it; nodes are numbered in the order they were
// first seen.
struct RecordedOp {
  enum Kind {
    Create,
    Tmpfile,
    Mkdir,
    Symlink,
    Link,
    Rename,
    Unlink,
    Rmdir,
    Write,
    Truncate,
    Chmod,
    Utimes,
    Attributes,
    Fsync,
    Fdatasync,
    Syncfs,
    Sync
  };
  Kind kind = Sync;
  std::int64_t step = 0;  // the numbered step it belongs to, and that step's name
  std::string action;
  int node = -1;  // the inode made, written, moved, removed or synced
  int parent = -1, toParent = -1;
  std::string name, toName;
  unsigned mode = 0;
  FileTime time, parentTime, toParentTime;
  std::uint64_t offset = 0, dataOffset = 0, length = 0;  // a write; a truncate's size in length
  std::string target;                                    // a link's target
  std::string attributes;    // all user.* attributes after one was set (FsRecorder.h's form)
  std::uint64_t device = 0;  // syncfs

  bool isSync() const { return kind >= Fsync; }
  bool isData() const { return kind == Write || kind == Truncate; }
  bool isEntry() const { return kind <= Rmdir && kind != Tmpfile; }
  // The directory whose fsync makes this entry change durable: the one it enters or leaves.
  int entryDirectory() const { return kind == Rename ? toParent : parent; }
  std::string describe(const std::vector<std::string>& names) const;
};

// A recording: the state of the roots when it began and the changes in order.
struct Recording {
  struct Node {
    char kind = '?';  // f, d, l; '?' for something outside the roots
    std::uint64_t device = 0;
    bool initial = false;  // stood in a root when recording began
    unsigned mode = 0;
    FileTime time;
    std::uint64_t dataOffset = 0, length = 0;          // initial content or link target
    std::string attributes = "-";                      // initial user.* attributes
    std::vector<std::pair<std::string, int>> entries;  // initial entries of a directory
  };
  std::vector<std::string> ids;  // DEVICE:INODE:GENERATION of each node
  std::vector<Node> nodes;
  std::vector<std::pair<std::string, int>> roots;  // path, node
  std::vector<RecordedOp> ops;
  std::string data;  // bytes written and initial contents
  std::map<std::string, int> byId;

  int node(const std::string& id);
  static std::optional<Recording> read(const std::string& logPath, std::string& error);
  // A short name for a node: its path when recording began or where it was first named.
  std::vector<std::string> nodeNames() const;
};

}  // namespace qelvarin::test
