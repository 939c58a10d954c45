// Locking and unlocking real folders through the real main window, from every entry point.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "container/EncryptedFileLayer.h"
#include "platform/Association.h"
#include "platform/FileAttributes.h"
#include "support/GuiFixture.h"
#include "ui/FileDialog.h"
#include "ui/InputBox.h"
#include "ui/ListGrid.h"
#include "ui/MessageBox.h"
#include "unit/pipelines/FolderTree.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

const char* const kPassword = "锁 pw";

void pressEnter(MainWindow& window, const char* edit) {
  QTest::keyClick(named<QLineEdit>(window, edit), Qt::Key_Return);
}

void start(MainWindow& window, const QString& how) {
  if (how == "超级按钮1" || how == "超级按钮2") {
    QTest::mouseClick(named<QPushButton>(window, how.toUtf8().constData()), Qt::LeftButton);
  } else if (how == "编辑框2" || how == "编辑框3") {
    pressEnter(window, how.toUtf8().constData());
  } else if (how == "解密所选文件") {
    auto& grid = *named<ListGrid>(window, "表格1");
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                      grid.visualRect(grid.model()->index(0, 0)).center());
    auto* popup = named<QMenu>(window, "右菜单");
    QTest::mousePress(grid.viewport(), Qt::RightButton, {}, QPoint(20, 10));
    QTRY_VERIFY(popup->isVisible());
    popup->findChild<QAction*>(how)->trigger();
    popup->close();
  } else {
    window.findChild<QAction*>(how)->trigger();  // a menu item
  }
}

}  // namespace

class LockUnlockTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    initGuiTests();
    setFastKdfForTesting(true);
  }
  void init() { resetDialogs(); }
  void roundTrip_data();
  void roundTrip();
};

void LockUnlockTest::roundTrip_data() {
  QTest::addColumn<QString>("lockFrom");
  QTest::addColumn<QString>("unlockFrom");
  QTest::newRow("button, button") << "超级按钮1"
                                  << "超级按钮2";
  QTest::newRow("menu, list") << "加密文件夹"
                              << "解密所选文件";
  QTest::newRow("Enter, menu") << "编辑框2"
                               << "解密文件夹";
  QTest::newRow("button, Enter") << "超级按钮1"
                                 << "编辑框3";
}

void LockUnlockTest::roundTrip() {
  QFETCH(QString, lockFrom);
  QFETCH(QString, unlockFrom);
  WindowFixture fixture;
  TempDir data;
  const std::string folder = data / "我的 文件夹";
  makeSampleTree(folder);
  const auto original = snapshotTree(folder);
  auto window = fixture.open();
  QVERIFY(window);
  resetDialogs();
  auto* label = named<QLabel>(*window, "标签4");
  auto* bar = named<QProgressBar>(*window, "进度条1");

  named<QLineEdit>(*window, "编辑框1")->setText(q(kPassword));
  named<QLineEdit>(*window, "编辑框2")->setText(q(kPassword));
  FileDialog::setNextDirectory(q(folder));
  start(*window, lockFrom);

  QCOMPARE(shownMessages(), (std::vector<std::string>{"创建加密文件“" + folder + "”成功！",
                                                      fixture.dir / "已加密库不存在"}));
  QVERIFY(!std::filesystem::exists(folder));
  QVERIFY(std::filesystem::exists(folder + ".lcw"));
  for (const char* gone : {"压", "压密", "原"}) QVERIFY(!std::filesystem::exists(folder + gone));
  QCOMPARE(fixture.listedPaths(), std::vector<std::string>{folder});
  QCOMPARE(named<ListGrid>(*window, "表格1")->rowCount(), 1);
  QVERIFY(std::filesystem::exists(fixture.dir / "13668.ico"));
  QCOMPARE(fileAttributes(folder + ".lcw") & kAttrReadOnly, kAttrReadOnly);
  QVERIFY(std::filesystem::exists(lcwMimePackagePath()));
  QVERIFY(std::filesystem::exists(lcwDesktopEntryPath()));
  QCOMPARE(label->text(), QString());
  QCOMPARE(bar->value(), 0);

  resetDialogs();
  named<QLineEdit>(*window, "编辑框3")->setText(q(kPassword));
  FileDialog::setNextFileName(q(folder + ".lcw"));
  InputBox::setNextAnswer(q(kPassword));
  MessageBox::setNextAnswer(MessageAnswer::Yes);
  start(*window, unlockFrom);

  QCOMPARE(shownMessages(),
           std::vector<std::string>{"创建解密文件“" + folder + ".lcw”成功！是否打开该文件夹？"});
  QCOMPARE(fixture.platform.openedFolders, std::vector<std::string>{folder});
  QVERIFY(snapshotTree(folder) == original);
  for (const char* gone : {".lcw", ".lcw密", ".lcw8"}) {
    QVERIFY(!std::filesystem::exists(folder + gone));
  }
  QVERIFY(fixture.listedPaths().empty());
  QCOMPARE(named<ListGrid>(*window, "表格1")->rowCount(), 0);
  QCOMPARE(label->text(), QString());
  QCOMPARE(bar->value(), 0);
  if (unlockFrom == "解密所选文件") {
    QCOMPARE(InputBox::log().size(), size_t(1));
    QVERIFY(InputBox::log()[0].masked);
  }
}

QTEST_MAIN(LockUnlockTest)
#include "tst_lockunlock.moc"
