// The fields of our own that an archive carries (a name's bytes, the same file as an earlier one,
// an exact time) are input like any other: a name they give passes every check an unlock makes,
// a hard link only ever joins an earlier file of the same archive, and check reaches the unlock's
// verdict on each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "archive/ArchiveInspector.h"
#include "archive/ChunkChannel.h"
#include "archive/ZipExtractor.h"
#include "support/CraftedZip.h"
#include "support/ExactTree.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"
#include "support/Verdict.h"
#include "zip/CentralDirectory.h"

namespace qelvarin {
namespace {

using test::verdict;

std::string checkVerdict(const std::string& bytes) {
  ArchiveInspector inspector(4096, {});
  for (std::size_t at = 0; at < bytes.size(); at += 100) {
    inspector.feed(std::string_view(bytes).substr(at, 100));
  }
  return verdict(inspector.finish().result);
}

// A stored file with extra fields of ours in its central record.
struct Crafted {
  std::string name;
  std::string data;
  std::string fields;
};

std::string archiveOf(const std::vector<Crafted>& entries) {
  test::CraftedZip zip;
  for (const auto& entry : entries) {
    auto fields = test::storedFields(entry.name, entry.data);
    fields.centralExtra = entry.fields;
    zip.list(fields, zip.add(fields, entry.data));
  }
  return zip.finish();
}

TEST(OwnFields, GiveNamesThatPassEveryCheckAndLinksOnlyWithinTheArchive) {
  const std::string time = TimeField::encode(-86400, 5);
  const struct {
    const char* name;
    std::vector<Crafted> entries;
    std::string expected;
    test::Snapshot tree;  // what an unlock makes where it restores: name -> kind, content, links
  } cases[] = {
      {"a name that climbs out", {{"fine", "x", NameField::encode("../evil")}}, "unsafe", {}},
      {"an absolute name", {{"fine", "x", NameField::encode("/tmp/evil")}}, "unsafe", {}},
      {"two entries given one name",
       {{"a", "x", {}}, {"b", "y", NameField::encode("a")}},
       "unsafe",
       {}},
      {"a name through a file of the archive",
       {{"a", "x", {}}, {"b", "y", NameField::encode("a/b")}},
       "unsafe",
       {}},
      {"a name of bytes, with an exact time",
       {{"stand-in", "x", NameField::encode("caf\xe9") + time}},
       "ok",
       {{"caf\xe9", test::Item{'f', 0644, -86400, 5, "x", 1}}}},
      {"the same file as an earlier one",
       {{"a", "same", {}}, {"b", "same", SameFileField::encode("a")}},
       "ok",
       {{"a", test::Item{'f', 0644, 0, 0, "same", 2}},
        {"b", test::Item{'f', 0644, 0, 0, "same", 2}}}},
      {"the same file as one outside, or a later one, or one of other bytes: copies",
       {{"a", "mine", SameFileField::encode("../../etc/hostname")},
        {"b", "ours", SameFileField::encode("c")},
        {"c", "ours", {}},
        {"d", "different", SameFileField::encode("c")}},
       "ok",
       {{"a", test::Item{'f', 0644, 0, 0, "mine", 1}},
        {"b", test::Item{'f', 0644, 0, 0, "ours", 1}},
        {"c", test::Item{'f', 0644, 0, 0, "ours", 1}},
        {"d", test::Item{'f', 0644, 0, 0, "different", 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string bytes = archiveOf(c.entries);
    test::writeFile(dir / "a.zip", bytes);
    const std::string target = dir / "out";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    EXPECT_EQ(verdict(ZipExtractor::extract(dir / "a.zip", target, {})), c.expected);
    EXPECT_EQ(checkVerdict(bytes), c.expected);
    if (c.expected != "ok") continue;
    test::Snapshot made = test::snapshotOf(target);
    made.erase("");
    for (auto& [name, item] : made) {
      // Times other than our field's come from the DOS time, in local time.
      if (item.nanoseconds != 5) item.seconds = item.nanoseconds = 0;
    }
    EXPECT_EQ(made, c.tree);
  }
}

}  // namespace
}  // namespace qelvarin
