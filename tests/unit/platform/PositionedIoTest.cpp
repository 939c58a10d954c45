#include "platform/PositionedIo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

// A range is read or written whole, or the call fails: a file that ends inside the range is an
// error (EIO) rather than a short read that a caller could take for data.
TEST(PositionedIo, RangesAreWholeOrFail) {
  test::TempDir dir;
  const std::string path = dir / "f";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Written past the end: the gap reads as zeros.
  ASSERT_TRUE(fs::pwriteFully(fd, "tail", 4, 10));
  ASSERT_TRUE(fs::pwriteFully(fd, "head", 4, 0));
  std::string back(14, 'x');
  ASSERT_TRUE(fs::preadFully(fd, back.data(), back.size(), 0));
  EXPECT_EQ(back, std::string("head") + std::string(6, '\0') + "tail");
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    bool whole;
  };
  for (const Case c : {Case{0, 14, true}, Case{13, 1, true}, Case{14, 0, true}, Case{13, 2, false},
                       Case{14, 1, false}, Case{100, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    std::string buffer(c.size, '\0');
    errno = 0;
    EXPECT_EQ(fs::preadFully(fd, buffer.data(), buffer.size(), c.offset), c.whole);
    if (!c.whole) {
      EXPECT_EQ(errno, EIO);
    }
  }
  close(fd);
  const int readOnly = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  errno = 0;
  EXPECT_FALSE(fs::pwriteFully(readOnly, "x", 1, 0));
  EXPECT_EQ(errno, EBADF);
  close(readOnly);
}

// A pipe hands over what has arrived so far: the read goes on until everything asked for is in,
// or the writer is gone.
TEST(PositionedIo, ReadUpToGathersPiecesUntilTheEnd) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    for (const char* piece : {"one ", "two ", "three"}) {
      ASSERT_EQ(write(ends[1], piece, std::char_traits<char>::length(piece)),
                static_cast<ssize_t>(std::char_traits<char>::length(piece)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(ends[1]);
  });
  std::string first(8, '\0');
  std::size_t got = 0;
  ASSERT_TRUE(fs::readUpTo(ends[0], first.data(), first.size(), got));
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(first, "one two ");
  std::string rest(100, '\0');
  ASSERT_TRUE(fs::readUpTo(ends[0], rest.data(), rest.size(), got));
  EXPECT_EQ(rest.substr(0, got), "three");
  writer.join();
  close(ends[0]);
}

}  // namespace
}  // namespace qelvarin
