/*
 * Checks on real files that the read-only attribute lives in the write permission bits: a setting
 * is applied, read back as attributes, and compared with the mode that stat reports.
 */
#include "platform/FileAttributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(FileAttributes, ReadOnlyMapsToTheWriteBits) {
  struct Case {
    unsigned set;
    unsigned readBack;
  };
  // Hidden and system have no effect here; every setting replaces the read-only state.
  const Case cases[] = {{0x21, 0x21}, {0x20, 0x20}, {0x01, 0x21}, {0x27, 0x21},
                        {0x06, 0x20}, {0x00, 0x20}, {0x21, 0x21}, {0x20, 0x20}};
  test::TempDir dir;
  const std::string path = dir / "报表.lcw";
  std::ofstream(path) << "x";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // One file passes through all the rows in order, so 0x20 after 0x21 also proves that write
  // permission comes back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_TRUE(setFileAttributes(path, c.set));
    EXPECT_EQ(fileAttributes(path), c.readBack);
    mode_t mode = modeOf(path);
    EXPECT_EQ((mode & 0222) == 0, (c.readBack & kAttrReadOnly) != 0);
    if (!(c.readBack & kAttrReadOnly)) {
      EXPECT_TRUE(mode & S_IWUSR);
    }
    EXPECT_EQ(mode & 0444, 0444u);  // reading is never taken away
  }
}

TEST(FileAttributes, NothingAtThePath) {
  test::TempDir dir;
  EXPECT_FALSE(setFileAttributes(dir / "missing", kAttrArchive));
  // Zero sets a missing file apart: in the table above an existing one reads back as at least
  // 0x20.
  EXPECT_EQ(fileAttributes(dir / "missing"), 0u);
}

}  // namespace
}  // namespace qelvarin
