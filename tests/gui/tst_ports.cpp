// The Qt side of the ports: what the operations read and set on the window, the dialog wrappers
// and the program directory.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ProgramDirectory.h"
#include "support/GuiFixture.h"
#include "ui/FileDialog.h"
#include "ui/InputBox.h"
#include "ui/MessageBox.h"
#include "ui/OperationHandlers.h"
#include "ui/QtPlatform.h"
#include "ui/SecretText.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

// Runs `look` on the modal window that the next call opens, then lets `finish` close it.
template <typename Look>
void whenModalOpens(Look look) {
  // A zero-delay timer fires once an event loop runs, and here that is the loop the modal dialog
  // starts. So this must be called before the blocking call that opens the dialog. `look` has to
  // close the dialog itself, by a click or a key, because nothing here does.
  QTimer::singleShot(0, [look] {
    QWidget* modal = QApplication::activeModalWidget();
    QVERIFY(modal != nullptr);
    look(modal);
  });
}

// Interactive dialogs for the duration of one test.
struct Attended {
  // The switches are static, so they outlast this object. QVERIFY and QCOMPARE leave a test with a
  // plain return, and the destructor turns unattended mode back on in that case too.
  Attended() {
    MessageBox::setUnattended(false);
    InputBox::setUnattended(false);
  }
  ~Attended() {
    MessageBox::setUnattended(true);
    InputBox::setUnattended(true);
  }
};

}  // namespace

class PortsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }
  // Qt Test runs this before each test function and each data row. The tests compare dialog logs
  // and index them from zero, so nothing may be left from an earlier row.
  void init() { resetDialogs(); }
  void qtFilter_data();
  void qtFilter();
  void windowPortControls();
  void passwordBytes_data();
  void passwordBytes();
  void windowPortDialogs();
  void messageBoxAsShown_data();
  void messageBoxAsShown();
  void presetAnswersInOrder();
  void inputBoxMasksWithStars();
  void programDirectory();
};

void PortsTest::qtFilter_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("expected");
  QTest::newRow("none") << ""
                        << "";
  QTest::newRow("containers") << "*.lcw|*.lcw"
                              << "*.lcw (*.lcw)";
  // The input alternates label and patterns, split at `|`, with the patterns split at `;`. This
  // one has a label and two patterns, which Qt wants in one pair of brackets with a space between;
  // further entries are joined with `;;`.
  QTest::newRow("two patterns") << q("日志|*.txt;*.log") << q("日志 (*.txt *.log)");
  QTest::newRow("two entries") << "A|*.a|B|*.b"
                               << "A (*.a);;B (*.b)";
}

void PortsTest::qtFilter() {
  QFETCH(QString, filter);
  QFETCH(QString, expected);
  QCOMPARE(FileDialog::qtFilter(filter.toStdString()), expected);
}

void PortsTest::passwordBytes_data() {
  QTest::addColumn<QString>("typed");
  QTest::newRow("ASCII") << QStringLiteral("pass word 123");
  QTest::newRow("Chinese") << q("报表密码");
  // U+1F600 and U+20087 each take two UTF-16 units and four UTF-8 bytes, so this string has 6
  // units and must give 1 + 4 + 1 + 4 = 10 bytes.
  QTest::newRow("beyond the BMP") << QString::fromUcs4(U"a\U0001F600b\U00020087");
  // An unpaired surrogate has no UTF-8 form. The expected bytes come from `toUtf8` and not from a
  // literal, so such a row asks for the same replacement that Qt makes.
  QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + QStringLiteral("x");
  QTest::newRow("lone low surrogate at the end") << QStringLiteral("x") + QString(QChar(0xDE00));
  // Two surrogates side by side, but low before high, form no character; a converter that pairs
  // neighbours without checking their order fails here.
  QTest::newRow("swapped pair") << QString(QChar(0xDE00)) + QString(QChar(0xD83D));
  QTest::newRow("empty") << QString();
}

// The password boxes' text goes into wiped memory as exactly the UTF-8 bytes Qt itself makes, so
// that a password keeps the bytes it had when its containers were made.
void PortsTest::passwordBytes() {
  QFETCH(QString, typed);
  const QByteArray utf8 = typed.toUtf8();
  QCOMPARE(secretFromQString(typed).view(), std::string_view(utf8.constData(), utf8.size()));

  QString own = typed;
  // Copies of a QString share one buffer until they detach. Detaching gives `own` its own
  // characters to be wiped, apart from those of `typed`.
  own.detach();
  wipeQString(own);
  QVERIFY(own.isEmpty());
}

void PortsTest::windowPortControls() {
  WindowFixture fixture;
  fixture.makeList({});
  auto window = fixture.open();
  QVERIFY(window);
  WindowPort& port = window->handlers().windowPort();

  named<QLineEdit>(*window, "编辑框1")->setText(q("密码一"));
  named<QLineEdit>(*window, "编辑框2")->setText(q("密码二"));
  named<QLineEdit>(*window, "编辑框3")->setText(q("密码三"));
  const PasswordBoxes& boxes = window->handlers().windowPort();
  QCOMPARE(boxes.passwordText().view(), std::string_view("密码一"));
  QCOMPARE(boxes.repeatPasswordText().view(), std::string_view("密码二"));
  QCOMPARE(boxes.decryptPasswordText().view(), std::string_view("密码三"));

  port.setStatusText("加密进度：");
  QCOMPARE(named<QLabel>(*window, "标签4")->text(), q("加密进度："));
  // The label holds the five characters in its width.
  auto* status = named<QLabel>(*window, "标签4");
  QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) <= status->width());

  auto* bar = named<QProgressBar>(*window, "进度条1");
  // The order matters: QProgressBar ignores a value outside its range, so without clamping -5
  // would leave the 100 before it and 150 would leave the 0.
  for (const auto& [given, shown] :
       std::vector<std::pair<int, int>>{{0, 0}, {37, 37}, {100, 100}, {-5, 0}, {150, 100}}) {
    port.setProgress(given);
    QCOMPARE(bar->value(), shown);
  }
  port.keepResponsive();  // returns, with nothing pending
}

void PortsTest::windowPortDialogs() {
  WindowFixture fixture;
  fixture.makeList({});
  auto window = fixture.open();
  QVERIFY(window);
  WindowPort& port = window->handlers().windowPort();

  // A preset name serves one request. The next `chooseFile` finds none and returns an empty
  // string, as a cancelled dialog does.
  FileDialog::setNextFileName(q("/d/报表.lcw"));
  QCOMPARE(port.chooseFile(FileDialogId::Decrypt, "*.lcw|*.lcw", ""), std::string("/d/报表.lcw"));
  QCOMPARE(port.chooseFile(FileDialogId::Backup, "", fixture.dir.path()), std::string());
  FileDialog::setNextDirectory(q("/d/文件夹"));
  QCOMPARE(port.browseForFolder("请选定欲加密的文件夹："), std::string("/d/文件夹"));
  QCOMPARE(port.browseForFolder("请选定欲加密的文件夹："), std::string());  // cancelled

  const auto& asked = FileDialog::log();
  // Requests that came back empty are logged too, hence four. The titles of the first two follow
  // from the `FileDialogId`, and the filter is logged after conversion to Qt's form.
  QCOMPARE(asked.size(), size_t(4));
  QCOMPARE(asked[0].title, q("请选定欲解密的文件名："));
  QCOMPARE(asked[0].filter, QStringLiteral("*.lcw (*.lcw)"));
  QCOMPARE(asked[1].title, q("请选定已备份的加密文件"));
  QCOMPARE(asked[1].filter, QString());
  QCOMPARE(asked[1].initialDirectory, QString::fromStdString(fixture.dir.path()));
  QCOMPARE(asked[2].title, q("请选定欲加密的文件夹："));
  QVERIFY(asked[2].directory);

  // `askText` reports by its return value and writes the answer into `text`. A known starting
  // value shows that cancelling, preset as `nullopt`, leaves the caller's text alone.
  SecretString text("unchanged");
  InputBox::setNextAnswer(std::nullopt);
  QVERIFY(!port.askText("欲解密所选文件，请先输入密码：", "请输入解密密码：", false, text));
  QCOMPARE(text.view(), std::string_view("unchanged"));
  InputBox::setNextAnswer(QString());
  QVERIFY(port.askText("p", "t", true, text));  // an empty confirmed text is still an answer
  QCOMPARE(text.view(), std::string_view());
  InputBox::setNextAnswer(q("口令"));
  QVERIFY(port.askText("p", "t", false, text));
  QCOMPARE(text.view(), std::string_view("口令"));
  QCOMPARE(InputBox::log().at(0).prompt, q("欲解密所选文件，请先输入密码："));
  QCOMPARE(InputBox::log().at(0).title, q("请输入解密密码："));
  QVERIFY(InputBox::log().at(1).masked);
}

void PortsTest::messageBoxAsShown_data() {
  QTest::addColumn<int>("icon");
  QTest::addColumn<QString>("title");
  QTest::addColumn<bool>("yesNo");
  QTest::addColumn<int>("qtIcon");
  QTest::addColumn<QString>("shownTitle");
  QTest::newRow("plain") << int(MessageIcon::None) << "" << false << int(QMessageBox::NoIcon)
                         << "Qelvarin";
  QTest::newRow("error") << int(MessageIcon::Error) << q("错误") << false
                         << int(QMessageBox::Critical) << q("错误");
  QTest::newRow("error without a title")
      << int(MessageIcon::Error) << "" << false << int(QMessageBox::Critical) << "Qelvarin";
  QTest::newRow("success, yes or no") << int(MessageIcon::Information) << q("成功") << true
                                      << int(QMessageBox::Information) << q("成功");
}

void PortsTest::messageBoxAsShown() {
  QFETCH(int, icon);
  QFETCH(QString, title);
  QFETCH(bool, yesNo);
  QFETCH(int, qtIcon);
  QFETCH(QString, shownTitle);

  Attended attended;
  MessageRequest request{"正文 <b>not markup</b>", MessageIcon(icon), title.toStdString(),
                         yesNo ? MessageButtons::YesNo : MessageButtons::Ok};
  whenModalOpens([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), shownTitle);
    QCOMPARE(int(box->icon()), qtIcon);
    QCOMPARE(box->text(), QString::fromStdString(request.text));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    const auto expected =
        yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::StandardButtons(QMessageBox::Ok);
    QCOMPARE(box->standardButtons(), expected);
    // No is clicked because Yes is what an unattended box would answer; getting No back shows that
    // the click decided.
    box->button(yesNo ? QMessageBox::No : QMessageBox::Ok)->click();
  });
  QCOMPARE(MessageBox::show(nullptr, request), yesNo ? MessageAnswer::No : MessageAnswer::Ok);
  QCOMPARE(MessageBox::log(), std::vector<MessageRequest>{request});
}

void PortsTest::presetAnswersInOrder() {
  const MessageRequest question{"?", MessageIcon::Information, "成功", MessageButtons::YesNo};
  // Presets form a queue: No goes in first and comes out first. No also differs from the answer
  // given without a preset, so the first result can't be that default.
  MessageBox::setNextAnswer(MessageAnswer::No);
  MessageBox::setNextAnswer(MessageAnswer::Yes);
  QCOMPARE(MessageBox::show(nullptr, question), MessageAnswer::No);
  QCOMPARE(MessageBox::show(nullptr, question), MessageAnswer::Yes);
  // Unattended, a box without a preset answer takes its first button.
  QCOMPARE(MessageBox::show(nullptr, question), MessageAnswer::Yes);
  QCOMPARE(MessageBox::show(nullptr, plainMessage("x")), MessageAnswer::Ok);
  QCOMPARE(MessageBox::log().size(), size_t(4));
}

void PortsTest::inputBoxMasksWithStars() {
  Attended attended;
  for (const bool masked : {true, false}) {
    whenModalOpens([masked](QWidget* modal) {
      auto* edit = modal->findChild<QLineEdit*>();
      QVERIFY(edit);
      QTest::keyClicks(edit, QStringLiteral("abc"));
      // QLineEdit takes its usual mask character from the style, so the star has to be chosen
      // explicitly. Masking changes the display alone: the answer below is still `abc`.
      QCOMPARE(edit->displayText(), masked ? QStringLiteral("***") : QStringLiteral("abc"));
      QTest::keyClick(edit, Qt::Key_Return);
    });
    const std::optional<QString> answer = InputBox::ask(nullptr, q("提示"), q("标题"), masked);
    QCOMPARE(answer.value_or(QStringLiteral("cancelled")), QStringLiteral("abc"));
  }
}

void PortsTest::programDirectory() {
  TempDir root;
  // Beside the executable while that directory can be written.
  QCOMPARE(chooseProgramDirectory(root.path() + "/"), root.path());

  // Otherwise in the user's data directory, which is created.
  const std::string unwritable = root / "no-such-directory";
  // The variable is read at call time, so changing it between calls changes the answer. A
  // directory that does not exist is unwritable even for root, for whom permission bits would
  // prove little.
  setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  QCOMPARE(chooseProgramDirectory(unwritable), root / "xdg/Qelvarin");
  QVERIFY(QDir(QString::fromStdString(root / "xdg/Qelvarin")).exists());

  // An install for all users keeps each user's data apart even where the user (root) could write.
  std::filesystem::create_directory(root / "installed");
  // The temporary stream is closed at the end of this statement, so the marker exists before the
  // next call. The directory itself was just created and can be written; the marker sends the
  // choice elsewhere.
  std::ofstream(root / (std::string("installed/") + kSystemWideMarker)).put('\n');
  QCOMPARE(chooseProgramDirectory(root / "installed"), root / "xdg/Qelvarin");

  unsetenv("XDG_DATA_HOME");
  // With the variable unset, `.local/share` under HOME is the default. HOME must be set here,
  // since a std::string cannot be made from a null pointer.
  const std::string home = getenv("HOME");
  QCOMPARE(chooseProgramDirectory(unwritable), home + "/.local/share/Qelvarin");
  QVERIFY(QDir(QString::fromStdString(home + "/.local/share/Qelvarin")).exists());
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
}

QTEST_MAIN(PortsTest)
#include "tst_ports.moc"
