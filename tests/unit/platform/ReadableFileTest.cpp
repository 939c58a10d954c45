/*
 * Checks that fs::readAtMost returns at most limit + 1 bytes, the extra one showing that a file is
 * too long, with real files around the limit and with an endless device.
 */
#include "platform/ReadableFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

// Never more than one byte past the limit, around the reader's 64 KiB pieces too; /dev/zero
// stands for a file that never ends.
TEST(ReadAtMost, StopsOneBytePastTheLimit) {
  test::TempDir dir;
  struct Case {
    std::uint64_t limit;
    std::size_t size;
  };
  const Case cases[] = {{0, 0},         {0, 1},         {10, 10},       {10, 11},       {10, 100},
                        {65535, 65536}, {65536, 65536}, {65536, 65537}, {65536, 200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.size));
    std::string content(c.size, '\0');
    // Neighbouring bytes differ, so a byte dropped or doubled between two pieces shows.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7);
    std::ofstream(dir / "f", std::ios::binary | std::ios::trunc) << content;
    int fd = fs::openRegularFile(dir / "f");
    ASSERT_GE(fd, 0);
    // Earlier content must be replaced, even by nothing when the file is empty.
    std::string bytes = "old";
    EXPECT_TRUE(fs::readAtMost(fd, c.limit, bytes));
    ::close(fd);
    // substr stops at the end: for limit 10, 10 bytes expect 10, but 11 or 100 bytes expect 11.
    EXPECT_EQ(bytes, content.substr(0, static_cast<std::size_t>(c.limit) + 1));
  }

  int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  std::string bytes;
  EXPECT_TRUE(fs::readAtMost(zero, 100000, bytes));
  ::close(zero);
  EXPECT_EQ(bytes, std::string(100001, '\0'));
}

}  // namespace
}  // namespace qelvarin
