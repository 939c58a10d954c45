// The window follows the list on disk: what the command line (or another window) changes shows in
// the grid within a second, the picked entry stays picked while it is listed, and an entry whose
// container is gone is drawn grey, says so in its tooltip and asks for no password.

#include <QBrush>
#include <QProcess>
#include <QTest>
#include <filesystem>

#include "operations/OperationTexts.h"
#include "support/FolderTree.h"
#include "support/GuiFixture.h"
#include "support/ShownMessages.h"
#include "support/WindowDriver.h"
#include "ui/InputBox.h"
#include "ui/ListGrid.h"
#include "ui/ListModel.h"
#include "ui/MessageBox.h"
#include "ui/PictureBox.h"

using namespace qelvarin;
using namespace qelvarin::test;
namespace stdfs = std::filesystem;

namespace {

// What a change on disk may take before the grid shows it.
constexpr int kWithinASecond = 1000;

QStringList qList(const std::vector<std::string>& paths) {
  QStringList list;
  for (const auto& path : paths) list << QString::fromStdString(path);
  return list;
}

// The command line beside the window, on its program directory: a run to its end.
int runCli(const WindowFixture& fixture, const QStringList& arguments) {
  const QString program = QString::fromStdString(fixture.dir / "qelvarin");
  if (!stdfs::exists(program.toStdString())) {
    stdfs::copy_file(QELVARIN_CLI_TEST_BUILD, program.toStdString());
  }
  QProcess cli;
  cli.start(program, QStringList{"--quiet", "--password-fd", "0"} + arguments);
  cli.write("命令行 密码\n");
  cli.closeWriteChannel();
  if (!cli.waitForFinished(120000)) return -1;
  return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
}

void click(ListGrid& grid, int row) {
  const QRect cell = grid.visualRect(grid.model()->index(row - 1, 0));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
}

bool grey(ListGrid& grid, int row) {
  return grid.model()->index(row - 1, 0).data(Qt::ForegroundRole).value<QBrush>().color() ==
         QColor(Qt::gray);
}

QString toolTip(ListGrid& grid, int row) {
  return grid.model()->index(row - 1, 0).data(Qt::ToolTipRole).toString();
}

}  // namespace

class ListFollowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }
  void commandLineLockShowsWithinASecond();
  void pickedEntryStaysWhileListed();
  void replacedByRenameIsFollowed();
  void missingContainer();
};

void ListFollowsTest::commandLineLockShowsWithinASecond() {
  WindowFixture fixture;
  TempDir data;
  const std::string first = data / "报表", second = data / "照片";
  makeSampleTree(first);
  makeSampleTree(second);
  // The first start on this machine: no list yet, the picture covers the grid.
  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  QVERIFY(ui.gridTexts().isEmpty());
  QVERIFY(ui.picture().isVisible());

  QCOMPARE(runCli(fixture, {"lock", QString::fromStdString(first)}), 0);
  QTRY_COMPARE_WITH_TIMEOUT(ui.gridTexts(), qList({first}), kWithinASecond);
  QVERIFY(ui.grid().isVisible());
  QVERIFY(ui.picture().isHidden());

  QCOMPARE(runCli(fixture, {"lock", QString::fromStdString(second)}), 0);
  QTRY_COMPARE_WITH_TIMEOUT(ui.gridTexts(), qList({first, second}), kWithinASecond);

  QCOMPARE(runCli(fixture, {"unlock", QString::fromStdString(first + ".lcw")}), 0);
  QTRY_COMPARE_WITH_TIMEOUT(ui.gridTexts(), qList({second}), kWithinASecond);

  // Emptied elsewhere, the list is covered by the picture again.
  QCOMPARE(runCli(fixture, {"forget", "--all"}), 0);
  QTRY_COMPARE_WITH_TIMEOUT(ui.gridTexts(), QStringList(), kWithinASecond);
  QVERIFY(ui.picture().isVisible());
}

void ListFollowsTest::pickedEntryStaysWhileListed() {
  WindowFixture fixture;
  fixture.makeList({"/甲", "/乙", "/丙", "/乙"});
  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  click(ui.grid(), 4);  // the second "/乙"
  QCOMPARE(ui.grid().currentRow(), 4);

  struct Step {
    const char* change;
    QStringList rows;
    int picked;  // 0: none
  };
  const std::vector<Step> steps = {
      {"forget 1", {"/乙", "/丙", "/乙"}, 3},  // moved up, the same entry
      {"forget 3", {"/乙", "/丙"}, 1},         // gone: the other "/乙" is the one left
      {"forget 1", {"/丙"}, 0},                // no "/乙" any more: nothing is picked
  };
  for (const Step& step : steps) {
    const QStringList words = QString::fromUtf8(step.change).split(' ');
    QCOMPARE(runCli(fixture, words), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ui.gridTexts(), step.rows, kWithinASecond);
    QCOMPARE(ui.grid().currentRow(), step.picked);
  }
}

void ListFollowsTest::replacedByRenameIsFollowed() {
  WindowFixture fixture, elsewhere;
  fixture.makeList({"/旧"});
  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  QCOMPARE(ui.gridTexts(), QStringList{"/旧"});
  elsewhere.makeList({"/新 1", "/新 2"});
  stdfs::rename(elsewhere.databaseFile(), fixture.databaseFile());
  QTRY_COMPARE_WITH_TIMEOUT(ui.gridTexts(), (QStringList{"/新 1", "/新 2"}), kWithinASecond);
}

void ListFollowsTest::missingContainer() {
  WindowFixture fixture;
  TempDir data;
  const std::string there = data / "在", gone = data / "不在", relative = "相对/路径";
  writeFile(there + ".lcw", "a container");
  fixture.makeList({there, gone, relative});
  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver ui(*window);
  ListGrid& grid = ui.grid();

  // Row by row: grey, and the tooltip; a path that names no container of ours is left as it is.
  struct Row {
    int row;
    bool grey;
    std::string toolTipHolds;
  };
  for (const Row& row :
       {Row{1, false, there}, Row{2, true, texts::listedContainerMissing(gone + ".lcw")},
        Row{3, false, relative}}) {
    QCOMPARE(grey(grid, row.row), row.grey);
    QVERIFY2(toolTip(grid, row.row).contains(QString::fromStdString(row.toolTipHolds)),
             qPrintable(toolTip(grid, row.row)));
  }

  // Unlocking it says so and asks for no password.
  resetDialogs();
  InputBox::setNextAnswer(QStringLiteral("pw"));
  ui.chooseInPopup(2, QStringLiteral("解密所选文件"));
  QCOMPARE(shownBoxes(), QStringList{errorBox(texts::listedContainerMissing(gone + ".lcw"))});
  QVERIFY(InputBox::log().empty());
  QCOMPARE(fixture.listedPaths(), (std::vector<std::string>{there, gone, relative}));

  // The containers come and go without the list changing: the grid follows them too.
  writeFile(gone + ".lcw", "back");
  stdfs::remove(there + ".lcw");
  QTRY_VERIFY_WITH_TIMEOUT(!grey(grid, 2) && grey(grid, 1), kWithinASecond);
}

QTEST_MAIN(ListFollowsTest)
#include "tst_listfollows.moc"
