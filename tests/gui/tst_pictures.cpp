// The picture of 图片框1: choosing one, cancelling, restoring the built-in one, and what the next
// start shows.
#include <QAction>
#include <QFile>
#include <QTest>
#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/GuiFixture.h"
#include "ui/FileDialog.h"
#include "ui/MessageBox.h"
#include "ui/PictureBox.h"
#include "ui/PictureOperations.h"
#include "ui/Resources.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

// What the dialog answers with: a valid picture, nothing, a path where no file exists, a file of
// plain text, or a file of zero bytes.
enum class Choice { Picture, Cancel, Unreadable, NotAPicture, Empty };

}  // namespace

// Lets the enum travel through the test table as a column type. The macro specialises a template
// of Qt's, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Choice)

class PicturesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }
  void changePicture_data();
  void changePicture();
  void restoreDefaultPicture_data();
  void restoreDefaultPicture();
  void builtInPictures();
  void specialFilesAreNotRead_data();
  void specialFilesAreNotRead();
};

// The words in the picture columns are keys that the test turns into bytes. The row "cancelled",
// for example, expects the built-in picture in the box now, but the earlier one in the file and
// again after a restart.
void PicturesTest::changePicture_data() {
  QTest::addColumn<Choice>("choice");
  QTest::addColumn<bool>("listShown");
  QTest::addColumn<QString>("shownNow");      // chosen, default, none
  QTest::addColumn<QString>("fileAfter");     // chosen, earlier, empty
  QTest::addColumn<QString>("shownAtStart");  // chosen, earlier, default
  QTest::addColumn<QString>("message");

  // A null string means that no message box may appear.
  const QString none;
  QTest::newRow("a picture") << Choice::Picture << false << "chosen"
                             << "chosen"
                             << "chosen" << none;
  QTest::newRow("a picture while the list is shown") << Choice::Picture << true << "chosen"
                                                     << "chosen"
                                                     << "chosen" << none;
  // Cancelling shows the built-in picture for this run; the file keeps the user's picture.
  QTest::newRow("cancelled") << Choice::Cancel << false << "default"
                             << "earlier"
                             << "earlier" << none;
  // A file that gives no picture is refused: the user's picture stays, in the box and the file.
  QTest::newRow("a file that cannot be read")
      << Choice::Unreadable << false << "earlier"
      << "earlier"
      << "earlier" << q("不能读取所选的文件，图片没有改变。");
  QTest::newRow("a file that holds no picture")
      << Choice::NotAPicture << false << "earlier"
      << "earlier"
      << "earlier" << q("所选的文件不是图片，图片没有改变。");
  // An empty file can be read, so it gets the message for a file that is no picture, not the one
  // for a file that cannot be read.
  QTest::newRow("an empty file") << Choice::Empty << true << "earlier"
                                 << "earlier"
                                 << "earlier" << q("所选的文件不是图片，图片没有改变。");
}

// Starts with a stored picture, answers the dialog as the row says, then checks the messages, the
// box, the file and at last a second window opened on the same fixture.
void PicturesTest::changePicture() {
  QFETCH(Choice, choice);
  QFETCH(bool, listShown);
  QFETCH(QString, shownNow);
  QFETCH(QString, fileAfter);
  QFETCH(QString, shownAtStart);
  QFETCH(QString, message);

  WindowFixture fixture;
  fixture.makeList(listShown ? std::vector<std::string>{"/d/A"} : std::vector<std::string>{});
  // The two samples differ in size, 50 by 20 against 64 by 48, so their bytes tell which one is
  // shown. This one must be written before the window opens, because the start reads it.
  const QByteArray earlier = samplePicture(50, 20);
  fixture.writePicture(earlier);
  const QByteArray chosen = samplePicture(64, 48);
  const QString chosenFile = QString::fromStdString(fixture.dir / "chosen.jpg");
  {
    QFile file(chosenFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    if (choice == Choice::NotAPicture) file.write("plain text, no picture");
    // The text case has been written above and the empty case stays at zero bytes. Cancel and
    // Unreadable also get a valid picture here, which must then not turn up anywhere.
    if (choice != Choice::NotAPicture && choice != Choice::Empty) file.write(chosen);
  }
  auto window = fixture.open();
  QVERIFY(window);
  auto* picture = named<PictureBox>(*window, "图片框1");
  QCOMPARE(picture->picture(), earlier);
  // Taken before the action and compared afterwards, so the same check serves rows with and
  // without a shown list.
  const bool visibleBefore = picture->isVisible();

  switch (choice) {
    case Choice::Picture:
    case Choice::NotAPicture:
    case Choice::Empty:
      FileDialog::setNextFileName(chosenFile);
      break;
    case Choice::Cancel:
      FileDialog::setNextFileName(QString());
      break;
    case Choice::Unreadable:
      // This file is never created, so opening it fails.
      FileDialog::setNextFileName(QString::fromStdString(fixture.dir / "missing.jpg"));
      break;
  }
  window->findChild<QAction*>(q("改变原图片"))->trigger();

  QCOMPARE(FileDialog::log().size(), size_t(1));
  QCOMPARE(FileDialog::log()[0].title, q("请指定所要加入的图片:"));
  QCOMPARE(FileDialog::log()[0].filter, QString());
  QCOMPARE(FileDialog::log()[0].initialDirectory, QString());
  QStringList shown;
  for (const std::string& text : shownMessages()) shown << QString::fromStdString(text);
  QCOMPARE(shown, message.isEmpty() ? QStringList() : QStringList{message});
  // The log is indexed only when a message is expected; the comparison above has then already
  // ended the test if there was none.
  if (!message.isEmpty()) QCOMPARE(MessageBox::log()[0].icon, MessageIcon::Error);

  // Turns a key from the table into picture bytes. An unknown word gives an empty array, which
  // matches neither sample, so a misspelt row fails.
  auto expected = [&](const QString& which) {
    if (which == QLatin1String("chosen")) return chosen;
    if (which == QLatin1String("earlier")) return earlier;
    if (which == QLatin1String("default")) return kDefaultPicture();
    return QByteArray();
  };
  QCOMPARE(picture->picture(), expected(shownNow));
  QCOMPARE(picture->isVisible(), visibleBefore);  // the list keeps its place
  // The file must be there after a cancelled or refused choice too.
  QVERIFY(QFile::exists(fixture.pictureFile()));
  QCOMPARE(fixture.readPicture(), expected(fileAfter));

  // The first window is destroyed before the next one opens, so the picture shown at the restart
  // cannot come from the old window's memory.
  window.reset();
  auto restarted = fixture.open();
  QVERIFY(restarted);
  QCOMPARE(named<PictureBox>(*restarted, "图片框1")->picture(), expected(shownAtStart));
}

void PicturesTest::restoreDefaultPicture_data() {
  QTest::addColumn<bool>("pictureFileBefore");
  QTest::addColumn<bool>("listShown");
  // Nothing is written beforehand in this row, so restoring has to create the picture file and not
  // just overwrite it.
  QTest::newRow("no picture file yet") << false << false;
  QTest::newRow("over the user's picture") << true << false;
  QTest::newRow("while the list is shown") << true << true;
}

void PicturesTest::restoreDefaultPicture() {
  QFETCH(bool, pictureFileBefore);
  QFETCH(bool, listShown);

  WindowFixture fixture;
  fixture.makeList(listShown ? std::vector<std::string>{"/d/A"} : std::vector<std::string>{});
  if (pictureFileBefore) fixture.writePicture(samplePicture());
  auto window = fixture.open();
  QVERIFY(window);
  auto* picture = named<PictureBox>(*window, "图片框1");
  const bool visibleBefore = picture->isVisible();

  window->findChild<QAction*>(q("显示原图片"))->trigger();
  QCOMPARE(picture->picture(), kDefaultPicture());
  QCOMPARE(picture->isVisible(), visibleBefore);
  const QByteArray written = fixture.readPicture();
  // Pins the size by a number of its own: the comparison below takes the built-in picture on both
  // sides and would still hold if that picture were changed.
  QCOMPARE(written.size(), qsizetype(35074));
  QCOMPARE(written, kDefaultPicture());
  // Restoring must not ask for a file.
  QVERIFY(FileDialog::log().empty());

  window.reset();
  auto restarted = fixture.open();
  QVERIFY(restarted);
  QCOMPARE(named<PictureBox>(*restarted, "图片框1")->picture(), kDefaultPicture());
}

void PicturesTest::builtInPictures() {
  // The boxes show what they hold: both built-in pictures decode at their sizes.
  QImage first, second;
  QVERIFY(first.loadFromData(kDefaultPicture()));
  QCOMPARE(first.size(), QSize(658, 263));
  QVERIFY(second.loadFromData(secondPicture()));
  QCOMPARE(second.size(), QSize(434, 148));
  QCOMPARE(secondPicture().size(), qsizetype(24138));

  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  QCOMPARE(named<PictureBox>(*window, "图片框2")->picture(), secondPicture());
  QVERIFY(!window->windowIcon().isNull());
}

void PicturesTest::specialFilesAreNotRead_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("a FIFO as the picture file") << "fifo";
  QTest::newRow("a FIFO chosen as the picture") << "chosen fifo";
  QTest::newRow("a device") << "device";
}

// A FIFO or a device where a picture is read gives no picture, at once: the start and the choice of
// a picture never hang. A read that blocks is released by opening the FIFO for writing, and fails.
void PicturesTest::specialFilesAreNotRead() {
  QFETCH(QString, kind);
  WindowFixture fixture;
  fixture.makeList({});
  // The path decides which reader meets the special file: "fifo" lies where the start looks for
  // the stored picture, "chosen fifo" where the dialog will point, and /dev/zero delivers bytes
  // without end.
  std::string path = kind == QLatin1String("device") ? std::string("/dev/zero")
                     : kind == QLatin1String("fifo") ? fixture.pictureFile().toStdString()
                                                     : fixture.dir / "chosen.jpg";
  // The device exists already; the FIFOs have to be made, and before the window opens.
  if (kind != QLatin1String("device")) QCOMPARE(::mkfifo(path.c_str(), 0600), 0);

  // The async policy forces a thread of its own. A deferred call would run only in get(), and the
  // time limit below would not guard it. The path is captured by reference and outlives the
  // future.
  auto reading =
      std::async(std::launch::async, [&] { return readWholeFile(QString::fromStdString(path)); });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The future's destructor waits for the thread, so a reader stuck on a FIFO must be released
    // before the test can fail. With O_NONBLOCK this open does not block itself: without a reader
    // it returns an error. Closing the writer then gives the reader its end of file.
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    QFAIL("reading the picture did not return");
  }
  QVERIFY(reading.get().isEmpty());

  // The device row ends with the direct read; the window is not opened for it.
  if (kind == QLatin1String("device")) return;
  // Through the window too: the start shows the built-in picture, and a chosen FIFO is refused
  // with a message, the picture staying as it was.
  auto window = fixture.open();
  QVERIFY(window);
  auto* picture = named<PictureBox>(*window, "图片框1");
  // Here the FIFO was in place while the window opened, so getting this far already shows that the
  // start did not hang.
  if (kind == QLatin1String("fifo")) {
    QCOMPARE(picture->picture(), kDefaultPicture());
    return;
  }
  resetDialogs();
  FileDialog::setNextFileName(QString::fromStdString(path));
  window->findChild<QAction*>(q("改变原图片"))->trigger();
  // No picture file was written in this row, so the picture that has to stay is the built-in one.
  QCOMPARE(picture->picture(), kDefaultPicture());
  // A FIFO is reported as no picture, with the same text as a plain text file, and not as
  // unreadable.
  QCOMPARE(shownMessages(), std::vector<std::string>{"所选的文件不是图片，图片没有改变。"});
}

QTEST_MAIN(PicturesTest)
#include "tst_pictures.moc"
