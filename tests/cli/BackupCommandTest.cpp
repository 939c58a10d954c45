// The backup password and backups from the command line, checked against what the window's
// "打开备份文件" reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "operations/BackupFile.h"
#include "operations/Operations.h"
#include "platform/BackupPassword.h"
#include "support/CliFixture.h"
#include "support/FakeListView.h"
#include "support/PtySession.h"
#include "support/ScriptedWindow.h"
#include "unit/operations/BackupTestSupport.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;
using CliBackup = CliFixture;

// Holds a space and characters of several bytes in UTF-8, so a password that is split, trimmed or
// cut on its way in no longer matches.
constexpr char kBackupPassword[] = "备份 口令";

// The command line runs as a program of its own, while checkBackupPassword and openBackup run
// inside the test. Both sides must therefore find the same verifier file, and the backup has to
// open from what is on disk alone.
TEST_F(CliBackup, ABackupMadeByTheCommandLineOpensInTheWindowWithTheFilesBytes) {
  CliResult stored = run({"backup-password"}, kBackupPassword);
  ASSERT_EQ(stored.status, 0) << stored.err;
  const std::string verifierFile = backupPasswordFile();
  struct stat status {};
  ASSERT_EQ(stat(verifierFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // rfind with start 0 can match only at the very beginning, so a result of 0 means "starts with".
  EXPECT_EQ(readBytes(verifierFile).rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(readBytes(verifierFile).find(kBackupPassword), std::string::npos);
  EXPECT_EQ(checkBackupPassword(kBackupPassword), BackupPasswordCheck::Matches);

  const std::string file = data() + "/报表";
  const std::string bytes = binaryBytes(300000);
  writeBytes(file, bytes);
  CliResult made = run({"backup", file}, kBackupPassword);
  ASSERT_EQ(made.status, 0) << made.err;
  // The comparison is exact: the source stays, the backup's name is the source's name plus the
  // suffix, and a leftover temporary file would fail here.
  EXPECT_EQ(dataNames(), (std::vector<std::string>{"报表", "报表已加密备份.edb"}));
  EXPECT_EQ(readBytes(file), bytes);

  // The window's operation, as the user would run it on that backup.
  ScriptedWindow window;
  // Both answers are queued before openBackup, which runs to its end within the call.
  window.files.push_back(data() + "/报表已加密备份.edb");
  window.textAnswers.push_back({true, kBackupPassword});
  FakeListView view;
  RecordingPlatform platform(program());
  OperationContext context{window, view, platform};
  openBackup(context);
  // An ASSERT, because the next line indexes the first message.
  ASSERT_EQ(window.messages.shown.size(), 1u);
  EXPECT_EQ(window.messages.shown[0].text, "打开加密备份文件成功！");
  EXPECT_EQ(readBytes(data() + "/报表(已打开备份)"), bytes);
}

// The run without a password comes first, since storing one cannot be undone here. The cases after
// it share one directory: none may change it, so a single look at the end covers them all.
TEST_F(CliBackup, BackupsAreRefusedWithoutTouchingAnything) {
  const std::string file = data() + "/账本";
  writeBytes(file, "账本的内容");
  // No password stored yet.
  CliResult none = run({"backup", file}, kBackupPassword);
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_NE(none.err.find("qelvarin backup-password"), std::string::npos) << none.err;

  ASSERT_EQ(run({"backup-password"}, kBackupPassword).status, 0);
  struct Case {
    const char* name;
    std::string argument;
    std::string password;
    int status;
    const char* message;
  };
  // Not a real backup, only known bytes: if the refused run replaced it, the last check would show
  // that.
  writeBytes(data() + "/旧已加密备份.edb", "an earlier backup");
  writeBytes(data() + "/旧", "新的内容");
  stdfs::create_directories(data() + "/目录");
  // The file cases give the right password, so only the file can be the reason for status 5. The
  // password cases use a file that could be backed up.
  const std::vector<Case> cases = {
      {"wrong backup password", file, "别的", 3, "打开备份文件的密码不正确！"},
      {"the backup exists", data() + "/旧", kBackupPassword, 5, "已经存在"},
      {"not a file", data() + "/目录", kBackupPassword, 5, "不是文件"},
      {"missing", data() + "/没有", kBackupPassword, 5, "不是文件"},
      {"an empty password", file, "", 2, "请输入密码！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliResult result = run({"backup", c.argument}, c.password);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // The order counts in this comparison; the names stand in UTF-8 byte order (旧 begins with E6, 目
  // with E7, 账 with E8).
  EXPECT_EQ(dataNames(), (std::vector<std::string>{"旧", "旧已加密备份.edb", "目录", "账本"}));
  EXPECT_EQ(readBytes(data() + "/旧已加密备份.edb"), "an earlier backup");
}

// FILE is opened once, before the password is asked, and only read through that descriptor:
// whatever FILE is or becomes, the command ends promptly with its own message, and a backup is
// made only of the regular file that FILE named from the start to the end.
TEST_F(CliBackup, OnlyTheRegularFileCheckedIsBackedUp) {
  ASSERT_EQ(run({"backup-password"}, kBackupPassword).status, 0);
  // Must equal the number in the session's environment: 1000 bytes are accepted, 1001 refused.
  constexpr std::size_t kLimit = 1000;  // the test build's limit, below
  const std::string kept = data() + "/账本";
  const std::string other = scratch() + "/另一个";
  writeBytes(other, "another file's bytes");
  // Turns a maker of a link or FIFO into a change at the prompt. The old file goes first, because
  // neither can be created under a name that exists. `make` is a plain function pointer, so only
  // lambdas without captures fit.
  auto swapFor = [](void (*make)(const std::string& file, const std::string& other)) {
    return [make](const std::string& file, const std::string& other) {
      stdfs::remove(file);
      make(file, other);
    };
  };
  auto link = [](const std::string& file, const std::string& target) {
    stdfs::create_symlink(target, file);
  };
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
  auto fifo = [](const std::string& file, const std::string&) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  };

  using Change = std::function<void(const std::string& file, const std::string& other)>;
  struct Case {
    const char* name;
    std::string file;  // FILE as given
    Change before;     // makes FILE (nothing: FILE is `kept`, kLimit bytes)
    Change atPrompt;   // done while the password is asked (nothing: FILE is refused before that)
    int status;
    const char* message;
  };
  // The first five rows are refused before the prompt, the next five change FILE during it, and
  // only the last succeeds.
  const std::vector<Case> cases = {
      {"a link to a file", data() + "/链接", link, nullptr, 5, "不是文件"},
      {"a link to /dev/zero", data() + "/零",
       [](const std::string& f, const std::string&) { stdfs::create_symlink("/dev/zero", f); },
       nullptr, 5, "不是文件"},
      {"a FIFO", data() + "/管道", fifo, nullptr, 5, "不是文件"},
      {"a device", "/dev/zero", nullptr, nullptr, 5, "不是文件"},
      {"a byte over the limit", kept,
       [](const std::string& f, const std::string&) {
         writeBytes(f, std::string(kLimit + 1, 'x'));
       },
       nullptr, 5, "太大"},
      {"swapped for a link", kept, nullptr, swapFor(link), 5, "不是文件"},
      {"swapped for a link to /dev/zero", kept, nullptr,
       swapFor(
           [](const std::string& f, const std::string&) { stdfs::create_symlink("/dev/zero", f); }),
       5, "不是文件"},
      {"swapped for a FIFO", kept, nullptr, swapFor(fifo), 5, "不是文件"},
      {"swapped for another file", kept, nullptr,
       [](const std::string& f, const std::string& o) {
         // The rename puts a different file under the same name, while a descriptor opened earlier
         // still refers to the old one. Copying over FILE in place would keep it the same file.
         stdfs::copy_file(o, f + ".new");
         stdfs::rename(f + ".new", f);
       },
       5, "换成了另一个文件"},
      {"grows past the limit", kept, nullptr,
       [](const std::string& f, const std::string&) {
         // Still the same file, now 1000 + 1 = 1001 bytes, so a size checked only before the
         // prompt would miss it.
         std::ofstream(f, std::ios::binary | std::ios::app) << "y";
       },
       5, "太大"},
      {"exactly the limit", kept, nullptr, nullptr, 0, "做好备份"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = binaryBytes(kLimit);
    // /dev/zero has no `before` and is not `kept`, so neither branch writes to it.
    if (c.before) {
      c.before(c.file, other);
    } else if (c.file == kept) {
      writeBytes(kept, bytes);
    }
    const std::string backup = c.file + "已加密备份.edb";
    PtySession session(cli(), {"backup", c.file}, {"QELVARIN_TEST_BACKUP_LIMIT=1000"});
    const bool asked = c.atPrompt || c.status == 0;
    if (asked) {
      // The prompt shows that FILE has already been opened; a change made earlier would test the
      // first check instead.
      ASSERT_TRUE(session.waitFor("请输入备份密码：")) << session.screen();
      if (c.atPrompt) c.atPrompt(c.file, other);
      session.type(std::string(kBackupPassword) + "\r");
    }
    EXPECT_EQ(session.finish(20000), c.status) << session.screen();
    EXPECT_NE(session.screen().find(c.message), std::string::npos) << session.screen();
    if (!asked) {
      EXPECT_EQ(session.screen().find("请输入"), std::string::npos) << session.screen();
    }
    EXPECT_EQ(stdfs::exists(backup), c.status == 0);
    if (c.status == 0) {
      BackupFile opened;
      std::string keptBytes;
      ASSERT_EQ(opened.open(backup, kBackupPassword), BackupOpenResult::Ok);
      ASSERT_EQ(opened.readKeptBytes(keptBytes), BackupOpenResult::Ok);
      EXPECT_EQ(keptBytes, bytes);
    }
    // Catches a write that went through a link to its target.
    EXPECT_EQ(readBytes(other), "another file's bytes");
    for (const auto& name : dataNames()) {
      EXPECT_EQ(name.find(".qelvarin-backup"), std::string::npos) << name;
    }
    // Each row starts with an empty directory. remove_all deletes a link itself and not its
    // target, so `other` survives for the next rows.
    for (const auto& entry : stdfs::directory_iterator(data())) stdfs::remove_all(entry.path());
  }
}

// An old password is stored first, so that the failed attempt can be seen to keep it and the
// successful one to replace it.
TEST_F(CliBackup, TheBackupPasswordIsAskedTwiceAndReplacesTheOldOne) {
  ASSERT_EQ(run({"backup-password"}, "旧口令").status, 0);
  PtySession differ(cli(), {"backup-password"});
  ASSERT_TRUE(differ.waitFor("请输入备份密码：")) << differ.screen();
  differ.type("新口令\r");
  ASSERT_TRUE(differ.waitFor("请再次输入备份密码：")) << differ.screen();
  differ.type("新口令2\r");
  EXPECT_EQ(differ.finish(), 2);
  EXPECT_NE(differ.screen().find("两次输入的密码不相同，请重新输入！"), std::string::npos);
  EXPECT_EQ(checkBackupPassword("旧口令"), BackupPasswordCheck::Matches);

  PtySession same(cli(), {"backup-password"});
  ASSERT_TRUE(same.waitFor("请输入备份密码：")) << same.screen();
  same.type("新口令\r");
  ASSERT_TRUE(same.waitFor("请再次输入备份密码：")) << same.screen();
  same.type("新口令\r");
  EXPECT_EQ(same.finish(), 0) << same.screen();
  // No prompt contains these characters, so finding them could only mean that the typing was
  // shown.
  EXPECT_EQ(same.screen().find("新口令"), std::string::npos) << "echoed";
  EXPECT_EQ(checkBackupPassword("新口令"), BackupPasswordCheck::Matches);
  EXPECT_EQ(checkBackupPassword("旧口令"), BackupPasswordCheck::Differs);
  // Only the verifier is left in its directory: no temporary file.
  EXPECT_EQ(stdfs::directory_iterator(stdfs::path(backupPasswordFile()).parent_path())->path(),
            backupPasswordFile());
}

// Root is not stopped by permission bits, so a read-only directory would not fail everywhere; a
// path through a regular file does.
TEST_F(CliBackup, ABackupPasswordThatCannotBeWrittenIsAFailure) {
  // The configuration directory lies below a regular file: ENOTDIR, for root too.
  writeBytes(data() + "/plain file", "x");
  // The variable is set for this run alone and leads the command to a directory it cannot create.
  CliResult result = run({"backup-password"}, kBackupPassword,
                         {"XDG_CONFIG_HOME=" + data() + "/plain file/config"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("不能保存备份密码"), std::string::npos) << result.err;
  EXPECT_EQ(dataNames(), std::vector<std::string>{"plain file"});
}

}  // namespace
}  // namespace qelvarin::test
