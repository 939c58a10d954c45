// One call over several files: every message names the file it is about, and the status is the
// most serious outcome's. And the password as a script gives it: an empty one is answered alike by
// every command that opens a container, a Windows line end is no part of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/CliFixture.h"
#include "support/FolderTree.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;

class CliSeveralFiles : public CliFixture {
 public:
  std::string path(const std::string& name) const { return data() + "/" + name; }
  void lockWith(const std::string& name, const std::string& password) {
    makeSampleTree(path(name));
    CliResult locked = run({"lock", path(name)}, password);
    ASSERT_EQ(locked.status, 0) << locked.err;
  }
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(CliSeveralFiles, EachMessageNamesItsFileAndTheMostSeriousOutcomeDecides) {
  lockWith("好", kCliPassword);
  lockWith("别的密码", "另一个密码");
  writeFile(path("外来.lcw"), randomBytes(5000, 7));
  const std::string good = path("好.lcw"), other = path("别的密码.lcw"), foreign = path("外来.lcw"),
                    missing = path("不在.lcw");

  struct Case {
    const char* name;
    std::vector<std::string> files;
    int status;
  };
  const std::vector<Case> cases = {
      {"good, wrong password, foreign", {good, other, foreign}, 4},
      {"and one that cannot be opened", {good, other, foreign, missing}, 1},
      {"foreign before wrong password", {foreign, other}, 4},
      {"wrong password alone beside a good one", {other, good}, 3},
  };
  const std::map<std::string, std::string> messageOf = {
      {other, "不正确的密码！"},
      {foreign, "指定文件不是加密文件！"},
      {missing, "打开指定加密文件失败！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"check", "unlock"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> arguments = {command, "--quiet"};
      if (std::string(command) == "unlock") arguments.push_back("--keep");
      arguments.insert(arguments.end(), c.files.begin(), c.files.end());
      CliResult result = run(arguments);
      EXPECT_EQ(result.status, c.status) << result.err;
      std::vector<std::string> expected;
      for (const auto& file : c.files) {
        if (auto found = messageOf.find(file); found != messageOf.end()) {
          expected.push_back("“" + file + "”：" + found->second);
        }
      }
      EXPECT_EQ(linesOf(result.err), expected) << result.err;
      if (std::string(command) == "unlock") stdfs::remove_all(path("好"));
    }
  }
  // A message that names its file already is left as it is.
  makeSampleTree(path("好"));
  CliResult again = run({"lock", "--quiet", path("好"), path("别的密码")});
  EXPECT_EQ(again.status, 5) << again.err;
  const auto lines = linesOf(again.err);
  ASSERT_EQ(lines.size(), 2u) << again.err;
  EXPECT_EQ(lines[0].rfind("加密文件“" + good + "”已经存在", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "“" + path("别的密码") + "”不是文件夹（或是指向文件夹的链接），不能加密。");
}

TEST_F(CliSeveralFiles, AnEmptyPasswordIsAnsweredAlikeAndAWindowsLineEndIsNoPartOfIt) {
  lockWith("报表", "pw");
  const std::string container = path("报表.lcw");
  for (const char* command : {"unlock", "check", "contents"}) {
    SCOPED_TRACE(command);
    CliResult result = run({command, container}, "");
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.err, "请先输入密码！\n");
    EXPECT_EQ(result.out, "");
  }
  struct Line {
    const char* written;  // what the descriptor holds before its newline
    int status;
  };
  for (const Line& line : {Line{"pw\r", 0}, Line{"pw\r\r", 3}, Line{"\rpw", 3}, Line{"pw", 0}}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(line.written)));
    CliResult result = run({"check", "--quiet", container}, line.written);
    EXPECT_EQ(result.status, line.status) << result.err;
  }
  // Without a newline after it, a '\r' is the password's last byte.
  CliOptions options;
  options.withPasswordFd = true;
  options.passwordLine = "pw\r";
  EXPECT_EQ(runCli(cli(), {"check", "--quiet", container}, options).status, 3);
}

}  // namespace
}  // namespace qelvarin::test
