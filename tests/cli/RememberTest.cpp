// remember puts existing containers into the list without their password, and a listed entry
// whose container is gone is answered without asking for one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "operations/OperationTexts.h"
#include "support/CliFixture.h"
#include "support/FolderTree.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;

class CliRemember : public CliFixture {
 public:
  std::string path(const std::string& name) const { return data() + "/" + name; }
  // A container made by the command line, then left out of the list.
  void makeUnlisted(const std::string& name) {
    makeSampleTree(path(name));
    ASSERT_EQ(run({"lock", "-q", path(name)}).status, 0);
    ASSERT_EQ(run({"forget", "--all"}).status, 0);
  }
};

TEST_F(CliRemember, EachFileIsCheckedAndListedOnce) {
  makeUnlisted("好");
  makeUnlisted("已在列表");
  ASSERT_EQ(run({"remember", "-q", path("已在列表.lcw")}, std::nullopt).status, 0);
  writeFile(path("外来.lcw"), randomBytes(5000, 11));
  // A container's header with one byte changed past its identity.
  {
    stdfs::copy_file(path("好.lcw"), path("坏头.lcw"));
    stdfs::permissions(path("坏头.lcw"), stdfs::perms::owner_write, stdfs::perm_options::add);
    std::fstream file(path("坏头.lcw"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(40);
    file.put('\x55');
  }
  stdfs::copy_file(path("好.lcw"), path("没有后缀"));
  stdfs::create_directories(path("目录.lcw"));

  struct Case {
    const char* file;
    int status;
    std::string message;
    bool listedAfter;
  };
  const std::vector<Case> cases = {
      {"好.lcw", 0, texts::listed(path("好")), true},
      {"已在列表.lcw", 0, texts::alreadyListed(path("已在列表")), true},
      {"外来.lcw", 4, "指定文件不是加密文件！", false},
      {"坏头.lcw", 4, "文件已经被非法篡改！", false},
      {"不在.lcw", 1, "打开指定加密文件失败！", false},
      {"目录.lcw", 1, "打开指定加密文件失败！", false},
      {"没有后缀", 1, texts::notNamedAsContainer(path("没有后缀")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // No password is read: there is none to give.
    CliResult result = run({"remember", path(c.file)}, std::nullopt);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err, c.message + "\n");
    const std::string folder = path(c.file).substr(0, path(c.file).size() - 4);
    const auto entries = listed();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), folder), c.listedAfter ? 1 : 0);
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{path("已在列表"), path("好")}));

  // Several at once: each message names its file, the most serious outcome decides.
  ASSERT_EQ(run({"forget", "--all"}).status, 0);
  CliResult several = run({"remember", path("好.lcw"), path("不在.lcw"), path("外来.lcw")});
  EXPECT_EQ(several.status, 1) << several.err;
  EXPECT_NE(several.err.find("“" + path("不在.lcw") + "”：打开指定加密文件失败！"),
            std::string::npos)
      << several.err;
  EXPECT_NE(several.err.find("“" + path("外来.lcw") + "”：指定文件不是加密文件！"),
            std::string::npos)
      << several.err;
  EXPECT_EQ(listed(), std::vector<std::string>{path("好")});

  // A remembered container unlocks from the list as a locked one does.
  CliResult unlocked = run({"unlock", "-q", "--listed", "1"});
  EXPECT_EQ(unlocked.status, 0) << unlocked.err;
  EXPECT_EQ(unlocked.out, path("好") + "\n");
  EXPECT_TRUE(listed().empty());
}

TEST_F(CliRemember, AListedEntryWhoseContainerIsGoneAsksForNoPassword) {
  makeSampleTree(path("报表"));
  ASSERT_EQ(run({"lock", "-q", path("报表")}).status, 0);
  stdfs::rename(path("报表.lcw"), path("别处.bin"));
  CliResult result = run({"unlock", "--listed", "1"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, texts::listedContainerMissing(path("报表.lcw")) + "\n");
  EXPECT_EQ(listed(), std::vector<std::string>{path("报表")});
}

}  // namespace
}  // namespace qelvarin::test
