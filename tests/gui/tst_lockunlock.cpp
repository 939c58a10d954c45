// Locking and unlocking a real folder through the real window, from every entry point: the folder
// comes back exactly, and the files, the list, the grid, the bar, the label and the message boxes
// are what the user sees at each moment.

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "container/EncryptedFileLayer.h"
#include "operations/OperationTexts.h"
#include "platform/Association.h"
#include "platform/FileSystem.h"
#include "resources/EmbeddedResources.h"
#include "support/BarRecorder.h"
#include "support/DiskState.h"
#include "support/FolderTree.h"
#include "support/GuiFixture.h"
#include "support/ShownMessages.h"
#include "support/WindowDriver.h"
#include "ui/FileDialog.h"
#include "ui/InputBox.h"
#include "ui/ListGrid.h"
#include "ui/MainMenus.h"
#include "ui/MessageBox.h"
#include "ui/PictureBox.h"

using namespace qelvarin;
using namespace qelvarin::test;
namespace stdfs = std::filesystem;

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

const QString kPassword = QStringLiteral("锁 密码 pw1");

// What the window shows at the moment a message box comes up, and what is on disk then.
struct Moment {
  QString label;
  int bar;
  bool folderPresent;
  bool containerPresent;
};

// The association is written on every successful lock: start each case without it.
void removeAssociationFiles() {
  stdfs::remove(lcwDesktopEntryPath());
  stdfs::remove(lcwMimePackagePath());
  for (int size : kLcwIconSizes) stdfs::remove(lcwIconPath(size));
}

}  // namespace

class LockUnlockTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    initGuiTests();
    setFastKdfForTesting(true);
  }

  void roundTrip_data();
  void roundTrip();
  void listedUnlockTakesThePickedEntry();
  void lockedFolderListedAfterRestart();
  void secondStartRefusedWhileRunning_data();
  void secondStartRefusedWhileRunning();
};

void LockUnlockTest::roundTrip_data() {
  QTest::addColumn<QString>("lockFrom");
  QTest::addColumn<QString>("unlockFrom");  // 解密所选文件: the grid's pop-up menu
  QTest::addColumn<bool>("answerYes");      // to "open the folder?"
  auto row = [](const char* lockFrom, const char* unlockFrom, bool yes) {
    QTest::addRow("%s, then %s, %s", lockFrom, unlockFrom, yes ? "Yes" : "No")
        << QString::fromUtf8(lockFrom) << QString::fromUtf8(unlockFrom) << yes;
  };
  row("超级按钮1", "超级按钮2", true);
  row("加密文件夹", "编辑框3", false);
  row("编辑框2", "解密文件夹", true);
  row("超级按钮1", "解密所选文件", true);
  row("编辑框2", "解密所选文件", false);
}

void LockUnlockTest::roundTrip() {
  QFETCH(QString, lockFrom);
  QFETCH(QString, unlockFrom);
  QFETCH(bool, answerYes);

  WindowFixture fixture;
  TempDir data;
  const std::string folder = data / "我的 文件夹";
  const std::string container = folder + ".lcw";
  const std::string programDirectory = fixture.dir.path();
  makeSampleTree(folder);
  const TreeSnapshot original = snapshotTree(folder);
  removeAssociationFiles();

  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  BarRecorder bar(ui.progress());
  resetDialogs();
  std::vector<Moment> moments;
  auto watch = [&] {
    MessageBox::setObserver([&](const MessageRequest&) {
      moments.push_back({ui.status().text(), ui.progress().value(), stdfs::exists(folder),
                         stdfs::exists(container)});
    });
  };
  watch();

  // Lock.
  ui.type("编辑框1", kPassword);
  ui.type("编辑框2", kPassword);
  FileDialog::setNextDirectory(q(folder));
  ui.start(lockFrom);

  QCOMPARE(FileDialog::log().size(), size_t(1));
  QVERIFY(FileDialog::log()[0].directory);
  QCOMPARE(FileDialog::log()[0].title, QStringLiteral("请选定欲加密的文件夹："));
  // The first lock on this machine creates the list and says so after the success message.
  QCOMPARE(shownBoxes(),
           (QStringList{describe({texts::lockSucceeded(folder), MessageIcon::Information, "成功",
                                  MessageButtons::Ok}),
                        plainBox(programDirectory + "/已加密库不存在")}));
  // The success box comes with the bar full, the label still set and the container in place.
  QCOMPARE(moments[0].label, QStringLiteral("加密进度："));
  QCOMPARE(moments[0].bar, 100);
  QVERIFY(!moments[0].folderPresent && moments[0].containerPresent);

  QVERIFY(!stdfs::exists(folder));
  QVERIFY(stdfs::exists(container));
  QVERIFY(isReadOnly(container));
  for (const char* gone : {"压", "压密", "原"}) QVERIFY2(!fs::exists(folder + gone), gone);
  QCOMPARE(namesIn(data.path()), QStringList{q("我的 文件夹.lcw")});
  QCOMPARE(fixture.listedPaths(), std::vector<std::string>{folder});
  QCOMPARE(ui.gridTexts(), QStringList{q(folder)});
  QVERIFY(ui.grid().isVisible());
  QVERIFY(ui.picture().isHidden());
  QCOMPARE(ui.status().text(), QString());
  QCOMPARE(ui.progress().value(), 0);

  // The bar climbs through the packing in several steps up to 50, then shows the sealing steps.
  auto sealing = std::find(bar.values.begin(), bar.values.end(), 60);
  QVERIFY(sealing != bar.values.end());
  QVERIFY(sealing - bar.values.begin() >= 3);
  QVERIFY(std::is_sorted(bar.values.begin(), sealing));
  QCOMPARE(*std::prev(sealing), 50);
  QCOMPARE(std::vector<int>(sealing, bar.values.end()), (std::vector<int>{60, 70, 80, 90, 100, 0}));

  // The association: the icon beside the program, and the files that name the program and icon.
  const std::string icon = readAll(programDirectory + "/13668.ico");
  QCOMPARE(icon.size(), size_t(15134));
  QVERIFY(icon == associationIconBytes());
  const std::string desktopEntry = readAll(lcwDesktopEntryPath());
  // The entry starts the window program (here the test that stands for it), with the opened file.
  QVERIFY2(
      desktopEntry.find("Exec=" + lcwExecValue(runningProgramPath()) + "\n") != std::string::npos,
      desktopEntry.c_str());
  QVERIFY(stdfs::exists(lcwIconPath(32)));
  QVERIFY(readAll(lcwMimePackagePath()).find("*.lcw") != std::string::npos);
  QVERIFY(stdfs::path(lcwDesktopEntryPath()).string().starts_with(std::getenv("XDG_DATA_HOME")));

  // Unlock.
  resetDialogs();
  moments.clear();
  bar.values.clear();
  watch();
  MessageBox::setNextAnswer(answerYes ? MessageAnswer::Yes : MessageAnswer::No);
  const bool fromList = unlockFrom == QStringLiteral("解密所选文件");
  if (fromList) {
    // The input box's password counts, whatever 编辑框3 holds.
    ui.type("编辑框3", QStringLiteral("别的 pw"));
    InputBox::setNextAnswer(kPassword);
    ui.chooseInPopup(1, unlockFrom);
    QCOMPARE(InputBox::log().size(), size_t(1));
    QCOMPARE(InputBox::log()[0].prompt, QStringLiteral("欲解密所选文件，请先输入密码："));
    QCOMPARE(InputBox::log()[0].title, QStringLiteral("请输入解密密码："));
    QVERIFY(InputBox::log()[0].masked);
    QVERIFY(FileDialog::log().empty());
  } else {
    ui.type("编辑框3", kPassword);
    FileDialog::setNextFileName(q(container));
    ui.start(unlockFrom);
    QCOMPARE(FileDialog::log().size(), size_t(1));
    QCOMPARE(FileDialog::log()[0].title, QStringLiteral("请选定欲解密的文件名："));
    QCOMPARE(FileDialog::log()[0].filter, QStringLiteral("*.lcw (*.lcw)"));
    QVERIFY(InputBox::log().empty());
  }

  QCOMPARE(shownBoxes(),
           QStringList{describe({texts::unlockSucceeded(container), MessageIcon::Information,
                                 "成功", MessageButtons::YesNo})});
  // The question comes once the folder stands and the container is gone.
  QCOMPARE(moments[0].label, QStringLiteral("解密进度："));
  QCOMPARE(moments[0].bar, 100);
  QVERIFY(moments[0].folderPresent && !moments[0].containerPresent);

  QVERIFY(snapshotTree(folder) == original);
  QCOMPARE(namesIn(data.path()), QStringList{q("我的 文件夹")});
  QVERIFY(fixture.listedPaths().empty());
  QVERIFY(ui.gridTexts().isEmpty());
  QVERIFY(ui.picture().isVisible());
  QCOMPARE(fixture.platform.openedFolders,
           answerYes ? std::vector<std::string>{folder} : std::vector<std::string>{});
  QCOMPARE(ui.status().text(), QString());
  QCOMPARE(ui.progress().value(), 0);
  // 10 to 50 through the checks, then the unpacking up to 100, and back to 0.
  QVERIFY(bar.values.size() >= 7);
  QCOMPARE(std::vector<int>(bar.values.begin(), bar.values.begin() + 5),
           (std::vector<int>{10, 20, 30, 40, 50}));
  QVERIFY(std::is_sorted(bar.values.begin(), bar.values.end() - 1));
  QCOMPARE(*(bar.values.end() - 2), 100);
  QCOMPARE(bar.values.back(), 0);
}

void LockUnlockTest::listedUnlockTakesThePickedEntry() {
  WindowFixture fixture;
  fixture.makeList({});
  TempDir data;
  const std::vector<std::string> folders = {data / "甲 一", data / "乙 二", data / "丙 三"};
  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  ui.type("编辑框1", kPassword);
  ui.type("编辑框2", kPassword);
  for (const std::string& folder : folders) {
    stdfs::create_directories(folder);
    writeFile(folder + "/名字.txt", folder);
    FileDialog::setNextDirectory(q(folder));
    ui.start(QStringLiteral("超级按钮1"));
  }
  QCOMPARE(ui.gridTexts(), (QStringList{q(folders[0]), q(folders[1]), q(folders[2])}));
  const std::string untouched = readAll(folders[0] + ".lcw");

  resetDialogs();
  InputBox::setNextAnswer(kPassword);
  ui.chooseInPopup(2, QStringLiteral("解密所选文件"));

  QCOMPARE(shownBoxes().size(), qsizetype(1));
  QVERIFY(MessageBox::log()[0].text == texts::unlockSucceeded(folders[1] + ".lcw"));
  QCOMPARE(readAll(folders[1] + "/名字.txt"), folders[1]);
  QCOMPARE(namesIn(data.path()), (QStringList{q("丙 三.lcw"), q("乙 二"), q("甲 一.lcw")}));
  QVERIFY(readAll(folders[0] + ".lcw") == untouched);
  QVERIFY(isReadOnly(folders[0] + ".lcw") && isReadOnly(folders[2] + ".lcw"));
  QCOMPARE(fixture.listedPaths(), (std::vector<std::string>{folders[0], folders[2]}));
  QCOMPARE(ui.gridTexts(), (QStringList{q(folders[0]), q(folders[2])}));
  QVERIFY(ui.picture().isHidden());
}

void LockUnlockTest::lockedFolderListedAfterRestart() {
  // The first lock on a machine creates the list; the next start of the program shows it.
  WindowFixture fixture;
  TempDir data;
  const std::string folder = data / "明天 再开";
  stdfs::create_directories(folder);
  writeFile(folder + "/日记.txt", "今天");
  {
    auto window = fixture.open();
    QVERIFY(window);
    WindowDriver ui(*window);
    ui.type("编辑框1", kPassword);
    ui.type("编辑框2", kPassword);
    FileDialog::setNextDirectory(q(folder));
    ui.start(QStringLiteral("超级按钮1"));
    QVERIFY(stdfs::exists(folder + ".lcw"));
  }

  resetDialogs();
  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  QVERIFY(shownBoxes().isEmpty());
  QCOMPARE(ui.gridTexts(), QStringList{q(folder)});
  QVERIFY(ui.picture().isHidden());

  InputBox::setNextAnswer(kPassword);
  ui.chooseInPopup(1, QStringLiteral("解密所选文件"));
  QCOMPARE(readAll(folder + "/日记.txt"), std::string("今天"));
  QVERIFY(!stdfs::exists(folder + ".lcw"));
  QVERIFY(ui.gridTexts().isEmpty());
  QVERIFY(ui.picture().isVisible());
}

void LockUnlockTest::secondStartRefusedWhileRunning_data() {
  QTest::addColumn<bool>("whileUnlocking");  // otherwise while locking
  QTest::addColumn<QStringList>("pokes");    // entry points used while the operation runs
  const QStringList all{QStringLiteral("超级按钮1"),    QStringLiteral("编辑框2"),
                        QStringLiteral("加密文件夹"),   QStringLiteral("超级按钮2"),
                        QStringLiteral("编辑框3"),      QStringLiteral("解密文件夹"),
                        QStringLiteral("打开备份文件"), QStringLiteral("解密所选文件")};
  QTest::newRow("超级按钮1 clicked again while packing")
      << false << QStringList{QStringLiteral("超级按钮1")};
  QTest::newRow("every entry point while packing") << false << all;
  QTest::newRow("every entry point while unpacking") << true << all;
}

void LockUnlockTest::secondStartRefusedWhileRunning() {
  QFETCH(bool, whileUnlocking);
  QFETCH(QStringList, pokes);

  WindowFixture fixture;
  fixture.makeList({});
  TempDir data;
  const std::string first = data / "第一";
  const std::string second = data / "第二";
  for (const std::string& folder : {first, second}) {
    stdfs::create_directories(folder);
    writeFile(folder + "/random.bin", randomBytes(3 * 1024 * 1024, 11));
  }
  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  for (const char* edit : {"编辑框1", "编辑框2", "编辑框3"}) ui.type(edit, kPassword);
  if (whileUnlocking) {
    FileDialog::setNextDirectory(q(first));
    ui.start(QStringLiteral("超级按钮1"));
    QVERIFY(stdfs::exists(first + ".lcw"));
  }
  resetDialogs();

  // Once the bar is inside the packing or unpacking range, the user tries everything at once.
  bool poked = false;
  bool closed = true;
  const QMetaObject::Connection watching =
      QObject::connect(&ui.progress(), &QProgressBar::valueChanged, [&](int value) {
        const bool inside =
            whileUnlocking ? (value > 50 && value < 100) : (value > 0 && value < 50);
        if (poked || !inside) return;
        poked = true;
        // Answers that a second operation would take, had it started.
        FileDialog::setNextDirectory(q(second));
        FileDialog::setNextFileName(q(second + ".lcw"));
        InputBox::setNextAnswer(kPassword);
        for (const QString& entryPoint : pokes) {
          if (entryPoint == QStringLiteral("解密所选文件")) {
            window->menus().action(entryPoint)->trigger();
          } else {
            ui.start(entryPoint);
          }
        }
        // Closing asks whether to stop it; 否 lets it finish.
        MessageBox::setNextAnswer(MessageAnswer::No);
        closed = window->close();
      });
  if (whileUnlocking) {
    FileDialog::setNextFileName(q(first + ".lcw"));
    ui.start(QStringLiteral("超级按钮2"));
  } else {
    FileDialog::setNextDirectory(q(first));
    ui.start(QStringLiteral("超级按钮1"));
  }
  QVERIFY(poked);

  // One dialog, the question whether to stop, one operation's messages, one folder changed.
  QCOMPARE(FileDialog::log().size(), size_t(1));
  QVERIFY(InputBox::log().empty());
  QCOMPARE(shownBoxes().size(), qsizetype(2));
  QCOMPARE(MessageBox::log()[0].buttons, MessageButtons::YesNo);
  QVERIFY(MessageBox::log()[1].text ==
          (whileUnlocking ? texts::unlockSucceeded(first + ".lcw") : texts::lockSucceeded(first)));
  QCOMPARE(stdfs::exists(first), whileUnlocking);
  QCOMPARE(stdfs::exists(first + ".lcw"), !whileUnlocking);
  QVERIFY(stdfs::exists(second + "/random.bin"));
  QVERIFY(!stdfs::exists(second + ".lcw"));
  QCOMPARE(ui.progress().value(), 0);
  // Nor does the window close under a running operation.
  QVERIFY(!closed);
  QVERIFY(window->isVisible());

  // Once it has ended, the window starts the next one as usual.
  QObject::disconnect(watching);
  resetDialogs();
  FileDialog::setNextDirectory(q(second));
  ui.start(QStringLiteral("超级按钮1"));
  QVERIFY(stdfs::exists(second + ".lcw"));
  QVERIFY(!stdfs::exists(second));
}

QTEST_MAIN(LockUnlockTest)
#include "tst_lockunlock.moc"
