// Containers made by earlier versions keep opening, exactly as they were made: the test data holds
// two made by the version before the archive reader became our own (a folder of Chinese names, a
// subdirectory with setgid, a link, an empty file; an empty folder), and archives written by other
// programs (names without the UTF-8 flag, in GB18030) open with their names read as GB18030.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "OperationFixture.h"
#include "container/ContainerFile.h"
#include "container/Digest.h"
#include "container/EncryptedFileLayer.h"
#include "operations/ChangePassword.h"
#include "operations/ContainerInspection.h"
#include "support/CraftedZip.h"
#include "support/ExactTree.h"
#include "support/FolderTree.h"
#include "support/RecordingMessages.h"
#include "unit/operations/OperationFixture.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

std::string testData(const std::string& name) {
  const char* root = std::getenv("QELVARIN_TEST_SOURCE_DIR");
  const stdfs::path here =
      root ? stdfs::path(root) / "tests/unit/operations" : stdfs::path(__FILE__).parent_path();
  return (here / "testdata" / name).string();
}

// What a tree holds, with each file's bytes as their MD5.
test::Snapshot hashed(test::Snapshot tree) {
  for (auto& [name, item] : tree) {
    if (item.kind == 'f') item.content = md5Hex(item.content);
    if (item.kind == 'd') item.links = 1;  // depends on the file system
  }
  return tree;
}

// The folder the first test container holds.
test::Snapshot reportFolder() {
  using test::Item;
  return {{"", Item{'d', 0755, 1797273433, 306003982, ""}},
          {"季度 报告.txt", Item{'f', 0640, 981173106, 0, md5Hex("第一季度 revenue\n")}},
          {"空文件", Item{'f', 0644, 1797273433, 0, md5Hex("")}},
          {"链接", Item{'l', 0, 981173106, 0, "季度 报告.txt"}},
          {"子 目录", Item{'d', 02750, 1797273433, 0, ""}},
          {"子 目录/随机.bin", Item{'f', 0644, 1797273433, 0, "579d3fb80071c9aa674be8d3c1300912"}},
          {"子 目录/深", Item{'d', 0755, 946684799, 0, ""}},
          {"子 目录/深/文件", Item{'f', 0644, 1797273433, 0, md5Hex("deep")}}};
}

// The first value of a container, read with its password.
std::int32_t firstValue(const std::string& container, const std::string& password) {
  EncryptedFileLayer layer;
  const int file = layer.open(container, EncryptedFileLayer::kModeRead, password,
                              EncryptedFileLayer::optionValue());
  std::int32_t value = 0;
  if (file == 0 || !layer.readInteger(file, value)) return 0;
  return value;
}

TEST(OldContainers, OpenExactlyAsTheyWereMade) {
  using test::Item;
  const struct {
    const char* file;
    test::Snapshot expected;
  } containers[] = {
      {"71417dd-报表.lcw", reportFolder()},
      {"71417dd-空.lcw", {{"", Item{'d', 0755, 1797273433, 330003981, ""}}}},
  };
  for (const auto& c : containers) {
    SCOPED_TRACE(c.file);
    test::OperationFixture f;
    const std::string folder = f.data + "/folder";
    stdfs::copy_file(testData(c.file), folder + ".lcw");
    ContainerSummary summary;
    EXPECT_TRUE(inspectContainer(
        f.window, folder + ".lcw", "旧密码 pw", [](const CentralEntry&) {}, summary))
        << testing::PrintToString(f.window.messages.texts());
    EXPECT_EQ(summary.entries + 1, c.expected.size());
    f.clearWindow();
    f.unlockChosen(folder + ".lcw", "旧密码 pw");
    ASSERT_TRUE(stdfs::is_directory(folder)) << testing::PrintToString(f.window.messages.texts());
    EXPECT_EQ(hashed(test::snapshotOf(folder)), c.expected);
  }
}

// A new password rewrites an old container in the layout of now (the archive in pieces, its
// digest after it), holding the same archive.
TEST(OldContainers, PasswdRewritesThemInTheLayoutOfNow) {
  test::OperationFixture f;
  const std::string container = f.data + "/folder.lcw";
  stdfs::copy_file(testData("71417dd-报表.lcw"), container);
  ASSERT_EQ(firstValue(container, "旧密码 pw"), kContainerMagic);
  const Outcomes changed = changePassword(f.window, container, "旧密码 pw", "新密码");
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.back().kind, OutcomeKind::PasswordChanged);
  EXPECT_EQ(firstValue(container, "新密码"), kPiecedContainerMagic);
  f.clearWindow();
  f.unlockChosen(container, "新密码");
  ASSERT_TRUE(stdfs::is_directory(f.data + "/folder"))
      << testing::PrintToString(f.window.messages.texts());
  EXPECT_EQ(hashed(test::snapshotOf(f.data + "/folder")), reportFolder());
}

TEST(OldContainers, NamesWithoutTheUtf8FlagAreReadAsGb18030UnlessTheyAreUtf8) {
  const struct {
    std::string stored;
    std::string restored;
  } names[] = {
      {"\xB1\xA8\xB1\xED 2024.txt", "报表 2024.txt"},  // GB18030, as other programs write it
      {"内容.txt", "内容.txt"},                        // UTF-8 without the flag: as it is
      {"plain.txt", "plain.txt"},
      {"caf\xE9\xFF.txt", "caf\xE9\xFF.txt"},  // neither: its bytes
  };
  test::CraftedZip zip;
  for (const auto& name : names) {
    auto fields = test::storedFields(name.stored, name.restored);
    fields.flags = 0;
    zip.list(fields, zip.add(fields, name.restored));
  }
  test::OperationFixture f;
  const std::string folder = f.data + "/folder";
  test::writeFile(f.dir / "foreign.zip", zip.finish());
  test::RecordingMessages quiet;
  ASSERT_TRUE(writeContainer(quiet, folder + ".lcw", "pw", f.dir / "foreign.zip"));
  std::vector<std::string> listed;
  ContainerSummary summary;
  EXPECT_TRUE(inspectContainer(
      f.window, folder + ".lcw", "pw",
      [&](const CentralEntry& entry) { listed.push_back(entry.name); }, summary));
  f.unlockChosen(folder + ".lcw", "pw");
  ASSERT_TRUE(stdfs::is_directory(folder)) << testing::PrintToString(f.window.messages.texts());
  const test::Snapshot tree = test::snapshotOf(folder);
  ASSERT_EQ(tree.size(), std::size(names) + 1);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto item = tree.find(names[i].restored);
    ASSERT_NE(item, tree.end()) << testing::PrintToString(names[i].restored);
    EXPECT_EQ(item->second.content, names[i].restored);
    EXPECT_EQ(listed.at(i), names[i].restored);
  }
}

}  // namespace
}  // namespace qelvarin
