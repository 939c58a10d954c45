// Opening a backup from the menu item 打开备份文件 of the real window: the dialog and the masked
// password request as the user meets them, the kept bytes written out, the backup consumed, and
// the messages in their order.
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <filesystem>

#include "container/ContainerFile.h"
#include "container/EncryptedFileLayer.h"
#include "operations/BackupFile.h"
#include "platform/BackupPassword.h"
#include "platform/FileSystem.h"
#include "support/DiskState.h"
#include "support/GuiFixture.h"
#include "support/RecordingMessages.h"
#include "support/ShownMessages.h"
#include "support/WindowDriver.h"
#include "ui/FileDialog.h"
#include "ui/InputBox.h"
#include "ui/MessageBox.h"
#include "unit/operations/BackupTestSupport.h"

using namespace qelvarin;
using namespace qelvarin::test;
namespace stdfs = std::filesystem;

namespace {

const QString kPassword = QStringLiteral("备份 口令1");
const std::string kSuccess = "打开加密备份文件成功！";

// A message box with an error icon and no title of its own.
QString untitledErrorBox(const std::string& text) {
  return describe(errorMessage(text, std::string()));
}

// Everything but text: all byte values, NULs included.
std::string keptBytes() {
  return binaryBytes(200 * 1000);
}

}  // namespace

class OpenBackupTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    initGuiTests();
    setFastKdfForTesting(true);
  }
  void cleanup() { fs::resetFaultsForTesting(); }

  void openBackup_data();
  void openBackup();
};

void OpenBackupTest::openBackup_data() {
  // chosen: the file the dialog answers with ("" cancels it); a backup with its companion file,
  // or a container where the name ends in ".lcw". input: the password typed, none for cancel.
  QTest::addColumn<QString>("chosen");
  QTest::addColumn<QStringList>("input");
  QTest::addColumn<bool>("passwordStored");
  QTest::addColumn<bool>("removalFails");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<QStringList>("left");  // the backup's directory afterwards
  QTest::addColumn<bool>("passwordAsked");

  const QString backup = q("报表已加密备份.edb"), companion = q("报表已加密备份.edt");
  const QString output = q("报表(已打开备份)");
  const QString wrongPassword = untitledErrorBox("打开备份文件的密码不正确！");

  QTest::newRow("opened") << backup << QStringList{kPassword} << true << false
                          << QStringList{plainBox(kSuccess)} << QStringList{output} << true;
  QTest::newRow("backup cannot be deleted")
      << backup << QStringList{kPassword} << true << true
      << QStringList{plainBox(kSuccess), plainBox("删除数据失败！")}
      << QStringList{output, backup, companion} << true;
  QTest::newRow("dialog cancelled") << "" << QStringList{kPassword} << true << false
                                    << QStringList{} << QStringList{backup, companion} << false;
  QTest::newRow("password request cancelled")
      << backup << QStringList{} << true << false << QStringList{} << QStringList{backup, companion}
      << true;
  QTest::newRow("empty password") << backup << QStringList{""} << true << false
                                  << QStringList{plainBox("请输入密码！")}
                                  << QStringList{backup, companion} << true;
  QTest::newRow("wrong password") << backup << QStringList{q("别的 口令1")} << true << false
                                  << QStringList{wrongPassword} << QStringList{backup, companion}
                                  << true;
  QTest::newRow("no password stored")
      << backup << QStringList{kPassword} << false << false << QStringList{wrongPassword}
      << QStringList{backup, companion} << true;
  QTest::newRow("a container chosen") << q("报表.lcw") << QStringList{kPassword} << true << false
                                      << QStringList{untitledErrorBox("指定文件不是备份文件！")}
                                      << QStringList{q("报表.lcw")} << true;
}

void OpenBackupTest::openBackup() {
  QFETCH(QString, chosen);
  QFETCH(QStringList, input);
  QFETCH(bool, passwordStored);
  QFETCH(bool, removalFails);
  QFETCH(QStringList, boxes);
  QFETCH(QStringList, left);
  QFETCH(bool, passwordAsked);

  WindowFixture fixture;
  fixture.makeList({"/data/一"});
  TempDir backups;
  const std::string password = kPassword.toStdString();
  const std::string backup = backups / "报表已加密备份.edb";
  std::string path = backup;
  if (chosen.endsWith(QStringLiteral(".lcw"))) {
    path = backups / chosen.toStdString();
    writeBytes(backups / "archive", "PK archive bytes");
    RecordingMessages messages;
    QVERIFY(writeContainer(messages, path, password, backups / "archive"));
    stdfs::remove(backups / "archive");
  } else {
    QVERIFY(makeBackupFile(backup, keptBytes(), password));
    writeBytes(backups / "报表已加密备份.edt", "companion");
  }
  const std::string before = readAll(path);
  if (passwordStored) {
    writeBytes(backupPasswordFile(), cheapVerifier(password));
  } else {
    stdfs::remove(backupPasswordFile());
  }

  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  // Left by an earlier unlock that failed: opening a backup leaves them alone.
  ui.status().setText(q("解密进度："));
  ui.progress().setValue(40);
  resetDialogs();
  std::vector<bool> backupThere;
  MessageBox::setObserver(
      [&](const MessageRequest&) { backupThere.push_back(stdfs::exists(backup)); });
  if (removalFails) fs::setFaultsForTesting({.failRemove = true});

  FileDialog::setNextFileName(chosen.isEmpty() ? QString() : QString::fromStdString(path));
  if (!input.isEmpty()) InputBox::setNextAnswer(input[0]);
  ui.start(q("打开备份文件"));
  fs::resetFaultsForTesting();

  QCOMPARE(shownBoxes(), boxes);
  // 通用对话框2 opens in the program directory and lists every file.
  QCOMPARE(FileDialog::log().size(), size_t(1));
  QCOMPARE(FileDialog::log()[0].title, q("请选定已备份的加密文件"));
  QCOMPARE(FileDialog::log()[0].filter, QString());
  QCOMPARE(FileDialog::log()[0].initialDirectory, QString::fromStdString(fixture.dir.path()));
  QVERIFY(!FileDialog::log()[0].directory);
  QCOMPARE(InputBox::log().size(), size_t(passwordAsked ? 1 : 0));
  if (passwordAsked) QVERIFY(InputBox::log()[0].masked);

  QCOMPARE(namesIn(backups.path()), left);
  const std::string output = backups / "报表(已打开备份)";
  if (stdfs::exists(output)) {
    QVERIFY(readAll(output) == keptBytes());
    // The success message comes while the backup is still there: deleting it is the last step.
    QCOMPARE(backupThere.front(), true);
  }
  if (stdfs::exists(path)) QVERIFY(readAll(path) == before);

  QCOMPARE(ui.status().text(), q("解密进度："));
  QCOMPARE(ui.progress().value(), 40);
  QCOMPARE(fixture.listedPaths(), std::vector<std::string>{"/data/一"});
  QCOMPARE(ui.gridTexts(), QStringList{q("/data/一")});
}

QTEST_MAIN(OpenBackupTest)
#include "tst_openbackup.moc"
