// The About and How-to windows: exact texts, layout, modal, a fresh window each time.
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "support/GuiFixture.h"
#include "ui/AboutWindow.h"
#include "ui/HowToWindow.h"
#include "ui/ParagraphLabel.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

// Adjacent literals join into one string, so the source line breaks are not part of it; the two CR
// LF pairs make three paragraphs, each indented by five spaces. The comparison is exact, down to
// the space that ends the second paragraph.
const QString kAboutText = QString::fromUtf8(
    "     "
    "本加密软件是集众多同类软件的优点，修补了它们的缺点之基础上，精心编写而成。其内核采用国际先进的"
    "加密技术，具有防MD5字典反算，防病毒，解密无忧等特色。绝非象其它不少加密软件那样，只是把文件夹"
    "移来移去，或是隐藏，玩的是乾坤大挪移。存在解密失败的危险。而是真正意义上加密，加密后的文件保密"
    "性极佳，若加密时，密码中参有（或全部为）为汉字，且在七位以上，则不知道密码的人想破解，更是难比"
    "登天。"
    "\r\n"
    "     "
    "本软件最大的优点是：真正做到了加密，加密无忧，解密无忧。这是由本软件所特有的两大功能所决定的："
    "一，防病毒功能，加密后的文件能防病毒改写。二，奇妙的加密备份功能。有这两大功能保驾，确保了解密"
    "能百分之百的成功，确保了重要文件得以完美保存。真正做到了万无一失，高枕无忧。 "
    "\r\n"
    "     "
    "由于本软件是真正意义上加密，在加密时处理的数据量大，所以在密大的文件夹时，速度较慢。遇此情况，"
    "宜把大文件夹分小，在100M以下最好。");
const QString kHowToText = QString::fromUtf8(
    "    "
    "先在密码框中输入密码，再单击“加密文件夹”按钮，然后在弹出的对话框中选定欲加密的文件夹，即可加密"
    "。解密之以此类推。还有一更方便之解密法：单击“已加密文件列表”中的已加密文件名，让光标框住所选文"
    "件，使得文件名所在的表格的四边变黑变粗，然后按鼠标右键，在弹出的对对话框中单击“解密所选文件”，"
    "再输入密码即可解密。");

// The values are copied while the window is open, because the window is gone once it closes.
// `dialog` turns null when the object is deleted, and it is null too if nothing opened, so
// `opened` tells the two cases apart.
struct Seen {
  QString title;
  QSize size;
  QRect labelGeometry;
  QString text;
  int fontPixels = 0;
  QColor textColour, background;
  bool modal = false;
  bool textFits = false;
  int childWidgets = 0;
  bool opened = false;
  QPointer<QDialog> dialog;
};

// Chooses the menu item and looks at the window it opens, then closes it as the user would.
Seen openThroughMenu(MainWindow& window, const char* item) {
  Seen seen;
  // The timer is set before `trigger`, which does not return until the modal window has closed;
  // the lambda runs in that window's event loop, where `seen` is still alive.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    seen.opened = true;
    seen.dialog = dialog;
    seen.title = dialog->windowTitle();
    seen.size = dialog->size();
    seen.modal = dialog->isModal();
    // The search is recursive, so a count of 1 means no widget is nested deeper either.
    seen.childWidgets = int(dialog->findChildren<QWidget*>().size());
    // If the label is missing, the defaults stay in `seen` and the caller's comparisons fail, with
    // no null pointer followed.
    if (auto* label = dialog->findChild<ParagraphLabel*>(q("标签1"))) {
      seen.labelGeometry = label->geometry();
      seen.text = label->text();
      seen.fontPixels = label->font().pixelSize();
      seen.textColour = label->palette().color(QPalette::WindowText);
      seen.background = label->palette().color(QPalette::Window);
      seen.textFits = label->textHeight() <= label->height();
    }
    dialog->close();
  });
  window.findChild<QAction*>(q(item))->trigger();
  return seen;
}

}  // namespace

class SecondaryWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }
  void windows_data();
  void windows();
};

void SecondaryWindowsTest::windows_data() {
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<QRect>("label");
  QTest::addColumn<int>("fontPixels");
  QTest::addColumn<int>("paragraphs");
  QTest::addColumn<QString>("text");

  QTest::newRow("关于本软件") << q("关于本软件") << q("关于本软件") << QSize(372, 322)
                              << QRect(8, 8, 360, 304) << 14 << 3 << kAboutText;
  // Menu item and window title differ here. The label ends at 8 + 256 = 264 across and 8 + 232 =
  // 240 down, inside the window's 266 by 247.
  QTest::newRow("帮助主题") << q("帮助主题") << q("使用方法") << QSize(266, 247)
                            << QRect(8, 8, 256, 232) << 14 << 1 << kHowToText;
}

void SecondaryWindowsTest::windows() {
  QFETCH(QString, item);
  QFETCH(QString, title);
  QFETCH(QSize, size);
  QFETCH(QRect, label);
  QFETCH(int, fontPixels);
  QFETCH(int, paragraphs);
  QFETCH(QString, text);

  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  const Seen first = openThroughMenu(*window, item.toUtf8().constData());
  // This has to come before the next check, which a window that never opened would pass as well.
  QVERIFY2(first.opened, "no modal window opened");
  QVERIFY2(first.dialog.isNull(), "the window outlives its closing");
  QCOMPARE(first.title, title);
  QCOMPARE(first.size, size);
  QVERIFY(first.modal);
  QCOMPARE(first.labelGeometry, label);
  QCOMPARE(first.childWidgets, 1);  // the label and nothing else
  QCOMPARE(first.fontPixels, fontPixels);
  QCOMPARE(first.textColour, QColor(0, 0, 0));
  QCOMPARE(first.background, QColor(255, 209, 164));
  QVERIFY2(first.textFits, "the text runs past the label");

  // Paragraphs are separated by CR LF; each begins with its indent of spaces.
  const QStringList parts = first.text.split(QStringLiteral("\r\n"));
  QCOMPARE(parts.size(), qsizetype(paragraphs));
  // Counting LF catches a bare one, which splitting at CR LF would leave unnoticed inside a part:
  // three paragraphs allow two.
  QCOMPARE(first.text.count(QLatin1Char('\n')), qsizetype(paragraphs - 1));
  QCOMPARE(first.text, text);
  // Four spaces are the shorter of the two indents; the About text's five pass as well.
  for (const QString& part : parts) QVERIFY(part.startsWith(QStringLiteral("    ")));

  // Every opening shows a new window, and the main window is usable again afterwards.
  const Seen second = openThroughMenu(*window, item.toUtf8().constData());
  QVERIFY(second.opened);
  QCOMPARE(second.text, first.text);
  QVERIFY(QApplication::activeModalWidget() == nullptr);
}

QTEST_MAIN(SecondaryWindowsTest)
#include "tst_secondarywindows.moc"
