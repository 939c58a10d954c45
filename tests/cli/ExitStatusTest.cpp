// Every outcome of the command line has its exit status, and nothing is touched when the status
// says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "operations/OperationTexts.h"
#include "support/CliFixture.h"
#include "support/FolderTree.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;

// Runs the command line once for each row of a table and compares its exit status, its message on
// stderr and the names left in the data directory. The fixture supplies the paths of one folder
// and its container, and can lock the first into the second or damage the result. Rows hold
// functions that take the fixture, since their paths depend on it. The loop empties the data
// directory, lets the row arrange it, takes a snapshot of an unlocked folder and only then runs
// the command.
class CliExitStatus : public CliFixture {
 public:
  std::string folder() const { return data() + "/报表"; }
  std::string container() const { return folder() + ".lcw"; }
  // The folder locked into its container, by the command line itself.
  void makeContainer() {
    makeSampleTree(folder());
    CliResult locked = run({"lock", folder()});
    // A fatal check leaves only this helper; the caller goes on with the failure recorded.
    ASSERT_EQ(locked.status, 0) << locked.err;
  }
  void flipByteOfContainer(std::uintmax_t at) {
    // Opening for writing needs the owner's write permission, which a container may lack.
    stdfs::permissions(container(), stdfs::perms::owner_write, stdfs::perm_options::add);
    std::fstream file(container(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    file.read(&c, 1);
    // Reading moved the position on by one, and a file stream needs a seek between a read and a
    // write.
    file.seekp(static_cast<std::streamoff>(at));
    // Flipping one bit always gives a different byte, 0x00 to 0x40 or 0x40 to 0x00, and the file
    // keeps its length.
    c = static_cast<char>(c ^ 0x40);
    file.write(&c, 1);
  }
};

struct StatusCase {
  const char* name;
  std::function<void(CliExitStatus&)> arrange;
  std::function<std::vector<std::string>(const CliExitStatus&)> arguments;
  // Nothing means that no password is handed over at all, which is a different case from an empty
  // one.
  std::optional<std::string> password;
  int status;
  // Searched for as a part of stderr, so a fragment of the message is enough.
  std::function<std::string(const CliExitStatus&)> message;  // a line stderr must hold
  // Compared as a whole, so a working file left behind fails the row unless it is listed here.
  // Only the top level counts: "to" stands for everything below it.
  std::vector<std::string> namesAfter;                       // the data directory afterwards
  // For the test build's hooks; none when empty.
  std::function<std::vector<std::string>(const CliExitStatus&)> environment = {};
};

TEST_F(CliExitStatus, EachOutcomeHasItsStatus) {
  auto lockIt = [](const CliExitStatus& f) { return std::vector<std::string>{"lock", f.folder()}; };
  auto unlockIt = [](const CliExitStatus& f) {
    return std::vector<std::string>{"unlock", f.container()};
  };
  auto fixed = [](const char* text) {
    // Captures the pointer and not the text, so fixed() must be given string literals, which
    // outlive the table.
    return [=](const CliExitStatus&) { return std::string(text); };
  };
  auto tree = [](CliExitStatus& f) { makeSampleTree(f.folder()); };
  // Leaves only the container, because a successful lock takes the folder away.
  auto sealed = [](CliExitStatus& f) { f.makeContainer(); };
  const std::vector<StatusCase> cases = {
      {"done",
       tree,
       lockIt,
       kCliPassword,
       0,
       [](const CliExitStatus& f) { return texts::lockSucceeded(f.folder()); },
       {"报表.lcw"}},
      {"failed: the folder is back already",
       [](CliExitStatus& f) {
         f.makeContainer();
         // The lock has just removed the folder, so an empty one is put back in the way of the
         // unlock.
         stdfs::create_directories(f.folder());
       },
       unlockIt,
       kCliPassword,
       1,
       fixed("已经存在，没有改动它"),
       {"报表", "报表.lcw", "报表.lcw8"}},
      // Another program makes the folder just before the restored one would take its name.
      {"failed: the folder appears just before the rename",
       sealed,
       unlockIt,
       kCliPassword,
       1,
       fixed("已经存在，没有改动它"),
       {"报表", "报表.lcw", "报表.lcw8"},
       [](const CliExitStatus& f) {
         // The hook makes the folder during the run, so unlike the row above nothing is in the way
         // when the unlock starts.
         return std::vector<std::string>{"QELVARIN_TEST_MKDIR_AT=rename:" + f.folder()};
       }},
      {"usage: no command",
       tree,
       [](const CliExitStatus&) { return std::vector<std::string>{}; },
       kCliPassword,
       2,
       fixed("缺少命令"),
       {"报表"}},
      {"usage: a password on the command line",
       tree,
       [](const CliExitStatus& f) {
         return std::vector<std::string>{"lock", f.folder(), "--password=pw"};
       },
       std::nullopt,
       2,
       fixed("密码不能写在命令行上"),
       {"报表"}},
      {"usage: no terminal and no --password-fd",
       tree,
       lockIt,
       std::nullopt,
       2,
       fixed("没有终端可以输入密码"),
       {"报表"}},
      {"usage: an empty password", tree, lockIt, "", 2, fixed("请输入密码！"), {"报表"}},
      {"usage: no such entry",
       tree,
       [](const CliExitStatus&) {
         // Far more than the locks this table makes, so the list cannot have such an entry.
         return std::vector<std::string>{"unlock", "--listed", "99"};
       },
       kCliPassword,
       2,
       fixed("列表里没有第 99 项"),
       {"报表"}},
      {"wrong password", sealed, unlockIt, "另一个密码", 3, fixed("不正确的密码！"), {"报表.lcw"}},
      {"not a container",
       [](CliExitStatus& f) { writeFile(f.container(), randomBytes(5000, 3)); },
       unlockIt,
       kCliPassword,
       4,
       fixed("指定文件不是加密文件！"),
       {"报表.lcw"}},
      {"damaged",
       [](CliExitStatus& f) {
         f.makeContainer();
         // The size is read after the lock, so the changed byte lies in the middle of the finished
         // container.
         f.flipByteOfContainer(stdfs::file_size(f.container()) / 2);
       },
       unlockIt,
       kCliPassword,
       4,
       fixed("文件已经被非法篡改！"),
       {"报表.lcw"}},
      {"refused: a container of that name exists",
       [](CliExitStatus& f) {
         makeSampleTree(f.folder());
         writeFile(f.container(), "earlier");
       },
       lockIt,
       kCliPassword,
       5,
       [](const CliExitStatus& f) { return texts::containerExists(f.container(), f.folder()); },
       {"报表", "报表.lcw"}},
      {"refused: a leftover of an earlier lock",
       [](CliExitStatus& f) {
         // The folder is still unlocked here, so the loop also checks that the refusal left its
         // tree as it was.
         makeSampleTree(f.folder());
         writeFile(f.folder() + "压", "leftover");
       },
       lockIt,
       kCliPassword,
       5,
       [](const CliExitStatus& f) { return texts::leftoverExists(f.folder() + "压"); },
       {"报表", "报表压"}},
      {"refused: a folder name too long for its container's",
       [](CliExitStatus& f) { makeSampleTree(f.data() + "/" + std::string(252, 'n')); },
       [](const CliExitStatus& f) {
         // 252 characters and the four of ".lcw" make 256, one more than the 255 bytes a file name
         // may usually have on Linux, while the folder's own name still fits.
         return std::vector<std::string>{"lock", f.data() + "/" + std::string(252, 'n')};
       },
       kCliPassword,
       5,
       fixed("它的名字太长"),
       {std::string(252, 'n')}},
      {"refused: --to onto a folder that is there",
       [](CliExitStatus& f) {
         f.makeContainer();
         stdfs::create_directories(f.data() + "/to/报表");
       },
       [](const CliExitStatus& f) {
         return std::vector<std::string>{"unlock", "--to", f.data() + "/to", f.container()};
       },
       kCliPassword,
       5,
       fixed("已经存在，没有解密"),
       {"to", "报表.lcw"}},
      {"refused: the folder holds the program",
       tree,
       [](const CliExitStatus& f) {
         // The folder to lock is not the sample tree; that one only stands by and must stay as it
         // was.
         return std::vector<std::string>{"lock", f.program()};
       },
       kCliPassword,
       5,
       fixed("本软件和它的已加密库就在这个文件夹里"),
       {"报表"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one data directory, so what an earlier row left would otherwise show up among the
    // names of the next.
    stdfs::remove_all(data());
    stdfs::create_directories(data());
    c.arrange(*this);
    // True only for a folder that has no container beside it; for other rows the snapshot stays
    // empty and is not compared.
    const bool hadTree = stdfs::exists(folder()) && !stdfs::exists(container());
    const TreeSnapshot before = hadTree ? snapshotTree(folder()) : TreeSnapshot();
    // Calling an empty std::function throws, so rows without hooks get an empty list instead.
    const auto environment = c.environment ? c.environment(*this) : std::vector<std::string>{};
    CliResult result = run(c.arguments(*this), c.password, environment);
    if (c.status != 0) {
      EXPECT_EQ(result.out, "") << "no restored folder is named";
    }
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message(*this)), std::string::npos) << result.err;
    EXPECT_EQ(dataNames(), c.namesAfter);
    // After a successful lock the folder is gone, so only a failed run can be held against the
    // snapshot.
    if (hadTree && c.status != 0) {
      EXPECT_EQ(snapshotTree(folder()), before);
    }
  }
}

}  // namespace
}  // namespace qelvarin::test
