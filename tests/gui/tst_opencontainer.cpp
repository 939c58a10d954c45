// Starting the program with a container, as the file manager does when a ".lcw" file is opened:
// the next unlock takes that container without the file dialog, once. And the window is drawn
// again as soon as a dialog closes, before the operation goes on.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "container/SecretString.h"
#include "support/GuiFixture.h"
#include "support/WindowDriver.h"
#include "ui/FileDialog.h"
#include "ui/StartArguments.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

// Counts the paint events one widget receives.
class PaintCounter : public QObject {
 public:
  // The filter sits on this one widget, so paints of its parents, siblings or children do not
  // count unless the widget itself is painted too.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // False lets the event go on to the widget, so counting does not stop the painting.
    return false;
  }
};

}  // namespace

class OpenContainerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }
  void containerToOpen_data();
  void containerToOpen();
  void nextUnlockTakesTheContainerOnce_data();
  void nextUnlockTakesTheContainerOnce();
  void windowRepaintedWhenADialogCloses_data();
  void windowRepaintedWhenADialogCloses();
};

void OpenContainerTest::containerToOpen_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("expected");  // relative to the test directory; empty: none

  // The test replaces "@" with its temporary directory, and the expected path gets the same
  // directory put in front. So "@/报表.lcw" must come back as that directory plus "/报表.lcw".
  QTest::newRow("a container") << QStringList{"@/报表.lcw"} << "/报表.lcw";
  QTest::newRow("relative to the working directory") << QStringList{"报表.lcw"} << "/报表.lcw";
  QTest::newRow("the extension in capitals") << QStringList{"@/大写.LCW"} << "/大写.LCW";
  QTest::newRow("no argument") << QStringList{} << "";
  // Both arguments name the same existing container, so it is the number of arguments that leads
  // to no result.
  QTest::newRow("two arguments") << QStringList{"@/报表.lcw", "@/报表.lcw"} << "";
  QTest::newRow("a missing container") << QStringList{"@/没有.lcw"} << "";
  // The folder is really created by the test: a path that exists and ends in ".lcw" is not enough,
  // it must be a file.
  QTest::newRow("a folder named like one") << QStringList{"@/文件夹.lcw"} << "";
  QTest::newRow("another file") << QStringList{"@/报表.txt"} << "";
  // A file with exactly this name exists in the directory, so the refusal rests on the name and
  // not on a missing file.
  QTest::newRow("only the extension") << QStringList{".lcw"} << "";
  QTest::newRow("an option") << QStringList{"--help"} << "";
}

void OpenContainerTest::containerToOpen() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, expected);
  TempDir dir;
  for (const char* name : {"报表.lcw", "大写.LCW", "报表.txt", ".lcw"}) {
    QFile file(QString::fromStdString(dir / name));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  QVERIFY(QDir().mkpath(QString::fromStdString(dir / "文件夹.lcw")));

  std::vector<std::string> given;
  // A copy, because replace() changes the string in place.
  for (QString argument : arguments) {
    given.push_back(
        argument.replace(QLatin1Char('@'), QString::fromStdString(dir.path())).toStdString());
  }
  // The qualified name is needed: inside the class, the test slot of the same name hides the
  // function under test.
  const auto container = qelvarin::containerToOpen(given, dir.path());
  if (expected.isEmpty()) {
    // The result may hold nothing, so it is dereferenced for the failure text only when it has a
    // value.
    QVERIFY2(!container, container ? container->c_str() : "");
  } else {
    QVERIFY(container);
    QCOMPARE(QString::fromStdString(*container), QString::fromStdString(dir.path()) + expected);
  }
}

void OpenContainerTest::nextUnlockTakesTheContainerOnce_data() {
  QTest::addColumn<QString>("entryPoint");
  QTest::newRow("Enter in 编辑框3") << q("编辑框3");
  QTest::newRow("超级按钮2") << q("超级按钮2");
  QTest::newRow("解密文件夹") << q("解密文件夹");
}

void OpenContainerTest::nextUnlockTakesTheContainerOnce() {
  QFETCH(QString, entryPoint);
  WindowFixture fixture;
  const std::string container = fixture.dir / "资料/报表.lcw";
  std::vector<std::string> decrypted, backups;
  PipelineOperations operations;
  operations.decryptContainer = [&](OperationContext& context, const PasswordBoxes&) {
    decrypted.push_back(context.window.chooseFile(FileDialogId::Decrypt, "*.lcw|*.lcw", ""));
  };
  // Asks with a different dialog id than the unlock, which shows whether the waiting container is
  // handed to the wrong dialog.
  operations.openBackup = [&](OperationContext& context, const PasswordBoxes&) {
    backups.push_back(context.window.chooseFile(FileDialogId::Backup, "", "/"));
  };
  auto window = fixture.open(operations);
  QVERIFY(window);
  window->useContainerForNextUnlock(container);
  QApplication::setActiveWindow(window.get());
  resetDialogs();

  WindowDriver driver(*window);
  QCOMPARE(window->focusWidget(), &driver.edit("编辑框3"));
  QCOMPARE(driver.status().text(), QString::fromStdString(container));

  // Another dialog in between is asked as usual and leaves the container for the unlock.
  window->findChild<QAction*>(q("打开备份文件"))->trigger();
  QCOMPARE(FileDialog::log().size(), size_t(1));

  driver.start(entryPoint);
  QCOMPARE(decrypted, std::vector<std::string>{container});
  // The one entry is the backup dialog triggered above. The count rises to 2 only with the second
  // unlock.
  QCOMPARE(FileDialog::log().size(), size_t(1));  // no file dialog for the unlock

  // After that one unlock, the file dialog asks again.
  driver.start(entryPoint);
  QCOMPARE(decrypted.size(), size_t(2));
  // No answer was set for this dialog, so it returns an empty name; the container path here would
  // mean it was handed out twice.
  QCOMPARE(decrypted[1], std::string());
  QCOMPARE(FileDialog::log().size(), size_t(2));
  QCOMPARE(FileDialog::log()[1].title, q("请选定欲解密的文件名："));
  QCOMPARE(backups, std::vector<std::string>{std::string()});
}

void OpenContainerTest::windowRepaintedWhenADialogCloses_data() {
  QTest::addColumn<QString>("dialog");
  QTest::newRow("folder browser") << "folder";
  QTest::newRow("open-file dialog") << "file";
  QTest::newRow("input box") << "input";
}

void OpenContainerTest::windowRepaintedWhenADialogCloses() {
  QFETCH(QString, dialog);
  WindowFixture fixture;
  // The operation has to exist before the window, and the counter needs the window's central
  // widget. The pointer bridges the two and must be set before the operation starts.
  PaintCounter* counter = nullptr;
  // Stays at -1 if the operation never runs, which the check after the start catches.
  int paintedBefore = -1, paintedAfter = -1;
  PipelineOperations operations;
  // The operation's next step runs right after the dialog returns, without the event loop.
  operations.encryptFolder = [&](OperationContext& context, const PasswordBoxes&) {
    // Both counts are read inside the operation, right around the dialog call, so a paint
    // delivered after the operation returns cannot make the test pass.
    paintedBefore = counter->count;
    SecretString text;
    if (dialog == QLatin1String("folder")) context.window.browseForFolder("文件夹");
    if (dialog == QLatin1String("file")) context.window.chooseFile(FileDialogId::Decrypt, "", "");
    if (dialog == QLatin1String("input")) context.window.askText("密码：", "", true, text);
    paintedAfter = counter->count;
  };
  auto window = fixture.open(operations);
  QVERIFY(window);
  PaintCounter clientCounter(window->centralWidget());
  counter = &clientCounter;
  // Delivers the paints still pending from opening the window. Left in the queue, one could arrive
  // during the dialog call and pass for the repaint.
  QCoreApplication::processEvents();
  WindowDriver(*window).start(q("超级按钮1"));
  QVERIFY(paintedBefore >= 0);
  // Strictly more, not an exact number, since Qt may merge or split paints.
  QVERIFY2(paintedAfter > paintedBefore, qPrintable(QString::number(paintedAfter)));
}

QTEST_MAIN(OpenContainerTest)
#include "tst_opencontainer.moc"
