// A lock reads its archive back as it is written, with the unlock's reader, and names the first
// entry that would not come back exactly as it was packed; the folder stays unless all agree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "archive/WrittenArchiveCheck.h"
#include "archive/ZipPacker.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"

namespace qelvarin {
namespace {

TEST(WrittenArchiveCheck, NamesTheFirstEntryThatWouldNotComeBackAsPacked) {
  test::TempDir dir;
  const std::string folder = dir / "folder";
  test::makeSampleTree(folder);
  ZipPacker packer;
  ASSERT_EQ(packer.list(folder), ZipPacker::Result::Ok);
  std::string bytes;
  ASSERT_EQ(packer.write({},
                         [&](std::string_view piece) {
                           bytes.append(piece);
                           return true;
                         }),
            ZipPacker::Result::Ok);
  const std::vector<ZipPacker::Entry> packed = packer.entries();
  ASSERT_GT(packed.size(), 3u);
  // The changes are made to the first regular file (whose mode is its own, unlike a link's).
  std::size_t i = 0;
  while (i < packed.size() && !S_ISREG(packed[i].status.st_mode)) ++i;
  ASSERT_LT(i, packed.size());
  const std::string file = packed[i].relative;

  using Change = std::function<void(std::vector<ZipPacker::Entry>&, std::string&)>;
  const struct {
    const char* name;
    Change change;
    std::optional<std::string> expected;
  } cases[] = {
      {"as written", [](auto&, auto&) {}, std::nullopt},
      {"another name", [i](auto& p, auto&) { p[i].relative += "\\"; }, file + "\\"},
      {"another mode", [i](auto& p, auto&) { p[i].status.st_mode ^= 0100; }, file},
      {"another second", [i](auto& p, auto&) { p[i].status.st_mtim.tv_sec += 1; }, file},
      {"another nanosecond", [i](auto& p, auto&) { p[i].status.st_mtim.tv_nsec ^= 1; }, file},
      {"another kind",
       [i](auto& p, auto&) { p[i].status.st_mode = (p[i].status.st_mode & 07777) | S_IFSOCK; },
       file},
      {"one more entry packed", [](auto& p, auto&) { p.push_back(p.back()); }, std::string()},
      {"an entry's data damaged on its way",
       [](auto&, auto& b) { b[b.find("PK\x03\x04", 1) - 1] ^= 1; }, std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = packed;
    std::string written = bytes;
    c.change(entries, written);
    WrittenArchiveCheck check(entries);
    for (std::size_t at = 0; at < written.size(); at += 1000) {
      check.feed(std::string_view(written).substr(at, 1000));
    }
    EXPECT_EQ(check.finish(), c.expected);
  }
}

}  // namespace
}  // namespace qelvarin
