// The grid over the list database: the pop-up menu's list items, the framed current cell, long
// paths.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "support/GuiFixture.h"
#include "ui/ListGrid.h"
#include "ui/MessageBox.h"
#include "ui/PictureBox.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

// Rows are counted from 1 here, as currentRow() does, while the model counts from 0, so row 3
// clicks the centre of model row 2. The row has to be in the list. visualRect() gives viewport
// coordinates, which is why the viewport gets the click.
void clickRow(ListGrid& grid, int row) {
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                    grid.visualRect(grid.model()->index(row - 1, 0)).center());
}

// Pops "右菜单" up with the right button over the grid and chooses the item.
void choosePopupItem(MainWindow& window, const char* item) {
  auto& grid = *named<ListGrid>(window, "表格1");
  auto* popup = named<QMenu>(window, "右菜单");
  QTest::mousePress(grid.viewport(), Qt::RightButton, {}, QPoint(20, 10));
  // The menu comes up through events, so its visibility is polled. If the check fails it returns
  // from this helper alone; the calling test runs on, already marked as failed.
  QTRY_VERIFY(popup->isVisible());
  // Triggering the action skips the menu's own mouse handling, so the item acts while the menu is
  // still up, and the menu has to be closed by hand afterwards.
  popup->findChild<QAction*>(q(item))->trigger();
  popup->close();
}

// Pops "右菜单" up with the right button and clicks its item, as a user does: the menu closes, the
// grid gets its focus back, and only then the item acts.
void clickPopupItem(MainWindow& window, const char* item, QPoint at = QPoint(20, 10)) {
  auto& grid = *named<ListGrid>(window, "表格1");
  auto* popup = named<QMenu>(window, "右菜单");
  QTest::mousePress(grid.viewport(), Qt::RightButton, {}, at);
  QTest::mouseRelease(grid.viewport(), Qt::RightButton, {}, at);
  QTRY_VERIFY(popup->isVisible());
  QAction* action = popup->findChild<QAction*>(q(item));
  // actionGeometry() is in the menu's own coordinates, so the click goes to the menu and not to
  // the grid.
  QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(action).center());
  QTRY_VERIFY(!popup->isVisible());
  // Lets events still queued by the closing menu, such as focus changes, arrive before the caller
  // looks at the result.
  QCoreApplication::processEvents();
}

// What the user does before the pop-up menu opens; popupActsOnTheClickedCellOnly() switches on it.
enum class Before { Nothing, ClickRow, Reload, FocusByTab, Keys, ClickThenKeys, ClickBesideRows };

}  // namespace

// Lets the test's data columns carry Before values. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Before)

class ListGridTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }
  void popupItems_data();
  void popupItems();
  void deleteAllShowsMessageBeforePicture();
  void popupActsOnTheClickedCellOnly_data();
  void popupActsOnTheClickedCellOnly();
  void noOtherContextMenu();
  void currentCellFramed();
  void longPathWholeAndScrollable();
};

// The entries are written relative to the fixture's directory: popupItems() puts that directory in
// front of them and cuts it off again before comparing.
void ListGridTest::popupItems_data() {
  QTest::addColumn<QStringList>("entries");  // empty with missing = no list file
  QTest::addColumn<bool>("listFile");
  QTest::addColumn<int>("clickedRow");  // 0: none
  QTest::addColumn<QString>("item");
  QTest::addColumn<QStringList>("remaining");
  QTest::addColumn<bool>("pictureVisible");
  QTest::addColumn<QStringList>("messages");

  const QStringList abc{"/d/A", "/d/B", "/d/C"};
  const QStringList none;
  const QStringList look{q("先看一下美图")};
  QTest::newRow("删除 the only entry")
      << QStringList{"/d/A"} << true << 1 << q("删除") << none << true << none;
  QTest::newRow("删除 the middle one")
      << abc << true << 2 << q("删除") << QStringList{"/d/A", "/d/C"} << false << none;
  QTest::newRow("删除 the last one")
      << abc << true << 3 << q("删除") << QStringList{"/d/A", "/d/B"} << false << none;
  // With nothing picked, 删除 leaves the list alone and shows no message, whereas 全部删除 in the rows
  // below does the same with or without a pick.
  QTest::newRow("删除 with no row picked") << abc << true << 0 << q("删除") << abc << false << none;
  QTest::newRow("全部删除") << abc << true << 2 << q("全部删除") << none << true << look;
  QTest::newRow("全部删除 without a pick")
      << abc << true << 0 << q("全部删除") << none << true << look;
  QTest::newRow("全部删除 without a list file")
      << none << false << 0 << q("全部删除") << none << true << look;
}

void ListGridTest::popupItems() {
  QFETCH(QStringList, entries);
  QFETCH(bool, listFile);
  QFETCH(int, clickedRow);
  QFETCH(QString, item);
  QFETCH(QStringList, remaining);
  QFETCH(bool, pictureVisible);
  QFETCH(QStringList, messages);

  WindowFixture fixture;
  std::vector<std::string> paths;
  for (const QString& entry : entries) {
    // "/d/A" becomes a path inside the fixture's own directory, so that a real container file can
    // be put beside it and looked for at the end.
    paths.push_back(fixture.dir.path() + entry.toStdString());
    QFile container(QString::fromStdString(paths.back() + ".lcw"));
    // Opening a QFile for writing creates no directories, so "d" has to exist first.
    QDir().mkpath(QFileInfo(container).path());
    QVERIFY(container.open(QIODevice::WriteOnly));
  }
  if (listFile) fixture.makeList(paths);
  auto window = fixture.open();
  QVERIFY(window);
  // Whatever was shown while the window opened must not count among the messages of the chosen
  // item.
  resetDialogs();
  auto& grid = *named<ListGrid>(*window, "表格1");
  if (clickedRow > 0) clickRow(grid, clickedRow);

  choosePopupItem(*window, item.toUtf8().constData());

  QStringList listed, shownRows;
  // The database and the grid are read separately: an item that changed the list without reloading
  // the grid would pass the first comparison and fail the second.
  for (const std::string& path : fixture.listedPaths()) {
    listed << QString::fromStdString(path).mid(int(fixture.dir.path().size()));
  }
  for (int row = 1; row <= grid.rowCount(); ++row) {
    shownRows << QString::fromStdString(grid.cellText(row, 1)).mid(int(fixture.dir.path().size()));
  }
  QCOMPARE(listed, remaining);
  QCOMPARE(shownRows, remaining);  // the grid was reloaded
  QCOMPARE(named<PictureBox>(*window, "图片框1")->isVisible(), pictureVisible);
  // The grid must not be hidden even when the picture is up: after deleting the only entry both
  // checks hold at once. Cases that start without entries are exempt.
  QVERIFY(grid.isVisibleTo(window.get()) || entries.isEmpty());
  QStringList shown;
  for (const std::string& text : shownMessages()) shown << QString::fromStdString(text);
  QCOMPARE(shown, messages);
  // The list is bookkeeping only: no container is touched.
  for (const std::string& path : paths)
    QVERIFY(QFile::exists(QString::fromStdString(path + ".lcw")));
}

void ListGridTest::deleteAllShowsMessageBeforePicture() {
  WindowFixture fixture;
  fixture.makeList({"/d/A"});
  auto window = fixture.open();
  QVERIFY(window);
  resetDialogs();
  auto* picture = named<PictureBox>(*window, "图片框1");
  // A list rather than a flag, so that the comparison with {false} also proves that exactly one
  // message box came up.
  std::vector<bool> pictureWhileAsking;
  // Runs at the moment a box comes up, before the item has finished. It holds locals of this test
  // by reference, so it is valid only as long as the test runs.
  MessageBox::setObserver(
      [&](const MessageRequest&) { pictureWhileAsking.push_back(picture->isVisible()); });
  choosePopupItem(*window, "全部删除");
  QCOMPARE(pictureWhileAsking, std::vector<bool>{false});
  QVERIFY(picture->isVisible());
  resetDialogs();
}

// Where current is 0 the list must stay whole; otherwise exactly that row goes. Row 1 clicked and
// then keys pressed still means row 1, so "/d/A" is the one deleted.
void ListGridTest::popupActsOnTheClickedCellOnly_data() {
  QTest::addColumn<Before>("before");
  QTest::addColumn<int>("current");  // the row the list procedures then see; 0: none
  QTest::addColumn<QStringList>("remaining");

  const QStringList abc{"/d/A", "/d/B", "/d/C"};
  QTest::newRow("no left click yet") << Before::Nothing << 0 << abc;
  QTest::newRow("row 3 clicked") << Before::ClickRow << 3 << QStringList{"/d/A", "/d/B"};
  QTest::newRow("clicked, then the list reloaded") << Before::Reload << 0 << abc;
  QTest::newRow("the grid got the focus by the keyboard") << Before::FocusByTab << 0 << abc;
  QTest::newRow("keys pressed in the grid, no click") << Before::Keys << 0 << abc;
  QTest::newRow("row 1 clicked, then keys pressed")
      << Before::ClickThenKeys << 1 << QStringList{"/d/B", "/d/C"};
  QTest::newRow("a click beside the rows picks nothing") << Before::ClickBesideRows << 0 << abc;
}

void ListGridTest::popupActsOnTheClickedCellOnly() {
  QFETCH(Before, before);
  QFETCH(int, current);
  QFETCH(QStringList, remaining);

  WindowFixture fixture;
  const std::string root = fixture.dir.path();
  fixture.makeList({root + "/d/A", root + "/d/B", root + "/d/C"});
  auto window = fixture.open();
  QVERIFY(window);
  // A widget gets the keyboard focus only in an active window, and some of the cases set the
  // focus.
  window->activateWindow();
  resetDialogs();
  auto& grid = *named<ListGrid>(*window, "表格1");
  auto pressKeys = [&] {
    // In an ordinary item view these keys would move the current cell. They are sent straight to
    // the grid, so even Tab at the end cannot divert the letters that follow.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown, Qt::Key_Home,
                        Qt::Key_Up, Qt::Key_Right, Qt::Key_Tab}) {
      QTest::keyClick(&grid, key);
    }
    // "/d/C" is the end of the third entry's path, and an item view's default keyboard search
    // would react to such typing.
    QTest::keyClicks(&grid, "/d/C");  // typed letters search nothing
  };
  switch (before) {
    case Before::Nothing:
      break;
    case Before::ClickRow:
      clickRow(grid, 3);
      break;
    case Before::Reload:
      clickRow(grid, 2);
      // Proves that there was a pick to lose; without it, the later check for 0 would say nothing
      // about reload().
      QCOMPARE(grid.currentRow(), 2);
      grid.reload();
      break;
    case Before::FocusByTab:
      grid.setFocus(Qt::TabFocusReason);
      break;
    case Before::Keys:
      grid.setFocus(Qt::OtherFocusReason);
      pressKeys();
      break;
    case Before::ClickThenKeys:
      clickRow(grid, 1);
      pressKeys();
      break;
    case Before::ClickBesideRows:
      QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                        QPoint(20, grid.viewport()->height() - 3));
      break;
  }
  QCOMPARE(grid.currentRow(), current);
  // The grid has one column, so the column is 1 with a pick and 0 without.
  QCOMPARE(grid.currentColumn(), current == 0 ? 0 : 1);

  // The menu is opened three pixels above the viewport's bottom edge, below the three rows, so 删除
  // has to go by the current cell and not by the place of the right click. A real click is used
  // because the focus coming back to the grid must not pick a cell either.
  clickPopupItem(*window, "删除", QPoint(20, grid.viewport()->height() - 3));

  QStringList listed;
  for (const std::string& path : fixture.listedPaths()) {
    listed << QString::fromStdString(path).mid(int(root.size()));
  }
  QCOMPARE(listed, remaining);
  // After the deletion the list was reloaded: nothing is current.
  QCOMPARE(grid.currentRow(), 0);
}

void ListGridTest::noOtherContextMenu() {
  WindowFixture fixture;
  // Enough long entries that the grid has both scroll bars.
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) paths.push_back("/d/" + std::string(60, char('a' + i)));
  fixture.makeList(paths);
  auto window = fixture.open();
  QVERIFY(window);
  auto& grid = *named<ListGrid>(*window, "表格1");
  // The scroll bars appear once the grid has been laid out, and they must be there before events
  // are sent to them.
  QTRY_VERIFY(grid.verticalScrollBar()->isVisible());
  QTRY_VERIFY(grid.horizontalScrollBar()->isVisible());

  std::vector<QWidget*> places{grid.horizontalHeader(), grid.verticalScrollBar(),
                               grid.horizontalScrollBar(), named<QWidget>(*window, "标签1"),
                               named<QWidget>(*window, "分组框1")};
  for (const char* edit : {"编辑框1", "编辑框2", "编辑框3"})
    places.push_back(named<QWidget>(*window, edit));
  for (QWidget* place : places) {
    QVERIFY(place);
    const QPoint middle = place->rect().center();
    // A menu that opens runs its own loop: the timer notes it and closes it.
    QWidget* opened = nullptr;
    // If a menu opens, sendEvent() below does not return until this timer has closed it. If none
    // opens, the timer fires during qWait(). The wait of 100 ms has to stay longer than these 50
    // ms, since the lambda writes to a local of this loop pass.
    QTimer::singleShot(50, place, [&opened] {
      opened = QApplication::activePopupWidget();
      if (opened) opened->close();
    });
    // The event is built and sent directly, so the test does not depend on how the platform turns
    // a right click into a context menu request.
    QContextMenuEvent event(QContextMenuEvent::Mouse, middle, place->mapToGlobal(middle));
    QCoreApplication::sendEvent(place, &event);
    QTest::qWait(100);
    QVERIFY2(opened == nullptr, qPrintable(place->objectName() + QLatin1String(" opened a menu")));
  }
}

void ListGridTest::currentCellFramed() {
  WindowFixture fixture;
  fixture.makeList({"/d/A", "/d/B", "/d/C"});
  auto window = fixture.open();
  QVERIFY(window);
  auto& grid = *named<ListGrid>(*window, "表格1");
  QCOMPARE(grid.currentRow(), 0);
  QCOMPARE(grid.currentColumn(), 0);
  clickRow(grid, 2);
  QCOMPARE(grid.currentRow(), 2);
  QCOMPARE(grid.currentColumn(), 1);

  // All four sides of the picked cell are black and thick; the other rows are not framed.
  const QImage image = grid.viewport()->grab().toImage();
  // Looks at the middle of each side, one pixel in from the edge, so a line one pixel thick would
  // not pass. A cell may be wider than the viewport, and then its right side is sought at the
  // visible edge: with a cell ending at 349 and a viewport 200 wide, x is min(349, 199) - 1 = 198.
  auto framed = [&](int row) {
    const QRect cell = grid.visualRect(grid.model()->index(row - 1, 0));
    const QPoint middle = cell.center();
    const std::vector<QPoint> sides = {
        {cell.left() + 1, middle.y()},
        {middle.x(), cell.top() + 1},
        {middle.x(), cell.bottom() - 1},
        {std::min(cell.right(), grid.viewport()->width() - 1) - 1, middle.y()}};
    for (const QPoint& point : sides) {
      if (image.pixelColor(point) != QColor(Qt::black)) return false;
    }
    return true;
  };
  QVERIFY(framed(2));
  QVERIFY(!framed(1));
  QVERIFY(!framed(3));
}

void ListGridTest::longPathWholeAndScrollable() {
  // 300 bytes: "/", 99 Chinese characters of three bytes each, "xy".
  std::string path = "/";
  for (int i = 0; i < 99; ++i) path += "长";
  path += "xy";
  // size() counts bytes: 1 + 99 * 3 + 2 = 300. The check guards the premise of the test, should
  // the path above be changed.
  QCOMPARE(path.size(), size_t(300));

  WindowFixture fixture;
  fixture.makeList({"/d/short", path});
  auto window = fixture.open();
  QVERIFY(window);
  auto& grid = *named<ListGrid>(*window, "表格1");
  QCOMPARE(grid.cellText(2, 1), path);
  QCOMPARE(fixture.listedPaths().at(1), path);

  // The column is as wide as the whole path, and the grid scrolls sideways to its end.
  const int textWidth = grid.fontMetrics().horizontalAdvance(QString::fromStdString(path));
  // Qt's column 0 is the column that cellText() calls 1.
  QVERIFY(grid.columnWidth(0) >= textWidth);
  // The scroll range is set when the grid is laid out, so it is polled before being measured.
  QTRY_VERIFY(grid.horizontalScrollBar()->maximum() > 0);
  // The furthest scroll position is the content's width less the visible width: for a text of 1400
  // pixels in a viewport of 400 it must be at least 1000, or the end of the path could not be
  // reached.
  QVERIFY(grid.horizontalScrollBar()->maximum() >= textWidth - grid.viewport()->width());
}

QTEST_MAIN(ListGridTest)
#include "tst_listgrid.moc"
