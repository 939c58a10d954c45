// Every text a user reads in the program's boxes and dialogs is Chinese, and the dialogs open in
// the user's home or where the user went last, never in the working directory.
#include <unistd.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "operations/OperationTexts.h"
#include "support/GuiFixture.h"
#include "ui/FileDialog.h"
#include "ui/InputBox.h"
#include "ui/MessageBox.h"
#include "ui/MessageText.h"
#include "ui/Translations.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

// The visible texts of a shown dialog's buttons and labels that hold a Latin letter. The dialog's
// own message and the directories it shows are the caller's, not English.
QStringList englishTexts(QWidget& dialog, const QStringList& allowed = {}) {
  dialog.show();
  QCoreApplication::processEvents();
  QStringList english;
  const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
  auto check = [&](QWidget* widget, const QString& text) {
    // Parts hidden inside the dialog are skipped, since no user reads them. An allowed text must
    // match the whole text of the widget, so a label that merely contains it is still checked.
    if (!widget->isVisibleTo(&dialog) || text.isEmpty() || allowed.contains(text)) return;
    if (text.contains(latin)) english << widget->metaObject()->className() + (": " + text);
  };
  for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
    check(button, button->text());
  }
  for (QLabel* label : dialog.findChildren<QLabel*>()) check(label, label->text());
  dialog.hide();
  return english;
}

}  // namespace

// Checks the dialogs through the factories that build them, and once through a real modal dialog.
// Qt Test runs initTestCase first and feeds the rows of a _data slot to the slot of the same name.
// The dialog wrappers keep their state between slots, so a slot that changes it puts it back.
class ChineseTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void noEnglishInBoxesAndDialogs();
  void fileListInChinese();
  void dialogsOpenAtHomeOrWhereTheUserWentLast();
  void theRealDialogIsQtsOwnInChinese();
  void messagesWrapAtSensiblePlaces_data();
  void messagesWrapAtSensiblePlaces();
  void theBoxShowsTheLinesAsBroken();
};

void ChineseTest::initTestCase() {
  initGuiTests();
  // scripts/install-deps.sh installs Qt's Chinese translations.
  QVERIFY(installChineseTranslations());
  // Looks up one known Qt text, which shows that the translation is in effect and not just that
  // installing reported success.
  QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), q("取消"));
}

void ChineseTest::noEnglishInBoxesAndDialogs() {
  const MessageRequest requests[] = {
      plainMessage("请输入密码！"),
      errorMessage("打开已加密库失败！"),
      {texts::unlockSucceeded("/home/用户/报表"), MessageIcon::Information, "成功",
       MessageButtons::YesNo},
  };
  for (const MessageRequest& request : requests) {
    auto box = MessageBox::makeBox(nullptr, request);
    // The message itself is allowed because a path such as /home/用户/报表 holds Latin letters. It is
    // taken from the box, not the request, so that it equals the label's text even if the box has
    // broken it into lines.
    QStringList english = englishTexts(*box, {box->text()});
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1String(" | "))));
    // A box without buttons would have no button text to object to and would pass the check above.
    QVERIFY(!box->buttons().isEmpty());
  }

  auto input = InputBox::makeDialog(nullptr, q("欲解密所选文件，请先输入密码："),
                                    q("请输入解密密码："), true);
  QStringList english = englishTexts(*input);
  QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1String(" | "))));

  auto open = FileDialog::makeOpenFileDialog(nullptr, q("请选定欲解密的文件名："),
                                             FileDialog::qtFilter("*.lcw|*.lcw"), QString());
  english = englishTexts(*open);
  QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1String(" | "))));
  auto folder = FileDialog::makeFolderDialog(nullptr, q("请选定欲加密的文件夹："));
  english = englishTexts(*folder);
  QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1String(" | "))));
  // The file list's column titles are Qt's, translated.
  auto* view = open->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
  QVERIFY(view);
  const QString nameColumn = view->model()->headerData(0, Qt::Horizontal).toString();
  QVERIFY2(!nameColumn.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
           qPrintable(nameColumn));
}

void ChineseTest::fileListInChinese() {
  TempDir dir;
  // Both entries have Chinese names, and the names are not collected below, so any Latin letter
  // found comes from the view's own texts.
  QVERIFY(QDir().mkpath(QString::fromStdString(dir / "文件夹")));
  QFile file(QString::fromStdString(dir / "报表"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  auto dialog =
      FileDialog::makeOpenFileDialog(nullptr, q("文件"), {}, QString::fromStdString(dir.path()));
  dialog->show();
  auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
  QVERIFY(view);
  // Qt's file model reads the directory in the background, so the two rows, one folder and one
  // file, may appear only after a while.
  QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
  QStringList shown;
  for (int row = 0; row < 2; ++row) {
    // Column 2 is the kind and column 3 the time of change; name and size, columns 0 and 1, are
    // left out.
    for (int column = 2; column <= 3; ++column) {
      shown << view->model()->index(row, column, view->rootIndex()).data().toString();
    }
  }
  // The kind of each entry and its time, no "Folder", no English month.
  QVERIFY2(!shown.join(QString()).contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
           qPrintable(shown.join(QLatin1String(" | "))));
  // The list compares whole strings, so "文件夹" cannot stand in for "文件" in the next check: both
  // kinds have to be shown.
  QVERIFY(shown.contains(q("文件夹")));
  QVERIFY(shown.contains(q("文件")));
  dialog->hide();
}

void ChineseTest::dialogsOpenAtHomeOrWhereTheUserWentLast() {
  resetDialogs();
  TempDir elsewhere;
  const QString working = QDir::currentPath();
  // Moves the working directory away from the home, as otherwise a dialog that opened in the
  // working directory could not be told from one that opened at home.
  QVERIFY(QDir::setCurrent(QString::fromStdString(elsewhere.path())));
  const QString home = QDir::homePath();
  QVERIFY(home != QDir::currentPath());

  auto directoryOf = [](QFileDialog& dialog) { return dialog.directory().absolutePath(); };
  QCOMPARE(directoryOf(*FileDialog::makeFolderDialog(nullptr, q("文件夹"))), home);
  QCOMPARE(directoryOf(*FileDialog::makeOpenFileDialog(nullptr, q("文件"), {}, {})), home);

  // A folder chosen for locking: the next dialogs open beside it.
  QDir().mkpath(QString::fromStdString(elsewhere / "资料/报表"));
  // The unattended wrapper takes this as its answer to the next folder request. Its return value
  // is not needed; the call is made so that the choice is remembered.
  FileDialog::setNextDirectory(QString::fromStdString(elsewhere / "资料/报表"));
  FileDialog::getExistingDirectory(nullptr, q("文件夹"));
  const QString beside = QString::fromStdString(elsewhere / "资料");
  // The place is shared between the two kinds of dialog: choosing the folder 资料/报表 makes the file
  // dialog open in 资料, its parent.
  QCOMPARE(directoryOf(*FileDialog::makeOpenFileDialog(nullptr, q("文件"), {}, {})), beside);
  // A directory the caller names wins.
  QCOMPARE(directoryOf(*FileDialog::makeOpenFileDialog(nullptr, q("文件"), {}, working)),
           QDir(working).absolutePath());
  // A cancelled dialog changes nothing; a folder that is gone by now gives the home again.
  FileDialog::setNextFileName(QString());
  // The empty file name set above plays the part of a cancelled dialog.
  FileDialog::getOpenFileName(nullptr, q("文件"), {}, {});
  QCOMPARE(directoryOf(*FileDialog::makeFolderDialog(nullptr, q("文件夹"))), beside);
  // Removes the remembered place itself, so the next dialog has to notice that it no longer
  // exists.
  QVERIFY(QDir(beside).removeRecursively());
  QCOMPARE(directoryOf(*FileDialog::makeFolderDialog(nullptr, q("文件夹"))), home);

  // Has to happen before `elsewhere` goes out of scope, or the process would be left in a deleted
  // directory.
  QVERIFY(QDir::setCurrent(working));
  resetDialogs();
}

void ChineseTest::theRealDialogIsQtsOwnInChinese() {
  resetDialogs();
  FileDialog::setUnattended(false);
  QStringList seen;
  // Looks at the dialog once it is up, then cancels it.
  QTimer poll;
  poll.setInterval(50);
  // The timer ticks inside the dialog's own event loop. Until the dialog is the active modal
  // widget a tick does nothing; the first one that finds it stops the timer, so `seen` gets
  // exactly one set of four texts.
  connect(&poll, &QTimer::timeout, [&seen, &poll] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll.stop();
    seen << dialog->directory().absolutePath() << dialog->labelText(QFileDialog::Accept)
         << dialog->labelText(QFileDialog::Reject)
         << (dialog->testOption(QFileDialog::DontUseNativeDialog) ? "Qt" : "native");
    dialog->reject();
  });
  // Must precede the next call, which blocks until the dialog is closed.
  poll.start();
  const QString chosen = FileDialog::getExistingDirectory(nullptr, q("请选定欲加密的文件夹："));
  // Restored before the comparisons, because a failing QCOMPARE leaves the function at once and
  // later tests would then wait for a human.
  FileDialog::setUnattended(true);
  QCOMPARE(chosen, QString());
  QCOMPARE(seen, (QStringList{QDir::homePath(), q("选择"), q("取消"), "Qt"}));
}

void ChineseTest::messagesWrapAtSensiblePlaces_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("whole");  // pieces that no line break may split

  const std::string longPath = "/home/用户/文档/2024年度/客户合同与报价单/华东区/上海分公司/报表";
  QTest::newRow("short") << q("请输入密码！") << QStringList{q("请输入密码！")};
  // A piece that ends in a slash demands that the slash stays with the directory name before it,
  // so a path may break after a slash but not in front of it.
  QTest::newRow("the unlock question")
      << QString::fromStdString(texts::unlockSucceeded(longPath + ".lcw"))
      << QStringList{q("是否打开该文件夹？"), q("创建解密文件"), q("成功！"), q("上海分公司/")};
  QTest::newRow("a path without spaces")
      << QString::fromStdString(texts::folderNotRemoved(longPath))
      << QStringList{q("未能完全删除，"), q("客户合同与报价单/")};
  QTest::newRow("lines the text already has") << q("第一行，\n第二行。") << QStringList{};
  // These 44 characters offer no punctuation to break at, so they must be split inside the word:
  // at fourteen to a line, into at least four lines. No piece can be required to stay whole.
  QTest::newRow("one word wider than a line") << q("甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥甲"
                                                   "乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥")
                                              << QStringList{};
}

void ChineseTest::messagesWrapAtSensiblePlaces() {
  QFETCH(QString, text);
  QFETCH(QStringList, whole);
  const QFontMetrics metrics(QApplication::font());
  // Measured in the current font, so the limit holds the same number of Chinese characters
  // whatever the font size.
  const int width = 14 * metrics.horizontalAdvance(QChar(0x6587));  // fourteen characters

  const QString wrapped = wrapMessageText(text, metrics, width);
  // Nothing is lost or added but line breaks.
  QCOMPARE(QString(wrapped).remove(QLatin1Char('\n')), QString(text).remove(QLatin1Char('\n')));
  for (const QString& line : wrapped.split(QLatin1Char('\n'))) {
    QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
  }
  // A break inside a piece would put a newline into it, and the search would then fail.
  for (const QString& piece : whole) QVERIFY2(wrapped.contains(piece), qPrintable(wrapped));
  // The comparison above strips newlines from both sides and would miss a lost one, so the break
  // the text came with is checked separately.
  if (text.contains(QLatin1Char('\n'))) QVERIFY(wrapped.contains(q("第一行，\n")));
}

void ChineseTest::theBoxShowsTheLinesAsBroken() {
  const std::string path = "/home/用户/文档/2024年度/客户合同与报价单/华东区/上海分公司/报表.lcw";
  auto box = MessageBox::makeBox(nullptr, {texts::unlockSucceeded(path), MessageIcon::Information,
                                           "成功", MessageButtons::YesNo});
  box->show();
  // Lets the layout settle, so that the label's height read below is the final one.
  QCoreApplication::processEvents();
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  QVERIFY(label);
  QVERIFY(box->text().contains(q("是否打开该文件夹？")));
  // The box is as wide as its longest line: Qt breaks none of the lines again.
  const int lines = int(box->text().count(QLatin1Char('\n'))) + 1;
  // Allows less than one extra line: with three breaks there are four lines, and the label must
  // stay under five line spacings. One line broken again by Qt would reach that limit.
  QVERIFY2(label->height() < (lines + 1) * label->fontMetrics().lineSpacing(),
           qPrintable(QString::number(label->height())));
  QVERIFY(box->width() <= box->screen()->availableGeometry().width());
  box->hide();
}

// The test class is declared in this source file, so the moc output included below has to be part
// of it.
QTEST_MAIN(ChineseTest)
#include "tst_chinese.moc"
