// Paths and names from outside are shown as the characters they are, wherever the window shows
// them: a path that looks like markup ("…/<img src=…>/x.lcw") is never rendered, and the picture
// it names is never loaded. The picture here is a large one, so that a label or tooltip that
// loaded it would grow to its size.
#include <QApplication>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QToolTip>
#include <filesystem>

#include "operations/OperationTexts.h"
#include "support/GuiFixture.h"
#include "support/WindowDriver.h"
#include "ui/InputBox.h"
#include "ui/ListGrid.h"
#include "ui/MessageBox.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

constexpr int kPictureSide = 400;

// The text a tooltip shows, as Qt reads it: rich text when it looks like markup. Empty when it
// would hold a picture.
QString toolTipShows(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().isImageFormat()) return QString();
    }
  }
  return document.toPlainText();
}

// Shows the tooltip as the user would see it; the height of the label that shows it.
int shownToolTipHeight(QWidget* widget, const QString& tip) {
  QToolTip::showText(widget->mapToGlobal(QPoint(2, 2)), tip, widget);
  int height = -1;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QStringLiteral("qtooltip_label") && top->isVisible()) {
      height = top->sizeHint().height();
    }
  }
  QToolTip::hideText();
  return height;
}

}  // namespace

class PlainTextTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }
  void outsidePathsShowLiterally_data();
  void outsidePathsShowLiterally();
};

void PlainTextTest::outsidePathsShowLiterally_data() {
  QTest::addColumn<QString>("markup");  // @ stands for the picture's path
  QTest::newRow("an image") << "<img src=@>";
  QTest::newRow("an image in a table") << "<table><tr><td><img src=\"@\"></td></tr></table>";
  QTest::newRow("the endless device") << "<img src=/dev/zero>";
  QTest::newRow("bold text and an entity") << "<b>粗</b> &amp; &lt;";
}

void PlainTextTest::outsidePathsShowLiterally() {
  QFETCH(QString, markup);
  WindowFixture fixture;
  const std::string picture = fixture.dir / "big.png";
  QImage image(kPictureSide, kPictureSide, QImage::Format_RGB32);
  image.fill(Qt::red);
  QVERIFY(image.save(QString::fromStdString(picture)));
  markup.replace(QLatin1Char('@'), QString::fromStdString(picture));
  const QString path = QString::fromStdString(fixture.dir.path()) + "/" + markup + "/报表.lcw";
  // Only the device row shows it with a path that would never end loading; the others show
  // whether anything was loaded.
  const bool device = markup.contains(QStringLiteral("/dev/zero"));
  fixture.makeList({path.toStdString()});

  auto window = fixture.open();
  QVERIFY(window);
  WindowDriver driver(*window);

  // 标签4 and its tooltip, after a start with that container.
  window->useContainerForNextUnlock(path.toStdString());
  QLabel& status = driver.status();
  QCOMPARE(status.textFormat(), Qt::PlainText);
  QCOMPARE(status.text(), path);
  QCOMPARE(toolTipShows(status.toolTip()), path);
  if (!device) QVERIFY(shownToolTipHeight(&status, status.toolTip()) < kPictureSide / 2);

  // The grid's cell and its tooltip, which says that the entry's container is not there.
  ListGrid& grid = window->grid();
  const QModelIndex cell = grid.model()->index(0, 0);
  QCOMPARE(cell.data(Qt::DisplayRole).toString(), path);
  const QString cellTip = cell.data(Qt::ToolTipRole).toString();
  QCOMPARE(toolTipShows(cellTip),
           QString::fromStdString(texts::listedContainerMissing(path.toStdString() + ".lcw")));
  if (!device) QVERIFY(shownToolTipHeight(grid.viewport(), cellTip) < kPictureSide / 2);

  // A message box and the input box that name it.
  const std::string text = "文件夹“" + path.toStdString() + "”在加密期间有改动。";
  auto box = MessageBox::makeBox(window.get(), plainMessage(text));
  auto* boxLabel = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  QVERIFY(boxLabel);
  QCOMPARE(boxLabel->textFormat(), Qt::PlainText);
  // The box breaks long lines, at a space when there is one.
  auto unbroken = [](QString shown) {
    return shown.remove(QLatin1Char('\n')).remove(QLatin1Char(' '));
  };
  QCOMPARE(unbroken(boxLabel->text()), unbroken(QString::fromStdString(text)));
  auto dialog = InputBox::makeDialog(window.get(), path, QString(), true);
  auto* prompt = dialog->findChild<QLabel*>();
  QVERIFY(prompt);
  QCOMPARE(prompt->textFormat(), Qt::PlainText);
  QCOMPARE(prompt->text(), path);
  if (!device) {
    QVERIFY(status.sizeHint().height() < kPictureSide / 2);
    QVERIFY(boxLabel->sizeHint().height() < kPictureSide / 2);
    QVERIFY(prompt->sizeHint().height() < kPictureSide / 2);
  }
}

QTEST_MAIN(PlainTextTest)
#include "tst_plaintext.moc"
