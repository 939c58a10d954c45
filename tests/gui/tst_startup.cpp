// What a start finds and shows: the list or the picture, the user's picture, the messages, focus.
#include <QLineEdit>
#include <QTest>

#include "list/ListProcedures.h"
#include "operations/ListReportTeller.h"
#include "support/GuiFixture.h"
#include "ui/ListGrid.h"
#include "ui/MessageBox.h"
#include "ui/OperationHandlers.h"
#include "ui/PictureBox.h"
#include "ui/Resources.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

// `Missing` leaves the fixture without a list, `Emptied` gives it one with no entries. The start
// treats the two differently, with a message for the first and none for the second.
enum class List { Missing, Emptied, Entries };
enum class Picture { Missing, ZeroBytes, Users, NotAPicture };

// The order is neither bytewise (`B`, `a`, `报表`) nor alphabetical without case (`a`, `B`, `报表`),
// so a grid that sorted its rows would be noticed.
const std::vector<std::string> kEntries = {"/home/user/报表", "/home/user/B", "/home/user/a"};

}  // namespace

// `addColumn` and `QFETCH` carry the enums as metatypes, which have to be declared; the macro must
// stand outside any namespace.
Q_DECLARE_METATYPE(List)
Q_DECLARE_METATYPE(Picture)

class StartUpTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }
  void startUp_data();
  void startUp();
  void caretInFirstPasswordBox();
  void gridShowsFirstRecordedFolderAfterFirstRun();
};

void StartUpTest::startUp_data() {
  QTest::addColumn<List>("list");
  QTest::addColumn<Picture>("pictureFile");
  QTest::addColumn<QStringList>("messages");
  QTest::addColumn<bool>("gridVisible");
  QTest::addColumn<bool>("pictureVisible");
  QTest::addColumn<bool>("showsUsersPicture");  // otherwise the built-in one

  const QStringList none;
  const QStringList failed{QString::fromUtf8("打开数据库失败")};
  // Without a list nothing else is read: the user's picture waits for a start that has one.
  QTest::newRow("first run") << List::Missing << Picture::Missing << failed << true << true
                             << false;
  QTest::newRow("no list, picture saved earlier")
      << List::Missing << Picture::Users << failed << true << true << false;
  QTest::newRow("emptied list") << List::Emptied << Picture::Missing << none << false << true
                                << false;
  QTest::newRow("emptied list, user's picture")
      << List::Emptied << Picture::Users << none << false << true << true;
  QTest::newRow("three entries") << List::Entries << Picture::Missing << none << true << false
                                 << false;
  // The picture box is hidden here but still has to hold the user's picture: loading depends on
  // the list being there, not on what is visible.
  QTest::newRow("three entries, user's picture")
      << List::Entries << Picture::Users << none << true << false << true;
  // A file without a usable picture falls back to the built-in one, and no message is shown.
  QTest::newRow("zero-byte picture file")
      << List::Emptied << Picture::ZeroBytes << none << false << true << false;
  QTest::newRow("picture file holds no picture")
      << List::Emptied << Picture::NotAPicture << none << false << true << false;
}

void StartUpTest::startUp() {
  QFETCH(List, list);
  QFETCH(Picture, pictureFile);
  QFETCH(QStringList, messages);
  QFETCH(bool, gridVisible);
  QFETCH(bool, pictureVisible);
  QFETCH(bool, showsUsersPicture);

  WindowFixture fixture;
  if (list == List::Emptied) fixture.makeList({});
  if (list == List::Entries) fixture.makeList(kEntries);
  const QByteArray users = samplePicture();
  switch (pictureFile) {
    case Picture::Missing:
      break;
    case Picture::ZeroBytes:
      fixture.writePicture({});
      break;
    case Picture::Users:
      fixture.writePicture(users);
      break;
    case Picture::NotAPicture:
      fixture.writePicture("not a picture at all");
      break;
  }
  // Taken before the window opens, so the comparison at the end can show that the start left the
  // file as it was.
  const QByteArray pictureBefore = fixture.readPicture();

  auto window = fixture.open();
  QVERIFY(window);
  QStringList shown;
  for (const std::string& text : shownMessages()) shown << QString::fromStdString(text);
  QCOMPARE(shown, messages);
  for (const MessageRequest& request : MessageBox::log()) {
    QCOMPARE(request.icon, MessageIcon::None);  // plain boxes
    QCOMPARE(request.title, std::string());
  }

  auto* grid = named<ListGrid>(*window, "表格1");
  auto* picture = named<PictureBox>(*window, "图片框1");
  QCOMPARE(grid->isVisible(), gridVisible);
  QCOMPARE(picture->isVisible(), pictureVisible);
  QCOMPARE(picture->picture(), showsUsersPicture ? users : kDefaultPicture());
  // Without this, an empty built-in picture would match an empty picture box and the check above
  // would prove nothing.
  QVERIFY(!kDefaultPicture().isEmpty());

  // The grid shows the records in the order they were added.
  std::vector<std::string> rows;
  // Cells count from 1, so the last row is `rowCount()` itself; with no rows the loop does
  // nothing.
  for (int row = 1; row <= grid->rowCount(); ++row) rows.push_back(grid->cellText(row, 1));
  QCOMPARE(rows, list == List::Entries ? kEntries : std::vector<std::string>{});
  // An emptied list still sets up its one column; without a list there is none.
  QCOMPARE(grid->columnCount(), list == List::Missing ? 0 : 1);

  // A start reads the picture file and never writes it.
  QCOMPARE(fixture.readPicture(), pictureBefore);
  QCOMPARE(QFile::exists(fixture.pictureFile()), pictureFile != Picture::Missing);
}

void StartUpTest::caretInFirstPasswordBox() {
  WindowFixture fixture;
  fixture.makeList(kEntries);
  auto window = fixture.open();
  QVERIFY(window);
  // Activation arrives from the window system with a delay, and `focusWidget` is null while no
  // window of the application is active.
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
  QCOMPARE(QApplication::focusWidget(), named<QWidget>(*window, "编辑框1"));
  // Typing goes straight into it.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
  QCOMPARE(named<QLineEdit>(*window, "编辑框1")->text(), QStringLiteral("abc"));
}

void StartUpTest::gridShowsFirstRecordedFolderAfterFirstRun() {
  // The first start finds no list; the first recorded folder creates it and brings the grid up
  // above the picture.
  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  auto* grid = named<ListGrid>(*window, "表格1");
  auto* picture = named<PictureBox>(*window, "图片框1");
  QCOMPARE(grid->rowCount(), 0);
  // Drops the message from the start, so that the exact comparison below sees what `recordFolder`
  // shows and nothing else.
  resetDialogs();

  ListReportTeller told(window->handlers().windowPort(), fixture.dir.path());
  ListContext context{told, *grid, fixture.dir.path()};
  recordFolder(context, "/home/user/第一个");
  // The missing list is reported with its path, yet the folder is recorded: row 1 exists right
  // after.
  QCOMPARE(shownMessages(), std::vector<std::string>{fixture.dir.path() + "/已加密库不存在"});
  QCOMPARE(grid->rowCount(), 1);
  QCOMPARE(grid->columnCount(), 1);
  // The model counts its sections from 0, while `cellText` counts from 1.
  QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(),
           QString::fromUtf8("已加密文件列表"));
  QCOMPARE(grid->cellText(1, 1), std::string("/home/user/第一个"));
  QVERIFY(grid->isVisible());
  // A first start shows both grid and picture; once an entry is recorded the picture goes, as at a
  // start with entries.
  QVERIFY(!picture->isVisible());
}

QTEST_MAIN(StartUpTest)
#include "tst_startup.moc"
