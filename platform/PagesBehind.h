#pragma once

#include <sys/types.h>

namespace qelvarin::fs {

// Lets go of the cached pages of a file that is read once, behind its reader, a stretch at a
// time: the cache never holds the file whole, and no single call takes long (a large file's pages
// let go of all at once, or when it is removed, take a noticeable moment). Purely advice to the
// kernel: nothing in the file changes.
class PagesBehind {
 public:
  static constexpr off_t kStretch = 8 << 20;

  // `fd` is read from offset `from` on; it stays the caller's.
  PagesBehind(int fd, off_t from) : fd_(fd), dropped_(from) {}

  // The reader has come to offset `at`: the pages before it go once a stretch has gathered, or
  // all of them when `last`.
  void readTo(off_t at, bool last = false);

 private:
  int fd_;
  off_t dropped_;  // the pages before this offset were let go of
};

}  // namespace qelvarin::fs
