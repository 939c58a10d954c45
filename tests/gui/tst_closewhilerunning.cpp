// Closing the window while a lock or an unlock runs: the window asks whether to stop it. 是 stops
// it at its next safe point, as Ctrl-C does on the command line, leaving the folder or the
// container as it was, and then the window closes; 否 lets it finish and the window stays.

#include <QTest>
#include <filesystem>

#include "container/EncryptedFileLayer.h"
#include "operations/OperationTexts.h"
#include "support/FolderTree.h"
#include "support/GuiFixture.h"
#include "support/ShownMessages.h"
#include "support/WindowDriver.h"
#include "ui/FileDialog.h"
#include "ui/MessageBox.h"

using namespace qelvarin;
using namespace qelvarin::test;
namespace stdfs = std::filesystem;

namespace {

const QString kPassword = QStringLiteral("关 密码 pw");

const MessageRequest kStopQuestion{
    "有一项操作正在进行。是否停止它并关闭窗口？停止后，文件夹和加密文件都保持原样。",
    MessageIcon::None, std::string(), MessageButtons::YesNo};

}  // namespace

class CloseWhileRunningTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    initGuiTests();
    setFastKdfForTesting(true);
  }

  void closeAsksToStop_data();
  void closeAsksToStop();
  void closeWhenIdleIsNotAsked();
};

void CloseWhileRunningTest::closeAsksToStop_data() {
  QTest::addColumn<bool>("unlock");
  QTest::addColumn<bool>("stop");
  QTest::newRow("lock, 是") << false << true;
  QTest::newRow("lock, 否") << false << false;
  QTest::newRow("unlock, 是") << true << true;
  QTest::newRow("unlock, 否") << true << false;
}

void CloseWhileRunningTest::closeAsksToStop() {
  QFETCH(bool, unlock);
  QFETCH(bool, stop);

  WindowFixture fixture;
  TempDir data;
  const std::string folder = data / "报表";
  const std::string container = folder + ".lcw";
  makeSampleTree(folder);
  const TreeSnapshot original = snapshotTree(folder);

  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  ui.type("编辑框1", kPassword);
  ui.type("编辑框2", kPassword);
  ui.type("编辑框3", kPassword);
  if (unlock) {
    FileDialog::setNextDirectory(QString::fromStdString(folder));
    ui.start(QStringLiteral("超级按钮1"));
    QVERIFY(stdfs::exists(container));
  }
  resetDialogs();

  // The user closes the window as soon as the operation has begun.
  QMetaObject::invokeMethod(window.get(), "close", Qt::QueuedConnection);
  MessageBox::setNextAnswer(stop ? MessageAnswer::Yes : MessageAnswer::No);
  MessageBox::setNextAnswer(MessageAnswer::No);  // "open the restored folder?"
  if (unlock) {
    FileDialog::setNextFileName(QString::fromStdString(container));
    ui.start(QStringLiteral("超级按钮2"));
  } else {
    FileDialog::setNextDirectory(QString::fromStdString(folder));
    ui.start(QStringLiteral("超级按钮1"));
  }

  const std::vector<std::string> shown = shownMessages();
  QVERIFY(!shown.empty());
  QCOMPARE(shownBoxes().front(), describe(kStopQuestion));
  QCOMPARE(window->isVisible(), !stop);
  if (stop) {
    QCOMPARE(shown.back(), unlock ? texts::unlockStopped(container) : texts::lockStopped(folder));
    // As it was before: the folder (a lock) or the container and its entry (an unlock).
    QCOMPARE(stdfs::exists(container), unlock);
    QCOMPARE(stdfs::exists(folder), !unlock);
    if (!unlock) QVERIFY(snapshotTree(folder) == original);
    QCOMPARE(fixture.listedPaths().size(), size_t(unlock ? 1 : 0));
  } else {
    // The operation went on to its end; the window stays, and closes when asked again.
    QVERIFY(shown.size() >= 2);
    QCOMPARE(shown[1], unlock ? texts::unlockSucceeded(container) : texts::lockSucceeded(folder));
    QCOMPARE(stdfs::exists(container), !unlock);
    if (unlock) QVERIFY(snapshotTree(folder) == original);
    resetDialogs();
    QVERIFY(window->close());
    QVERIFY(MessageBox::log().empty());
  }
  QVERIFY(!window->isVisible());
}

void CloseWhileRunningTest::closeWhenIdleIsNotAsked() {
  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  resetDialogs();
  QVERIFY(window->close());
  QVERIFY(MessageBox::log().empty());
}

QTEST_MAIN(CloseWhileRunningTest)
#include "tst_closewhilerunning.moc"
