// The early stops of locking and unlocking as the user meets them in the window: the message box,
// what 标签4 and 进度条1 then show, which dialogs came up, and what is left on disk.

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <filesystem>

#include "container/EncryptedFileLayer.h"
#include "operations/OperationTexts.h"
#include "platform/FileSystem.h"
#include "support/DiskState.h"
#include "support/GuiFixture.h"
#include "support/ShownMessages.h"
#include "support/WindowDriver.h"
#include "ui/FileDialog.h"
#include "ui/InputBox.h"
#include "ui/MessageBox.h"

using namespace qelvarin;
using namespace qelvarin::test;
namespace stdfs = std::filesystem;

namespace {

// The password mixes Chinese characters, spaces and ASCII. The locked rows lock with it, so it is
// also the right answer that their wrong passwords miss.
const QString kPassword = QStringLiteral("锁 密码 pw1");
// Where an earlier failure left the bar; a stop that leaves the bar alone leaves it here.
constexpr int kEarlierBar = 33;

}  // namespace

// One data-driven test: each row of stops_data() gets its own window and data directory in
// stops(), which brings them to the row's starting state, triggers one control and then checks
// window, dialogs and disk together.
class LockUnlockStopsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    initGuiTests();
    // Set before any row runs, because the locked rows perform a real lock before the stop they
    // examine.
    setFastKdfForTesting(true);
  }

  void stops_data();
  void stops();
};

void LockUnlockStopsTest::stops_data() {
  // before: "folder" (nothing locked yet), "locked" (locked through the window), "locked, moved"
  // (locked, then the container taken away). dialog: the answer of the folder browser or the
  // open-file dialog, "F" the folder, "C" its container, empty for cancel. input: the input box's
  // answer, none for cancel.
  QTest::addColumn<QString>("before");
  // The name of a button, edit box or menu item. stops() sends 解密所选文件 through the grid's pop-up
  // menu and the rest through start().
  QTest::addColumn<QString>("entryPoint");
  QTest::addColumn<QStringList>("typed");  // 编辑框1, 编辑框2, 编辑框3
  QTest::addColumn<QString>("dialog");
  // A list rather than a string, so that a cancelled box (no element) differs from one confirmed
  // with nothing typed (one empty element).
  QTest::addColumn<QStringList>("input");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<QStringList>("asked");  // the dialog titles shown, in order
  QTest::addColumn<QString>("label");
  // kEarlierBar means the stop left the bar alone. 0 means the bar was reset before the stop, and
  // 40 is where it stands once a password has been refused.
  QTest::addColumn<int>("bar");
  QTest::addColumn<QStringList>("left");    // what the data directory holds afterwards
  // Compared only while the container exists under its own name, so the false in the folder rows
  // and in the moved row is never examined.
  QTest::addColumn<bool>("stillReadOnly");  // the container, where it is left
  // Whether 13668.ico is in the fixture's directory. A refused password pair leaves none, a
  // cancelled folder browser does, and the locked rows have it from their first lock.
  QTest::addColumn<bool>("iconWritten");

  const QString folder = q("报表"), container = q("报表.lcw");
  const QString browser = q("请选定欲加密的文件夹："), fileDialog = q("请选定欲解密的文件名：");
  const QString inputBox = q("请输入解密密码：");
  const QString locking = q("加密进度："), unlocking = q("解密进度：");
  const QString wrongPassword = errorBox("不正确的密码！");

  // The browser has its answer "F" ready although it must not open. If the password check let this
  // through, the title would turn up in asked and the folder would be locked.
  QTest::newRow("超级按钮1, 编辑框1 empty")
      << "folder" << q("超级按钮1") << QStringList{"", kPassword, ""} << "F" << QStringList{}
      << QStringList{plainBox("请输入密码！")} << QStringList{} << locking << kEarlierBar
      << QStringList{folder} << false << false;
  // The two passwords differ only in A against a, so a comparison that ignored case would carry on
  // to the folder browser.
  QTest::newRow("Enter in 编辑框2, passwords differ in letter case")
      << "folder" << q("编辑框2") << QStringList{q("密码Ab"), q("密码ab"), ""} << "F"
      << QStringList{} << QStringList{plainBox("两次输入的密码不相同，请重新输入！")}
      << QStringList{} << locking << kEarlierBar << QStringList{folder} << false << false;
  QTest::newRow("加密文件夹, 编辑框2 empty")
      << "folder" << q("加密文件夹") << QStringList{kPassword, "", ""} << "F" << QStringList{}
      << QStringList{plainBox("两次输入的密码不相同，请重新输入！")} << QStringList{} << locking
      << kEarlierBar << QStringList{folder} << false << false;
  QTest::newRow("超级按钮1, folder browser cancelled")
      << "folder" << q("超级按钮1") << QStringList{kPassword, kPassword, ""} << "" << QStringList{}
      << QStringList{} << QStringList{browser} << locking << kEarlierBar << QStringList{folder}
      << false << true;

  QTest::newRow("Enter in 编辑框3 empty")
      << "locked" << q("编辑框3") << QStringList{"", "", ""} << "C" << QStringList{}
      << QStringList{plainBox("请先输入密码！")} << QStringList{} << "" << kEarlierBar
      << QStringList{container} << true << true;
  // Unlocking has already set 标签4 and put the bar to 0 when the file dialog opens, so cancelling
  // leaves 0. Cancelling the folder browser when locking leaves the earlier 33.
  QTest::newRow("超级按钮2, file dialog cancelled")
      << "locked" << q("超级按钮2") << QStringList{"", "", kPassword} << "" << QStringList{}
      << QStringList{} << QStringList{fileDialog} << unlocking << 0 << QStringList{container}
      << true << true;
  QTest::newRow("解密文件夹, wrong password in 编辑框3")
      << "locked" << q("解密文件夹") << QStringList{"", "", q("错的 pw")} << "C" << QStringList{}
      << QStringList{wrongPassword} << QStringList{fileDialog} << unlocking << 40
      << QStringList{container} << true << true;
  QTest::newRow("解密所选文件, input box cancelled")
      << "locked" << q("解密所选文件") << QStringList{"", "", kPassword} << "" << QStringList{}
      << QStringList{} << QStringList{inputBox} << unlocking << kEarlierBar
      << QStringList{container} << true << true;
  // 编辑框3 holds the right password: only the input box counts.
  QTest::newRow("解密所选文件, wrong password typed in the input box")
      << "locked" << q("解密所选文件") << QStringList{"", "", kPassword} << ""
      << QStringList{q("错的 pw")} << QStringList{wrongPassword} << QStringList{inputBox}
      << unlocking << 40 << QStringList{container} << true << true;
  // Confirming an empty box is not a cancel: the empty text is tried as a password and refused,
  // which takes the bar to 40 instead of leaving it at 33.
  QTest::newRow("解密所选文件, input box confirmed empty")
      << "locked" << q("解密所选文件") << QStringList{"", "", ""} << "" << QStringList{""}
      << QStringList{wrongPassword} << QStringList{inputBox} << unlocking << 40
      << QStringList{container} << true << true;
  // No password is asked for a container that is not there.
  QTest::newRow("解密所选文件, container moved away")
      << "locked, moved" << q("解密所选文件") << QStringList{"", "", ""} << ""
      << QStringList{kPassword}
      << QStringList{errorBox(texts::listedContainerMissing("@container@"))} << QStringList{}
      << QString() << kEarlierBar << QStringList{} << false << true;
}

void LockUnlockStopsTest::stops() {
  QFETCH(QString, before);
  QFETCH(QString, entryPoint);
  QFETCH(QStringList, typed);
  QFETCH(QString, dialog);
  QFETCH(QStringList, input);
  QFETCH(QStringList, boxes);
  QFETCH(QStringList, asked);
  QFETCH(QString, label);
  QFETCH(int, bar);
  QFETCH(QStringList, left);
  QFETCH(bool, stillReadOnly);
  QFETCH(bool, iconWritten);

  WindowFixture fixture;
  // The list starts empty, so whatever listedBefore holds later comes from the lock made by this
  // row.
  fixture.makeList({});
  TempDir data;
  const std::string folder = data / "报表";
  const std::string container = folder + ".lcw";
  // The rows are built before the temporary directory exists, so the missing container's path is
  // filled in here.
  boxes.replaceInStrings(QStringLiteral("@container@"), QString::fromStdString(container));
  stdfs::create_directories(folder);
  QVERIFY(fs::writeWholeFileAtomically(folder + "/数据.txt", "一些数据"));
  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);

  std::string sealed;
  if (before != QLatin1String("folder")) {
    ui.type("编辑框1", kPassword);
    ui.type("编辑框2", kPassword);
    // The answer has to be waiting before start(), because the operation opens the folder browser
    // while start() runs.
    FileDialog::setNextDirectory(QString::fromStdString(folder));
    ui.start(q("超级按钮1"));
    QVERIFY(stdfs::exists(container));
    sealed = readAll(container);
    if (before == QLatin1String("locked, moved")) stdfs::rename(container, data / "别处.bin");
  }
  // Taken after the preparing lock, so a locked row's own entry belongs to the state that the stop
  // must leave unchanged.
  const std::vector<std::string> listedBefore = fixture.listedPaths();
  // Forgets the dialogs of the preparing lock; its folder browser would otherwise be counted among
  // the titles asked.
  resetDialogs();
  ui.progress().setValue(kEarlierBar);

  ui.type("编辑框1", typed[0]);
  ui.type("编辑框2", typed[1]);
  ui.type("编辑框3", typed[2]);
  const QString answer = dialog == QLatin1String("F")   ? QString::fromStdString(folder)
                         : dialog == QLatin1String("C") ? QString::fromStdString(container)
                                                        : QString();
  // Both dialogs get the same answer, since the row does not say which one opens; the titles
  // compared below tell that.
  FileDialog::setNextDirectory(answer);
  FileDialog::setNextFileName(answer);
  if (!input.isEmpty()) InputBox::setNextAnswer(input[0]);
  if (entryPoint == q("解密所选文件")) {
    ui.chooseInPopup(1, entryPoint);
  } else {
    ui.start(entryPoint);
  }

  QCOMPARE(shownBoxes(), boxes);
  QStringList titles;
  // File dialog titles are collected before input box titles, whatever order they appeared in.
  // This holds as long as no row expects both kinds.
  for (const auto& request : FileDialog::log()) titles << request.title;
  for (const auto& request : InputBox::log()) titles << request.title;
  QCOMPARE(titles, asked);
  QCOMPARE(ui.status().text(), label);
  QCOMPARE(ui.progress().value(), bar);

  if (before == QLatin1String("locked, moved")) left << q("别处.bin");
  // The full listing is compared, so a half-unpacked folder or a leftover temporary file fails the
  // row as well.
  QCOMPARE(namesIn(data.path()), left);
  if (stdfs::exists(folder)) QCOMPARE(readAll(folder + "/数据.txt"), std::string("一些数据"));
  if (stdfs::exists(container)) {
    // sealed is filled only in the locked rows. The folder rows cannot get here with a container,
    // as the listing above would already have failed.
    QVERIFY(readAll(container) == sealed);
    QCOMPARE(isReadOnly(container), stillReadOnly);
  }
  QCOMPARE(fixture.listedPaths(), listedBefore);
  QCOMPARE(stdfs::exists(fixture.dir / "13668.ico"), iconWritten);
  QVERIFY(fixture.platform.openedFolders.empty());
}

QTEST_MAIN(LockUnlockStopsTest)
#include "tst_lockunlockstops.moc"
