/*
 * Runs openBackup against real files in a temporary directory, with the window, list and platform
 * replaced by recording doubles. The fixture stores a password verifier, makes a sealed backup
 * with a companion file, queues the user's answers and then starts the operation. The tests
 * compare the messages shown and the directory's contents afterwards: success leaves only the
 * output, while a refusal or a failed open or write leaves the backup in place. Faults are
 * switched on after the backup is made, so that they hit only the operation under test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "BackupTestSupport.h"
#include "container/ContainerFile.h"
#include "container/EncryptedFileLayer.h"
#include "operations/BackupFile.h"
#include "operations/Operations.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

using test::binaryBytes;
using test::readBytes;
using test::ScriptedWindow;
using test::snapshot;
using test::TempDir;
using test::writeBytes;

// Used both for the stored verifier and for sealing the backups, so a plain run() passes both
// checks.
constexpr char kPassword[] = "备份口令1";

// The operation must leave the list alone: every call is counted.
class UntouchedList : public ListViewPort {
 public:
  void setDatabaseFile(const std::string&) override { ++calls; }
  void reload() override { ++calls; }
  // The comma operator counts the call first and then returns 0, so the list also looks empty to a
  // caller.
  int rowCount() const override { return ++calls, 0; }
  int columnCount() const override { return ++calls, 0; }
  int currentRow() const override { return ++calls, 0; }
  int currentColumn() const override { return ++calls, 0; }
  std::string cellText(int, int) const override { return ++calls, std::string(); }
  void deleteRow(int) override { ++calls; }
  void setGridVisible(bool) override { ++calls; }
  void setPictureVisible(bool) override { ++calls; }
  void repaintWindow() override { ++calls; }
  // Mutable because the const queries count as well: even reading the list would show up.
  mutable int calls = 0;
};

// Notes, as each message shows, whether the backup is still on disk.
class WatchingWindow : public ScriptedWindow {
 public:
  MessageAnswer showMessage(const MessageRequest& request) override {
    // Recorded before the base class takes over, so the entry describes the disk at the moment the
    // message appears.
    backupPresentAtMessage.push_back(std::filesystem::exists(watched));
    return ScriptedWindow::showMessage(request);
  }
  // Must be set before the operation starts; run() does so.
  std::string watched;
  std::vector<bool> backupPresentAtMessage;
};

// Each test gets its own directory, home and backup. makeBackup() has to come before run(), which
// offers backup_ as the chosen file.
class OpenBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setFastKdfForTesting(true);
    std::filesystem::create_directories(backupDir_);
    std::filesystem::create_directories(platform_.programDirectory());
    writeBytes(dir_ / "config/Qelvarin/backup-password", test::cheapVerifier(kPassword));
  }
  // Both settings are made through free functions rather than members, so without this reset they
  // would carry over into the next test.
  void TearDown() override {
    fs::resetFaultsForTesting();
    setFastKdfForTesting(false);
  }

  // A backup with its companion file, which starts read-only so that hiding it shows.
  void makeBackup(const std::string& name, const std::string& kept) {
    backup_ = backupDir_ + "/" + name;
    std::filesystem::remove(backup_);  // a backup is made under a fresh name only
    ASSERT_TRUE(makeBackupFile(backup_, kept, kPassword));
    // Swaps the last three characters, so a.edb gets the companion a.edt. The name must therefore
    // end in a three-letter extension.
    companion_ = backup_.substr(0, backup_.size() - 3) + "edt";
    writeBytes(companion_, "companion");
    setFileAttributes(companion_, kAttrReadOnly | kAttrArchive);
  }

  // Queues one chosen file and one accepted password entry, then runs the operation to its end.
  // The default is the right password.
  void run(const std::string& typed = kPassword) {
    window_.watched = backup_;
    window_.files.push_back(backup_);
    window_.textAnswers.push_back({true, typed});
    OperationContext context{window_, list_, platform_};
    openBackup(context);
  }

  // Declared first because the home, the backup directory and the platform below are initialised
  // from its path.
  TempDir dir_;
  test::ScopedHome env_{dir_ / "home", dir_ / "config"};
  std::string backupDir_ = dir_ / "备份";
  WatchingWindow window_;
  UntouchedList list_;
  test::RecordingPlatform platform_{dir_ / "program"};
  std::string backup_, companion_;
};

// One backup name with the output name expected for it. The label becomes part of the test's name,
// and keptSize is the number of bytes sealed in the backup.
struct SuccessCase {
  const char* label;
  const char* backupName;
  const char* outputName;
  std::size_t keptSize;
};

// Lets GoogleTest print a parameter by its backup name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const SuccessCase& c) {
  return out << c.backupName;
}

class OpenBackupSuccess : public OpenBackupTest,
                          public ::testing::WithParamInterface<SuccessCase> {};

// Checks the dialogs, then the single message, then the disk. The backup must still exist when
// success is announced and be gone once the operation returns.
TEST_P(OpenBackupSuccess, WritesTheKeptBytesThenConsumesTheBackup) {
  const SuccessCase& c = GetParam();
  const std::string kept = binaryBytes(c.keptSize);
  makeBackup(c.backupName, kept);
  run();

  ASSERT_EQ(window_.fileRequests.size(), 1u);
  EXPECT_EQ(window_.fileRequests[0].dialog, FileDialogId::Backup);
  EXPECT_EQ(window_.fileRequests[0].filter, "");
  EXPECT_EQ(window_.fileRequests[0].initialDirectory, platform_.programDirectory());
  ASSERT_EQ(window_.textRequests.size(), 1u);
  EXPECT_TRUE(window_.textRequests[0].masked);

  // An ASSERT, because the lines below index the first entry.
  ASSERT_EQ(window_.messages.shown.size(), 1u);
  EXPECT_EQ(window_.messages.shown[0], plainMessage("打开加密备份文件成功！"));
  EXPECT_TRUE(window_.backupPresentAtMessage[0]) << "the backup went before the message";

  // Only the output remains: no backup, no companion, no temporary file.
  EXPECT_EQ(snapshot(backupDir_).size(), 1u);
  EXPECT_EQ(readBytes(backupDir_ + "/" + c.outputName), kept);
  EXPECT_EQ(list_.calls, 0);
}

// The expected names fit a cut of 14 bytes counted in GB18030, the length of "已加密备份.edb" (five
// characters of two bytes, plus four). quarterly-report.edb has 20 bytes, so 6 remain: "quarte".
// a.edb is shorter than the cut and stays whole. Size 0 shows that an empty kept file still opens
// successfully.
INSTANTIATE_TEST_SUITE_P(
    Names, OpenBackupSuccess,
    ::testing::Values(SuccessCase{"chinese", "报表已加密备份.edb", "报表(已打开备份)", 150000},
                      SuccessCase{"ascii", "quarterly-report.edb", "quarte(已打开备份)", 10},
                      SuccessCase{"short", "a.edb", "a.edb(已打开备份)", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Failures before the backup is opened: each its own message (or none), nothing on disk touched.
TEST_F(OpenBackupTest, RefusedBeforeTheBackupIsOpened) {
  const MessageRequest wrongPassword{"打开备份文件的密码不正确！", MessageIcon::Error, "",
                                     MessageButtons::Ok};
  // The order matters: the last case removes the stored password and nothing puts it back.
  const struct {
    const char* label;
    bool chooseFile;
    ScriptedWindow::TextAnswer answer;
    bool passwordStored;
    std::vector<MessageRequest> expected;
  } cases[] = {
      {"no file chosen", false, {true, kPassword}, true, {}},
      {"request cancelled", true, {false, kPassword}, true, {}},
      {"empty password", true, {true, ""}, true, {plainMessage("请输入密码！")}},
      {"wrong password", true, {true, "备份口令2"}, true, {wrongPassword}},
      {"no password stored", true, {true, kPassword}, false, {wrongPassword}},
  };
  // One backup serves all the cases, since none of them may change it.
  makeBackup("报表已加密备份.edb", "kept");
  const auto before = snapshot(backupDir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.passwordStored) std::filesystem::remove(dir_ / "config/Qelvarin/backup-password");
    WatchingWindow window;
    if (c.chooseFile) window.files.push_back(backup_);
    window.textAnswers.push_back(c.answer);
    OperationContext context{window, list_, platform_};
    openBackup(context);
    EXPECT_EQ(window.messages.shown, c.expected);
    // The password is asked for only after a file has been chosen; without one the queued answer
    // stays unused.
    EXPECT_EQ(window.textRequests.size(), c.chooseFile ? 1u : 0u);
    EXPECT_EQ(snapshot(backupDir_), before);
  }
}

// A backup that does not open or keeps nothing: a clear message, nothing written, hidden or
// deleted.
TEST_F(OpenBackupTest, UnreadableBackupLeavesEverythingInPlace) {
  const struct {
    const char* label;
    std::function<void(const std::string& path)> make;
    const char* message;
  } cases[] = {
      {"damaged",
       [](const std::string& path) {
         std::string bytes = readBytes(path);
         // Flips a single bit in the middle of the file, leaving its length unchanged.
         bytes[bytes.size() / 2] ^= 0x40;
         writeBytes(path, bytes);
       },
       "备份文件已经损坏！"},
      {"a container chosen",
       [this](const std::string& path) {
         // A ZIP end record with all counts zero, 22 bytes in all, is a complete empty archive.
         writeBytes(dir_ / "archive.zip", "PK\x05\x06" + std::string(18, '\0'));
         test::RecordingMessages messages;
         std::filesystem::remove(path);
         ASSERT_TRUE(writeContainer(messages, path, kPassword, dir_ / "archive.zip"));
       },
       "指定文件不是备份文件！"},
      {"no field",
       [](const std::string& path) {
         std::filesystem::remove(path);
         // Sealed under the right password but without kept content, unlike the empty kept file of
         // the success cases, which opens.
         ASSERT_TRUE(sealBackupDatabase(path, "", kPassword));
       },
       "备份文件中没有备份的内容！"},
      {"sealed under another password",
       [](const std::string& path) {
         std::filesystem::remove(path);
         // The typed password matches the stored verifier, so this mismatch only comes to light
         // when the backup itself is opened.
         ASSERT_TRUE(makeBackupFile(path, "kept", "另一个口令"));
       },
       "打开备份文件的密码不正确！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    makeBackup("报表已加密备份.edb", binaryBytes(5000));
    c.make(backup_);
    // Taken after the case has altered the backup, so the comparison covers only what the
    // operation does.
    const auto before = snapshot(backupDir_);
    // A fresh window drops the messages and requests of the previous case.
    window_ = WatchingWindow();
    run();
    EXPECT_EQ(window_.messages.shown,
              std::vector<MessageRequest>{errorMessage(c.message, std::string())});
    EXPECT_EQ(snapshot(backupDir_), before);
  }
}

// A failed delete does not undo the opening: the output is complete, the success message comes
// first, and the backup remains beside the output.
TEST_F(OpenBackupTest, BackupThatCannotBeDeletedIsReportedAfterSuccess) {
  makeBackup("报表已加密备份.edb", "kept bytes");
  fs::setFaultsForTesting({.failRemove = true});
  run();
  EXPECT_EQ(window_.messages.texts(),
            (std::vector<std::string>{"打开加密备份文件成功！", "删除数据失败！"}));
  EXPECT_EQ(readBytes(backupDir_ + "/报表(已打开备份)"), "kept bytes");
  EXPECT_TRUE(std::filesystem::exists(backup_));
}

// The output never replaces a file of the same name; the kept bytes go to a fresh name, and the
// user is told which.
TEST_F(OpenBackupTest, ExistingOutputFileIsKept) {
  makeBackup("报表已加密备份.edb", "kept bytes");
  writeBytes(backupDir_ + "/报表(已打开备份)", "an earlier output");
  run();
  EXPECT_EQ(readBytes(backupDir_ + "/报表(已打开备份)"), "an earlier output");
  // The free name is formed by adding "(2)" to the taken one. The backup is still consumed,
  // because its content was saved in full.
  EXPECT_EQ(readBytes(backupDir_ + "/报表(已打开备份)(2)"), "kept bytes");
  EXPECT_EQ(window_.messages.texts(),
            (std::vector<std::string>{
                "打开加密备份文件成功！",
                "“报表(已打开备份)”已经存在，备份的内容写入了“报表(已打开备份)(2)”。"}));
  EXPECT_FALSE(std::filesystem::exists(backup_));
}

// A write that fails ends without a message; the backup stays, and no partial output is left.
TEST_F(OpenBackupTest, FailedWriteKeepsTheBackup) {
  // The limit of 1000 bytes lies below the 5000 kept, so that write breaks off partway. The long
  // name needs no fault: 254 bytes less 14, plus the 17 UTF-8 bytes of "(已打开备份)", makes 257, above
  // the usual limit of 255.
  const struct {
    const char* label;
    fs::FaultPlan faults;
    std::string backupName;
  } cases[] = {
      {"disk full", {.failWritesAfterBytes = 1000}, "报表已加密备份.edb"},
      {"fsync fails", {.failFsync = true}, "报表已加密备份.edb"},
      {"rename fails", {.failRename = true}, "报表已加密备份.edb"},
      // The output name ends up longer than a file name may be.
      {"name too long", {}, std::string(250, 'n') + ".edb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case leaves its backup and companion behind, so the directory is emptied to keep the
    // final count at two.
    std::filesystem::remove_all(backupDir_);
    std::filesystem::create_directories(backupDir_);
    makeBackup(c.backupName, binaryBytes(5000));
    const std::string backupBytes = readBytes(backup_);
    window_ = WatchingWindow();
    // Armed only around run(), so neither making the backup nor reading it back is affected.
    fs::setFaultsForTesting(c.faults);
    run();
    fs::resetFaultsForTesting();
    EXPECT_TRUE(window_.messages.shown.empty());
    EXPECT_EQ(readBytes(backup_), backupBytes);
    // The backup and its companion file, and nothing else.
    EXPECT_EQ(snapshot(backupDir_).size(), 2u);
  }
}

}  // namespace
}  // namespace qelvarin
