// The main window's contract: its controls, menus, echo modes and which control starts what.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/GuiFixture.h"
#include "ui/ListGrid.h"
#include "ui/MessageBox.h"
#include "ui/PictureBox.h"

using namespace qelvarin;
using namespace qelvarin::test;

namespace {

// Records which pipeline operation ran, in order.
struct OperationLog {
  // The closures made by operations() point to this object, so it must stay in place and outlive
  // the window that holds them.
  std::vector<std::string> started;
  PipelineOperations operations() {
    PipelineOperations ops;
    // Makes one recorder per name. The name is kept as a bare pointer, which is fine for the
    // string literals passed below.
    auto log = [this](const char* name) {
      return [this, name](OperationContext&, const PasswordBoxes&) { started.push_back(name); };
    };
    ops.encryptFolder = log("encryptFolder");
    ops.decryptContainer = log("decryptContainer");
    ops.decryptListedEntry = log("decryptListedEntry");
    ops.openBackup = log("openBackup");
    return ops;
  }
};

}  // namespace

// Tests of the window itself rather than of locking. Each one opens a fresh window from its own
// fixture, and controls are looked up by object name, so those names are part of the contract.
// Where an operation has to start, a recording one takes its place.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initGuiTests(); }

  void controls_data();
  void controls();
  void colours_data();
  void colours();
  void echoModes_data();
  void echoModes();
  void menuTree();
  void events_data();
  void events();
  void secondOperationRefusedWhileOneRuns();
  void popupOnlyOverVisibleGrid();
  void exitMenuEndsLoopAtOnce();
  void quitButtonClosesWindow();
};

void MainWindowTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QRect>("geometry");  // in its parent
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("fontPixels");  // 0: not examined
  QTest::addColumn<QString>("toolTip");

  auto row = [](const char* name, const char* kind, QRect geometry, const char* text, int pixels,
                const char* tip = "") {
    QTest::newRow(name) << q(name) << q(kind) << geometry << q(text) << pixels << q(tip);
  };
  row("标签1", "QLabel", {8, 32, 120, 32}, "请输入加密密码：", 14);
  row("分组框1", "QGroupBox", {136, 8, 256, 104}, "密码可以是汉字，宜六位以上", 14);
  // Measured inside 分组框1: the group box stands at (136, 8), so this box begins at (144, 32) in the
  // window's client area.
  row("编辑框1", "QLineEdit", {8, 24, 240, 32}, "", 16);
  row("标签3", "QLabel", {8, 72, 120, 32}, "请再输入一次：", 14);
  row("编辑框2", "QLineEdit", {8, 64, 240, 32}, "", 16);
  row("超级按钮1", "QPushButton", {8, 144, 112, 32}, "加密文件夹", 16,
      "输入密码后，单击此按钮打开欲加密文件夹");
  row("超级按钮2", "QPushButton", {144, 144, 80, 32}, "解密", 16, "先输入密码，再按此按钮解密。");
  row("按钮1", "QPushButton", {336, 144, 56, 32}, "退出", 14);
  row("标签2", "QLabel", {8, 192, 112, 32}, "请输入解密密码：", 14);
  row("编辑框3", "QLineEdit", {142, 192, 250, 32}, "", 20);
  // This rectangle covers y 232 to 463 and so takes in both 表格1 (248 to 351) and 图片框2 (352 to
  // 463). popupOnlyOverVisibleGrid() relies on that overlap.
  row("图片框1", "qelvarin::PictureBox", {8, 232, 384, 232}, "", 0);
  row("表格1", "qelvarin::ListGrid", {8, 248, 384, 104}, "", 0);
  row("图片框2", "qelvarin::PictureBox", {8, 352, 384, 112}, "", 0);
  row("标签4", "QLabel", {8, 464, 72, 24}, "", 14);
  row("进度条1", "QProgressBar", {80, 464, 312, 24}, "", 0);
}

void MainWindowTest::controls() {
  QFETCH(QString, name);
  QFETCH(QString, kind);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  QFETCH(int, fontPixels);
  QFETCH(QString, toolTip);

  WindowFixture fixture;
  // With an entry in the list 图片框1 is hidden, yet it is still found, and its geometry and enabled
  // state can be read as usual.
  fixture.makeList({"/data/one"});
  auto window = fixture.open();
  QVERIFY(window);
  auto* control = window->findChild<QWidget*>(name);
  QVERIFY2(control, qPrintable(name));
  // inherits() compares the full class name, hence the namespace in the rows of the window's own
  // classes. A subclass would pass too.
  QVERIFY(control->inherits(kind.toLatin1().constData()));
  QCOMPARE(control->geometry(), geometry);
  QVERIFY(control->isEnabled());
  QCOMPARE(control->toolTip(), toolTip);
  if (fontPixels != 0) {
    QCOMPARE(control->font().pixelSize(), fontPixels);
    QCOMPARE(control->font().weight(), QFont::Normal);
    QVERIFY(!control->font().italic());
  }
  // Stays empty for pictures, the grid and the progress bar, which matches the empty text in their
  // rows.
  QString shown;
  if (auto* label = qobject_cast<QLabel*>(control)) shown = label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) shown = edit->text();
  if (auto* button = qobject_cast<QPushButton*>(control)) shown = button->text();
  if (auto* group = qobject_cast<QGroupBox*>(control)) shown = group->title();
  QCOMPARE(shown, text);
}

void MainWindowTest::colours_data() {
  QTest::addColumn<QString>("name");
  // Base for the edit boxes and Window for the other controls; colours() also picks the matching
  // text role by it.
  QTest::addColumn<QPalette::ColorRole>("backgroundRole");
  QTest::addColumn<QColor>("text");
  QTest::addColumn<QColor>("background");
  auto row = [](const char* name, QPalette::ColorRole role, QColor text, QColor background) {
    QTest::newRow(name) << q(name) << role << text << background;
  };
  row("client", QPalette::Window, QColor(0, 0, 0), QColor(0, 0, 159));
  row("标签1", QPalette::Window, QColor(0, 0, 0), QColor(0, 224, 128));
  row("标签3", QPalette::Window, QColor(0, 0, 0), QColor(0, 224, 128));
  row("标签4", QPalette::Window, QColor(128, 0, 0), QColor(0, 170, 170));
  row("分组框1", QPalette::Window, QColor(255, 80, 128), QColor(0, 128, 128));
  row("编辑框1", QPalette::Base, QColor(0, 0, 0), QColor(192, 192, 192));
  row("编辑框2", QPalette::Base, QColor(0, 0, 0), QColor(255, 191, 209));
  row("编辑框3", QPalette::Base, QColor(0, 0, 0), QColor(192, 192, 192));
}

void MainWindowTest::colours() {
  QFETCH(QString, name);
  QFETCH(QPalette::ColorRole, backgroundRole);
  QFETCH(QColor, text);
  QFETCH(QColor, background);

  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  auto* control = window->findChild<QWidget*>(name);
  QVERIFY(control);
  // Text is the palette's partner of Base, and WindowText that of Window. Reading the wrong one
  // would examine a colour the control does not draw with.
  const QColor textColour = control->palette().color(
      backgroundRole == QPalette::Base ? QPalette::Text : QPalette::WindowText);
  QCOMPARE(textColour, text);
  QCOMPARE(control->palette().color(backgroundRole), background);
  // What the colours promise is what is drawn: sample the control's own pixels away from text.
  const QImage image = control->grab().toImage();
  // Three pixels in from the right edge at half height: for 标签1, 120 by 32, this is pixel (117,
  // 16).
  QCOMPARE(image.pixelColor(image.width() - 3, image.height() / 2), background);
}

void MainWindowTest::echoModes_data() {
  QTest::addColumn<QStringList>("items");  // menu items chosen in order
  QTest::addColumn<bool>("firstTwoMasked");
  QTest::addColumn<bool>("thirdMasked");
  // A new window masks the two locking boxes but shows the unlocking password in clear.
  QTest::newRow("at creation") << QStringList() << true << false;
  QTest::newRow("密码方式") << QStringList{q("密码方式")} << true << true;
  QTest::newRow("通常方式") << QStringList{q("通常方式")} << false << false;
  // The item chosen last decides.
  QTest::newRow("通常方式 then 密码方式")
      << QStringList{q("通常方式"), q("密码方式")} << true << true;
  // Choosing the same item again must not switch the mode back.
  QTest::newRow("密码方式 twice") << QStringList{q("密码方式"), q("密码方式")} << true << true;
}

void MainWindowTest::echoModes() {
  QFETCH(QStringList, items);
  QFETCH(bool, firstTwoMasked);
  QFETCH(bool, thirdMasked);

  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  const std::vector<QLineEdit*> edits = {named<QLineEdit>(*window, "编辑框1"),
                                         named<QLineEdit>(*window, "编辑框2"),
                                         named<QLineEdit>(*window, "编辑框3")};
  const QString typed = q("密码ab1");
  for (QLineEdit* edit : edits) {
    // insert() puts the Chinese characters in directly, because keyClicks() below simulates ASCII
    // keys. Together they give 密码ab1.
    edit->insert(q("密码"));  // typed through an input method
    QTest::keyClicks(edit, QStringLiteral("ab1"));
  }
  // The mode changes after the typing, so text already in the boxes has to be redrawn as well.
  for (const QString& item : items) window->findChild<QAction*>(item)->trigger();

  const bool masked[] = {firstTwoMasked, firstTwoMasked, thirdMasked};
  for (size_t i = 0; i < edits.size(); ++i) {
    QCOMPARE(edits[i]->text(), typed);  // the mode changes only what is shown
    // One asterisk for each character: the five of 密码ab1 show as *****.
    QCOMPARE(edits[i]->displayText(), masked[i] ? QString(typed.size(), QLatin1Char('*')) : typed);
  }
}

void MainWindowTest::menuTree() {
  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  const std::vector<std::pair<const char*, std::vector<const char*>>> bar = {
      {"文件", {"加密文件夹", "解密文件夹", "打开备份文件", "退出"}},
      {"改变图片", {"改变原图片", "显示原图片"}},
      {"密码输入方式", {"密码方式", "通常方式"}},
      {"帮助", {"帮助主题"}},
      {"关于", {"关于本软件"}},
  };
  const QList<QAction*> inBar = window->menuBar()->actions();
  // Checked before the loop, which indexes the window's menus by the expected count.
  QCOMPARE(inBar.size(), qsizetype(bar.size()));
  for (size_t i = 0; i < bar.size(); ++i) {
    QMenu* menu = inBar[qsizetype(i)]->menu();
    QVERIFY(menu);
    QCOMPARE(menu->title(), q(bar[i].first));
    QCOMPARE(menu->objectName(), q(bar[i].first));
    QCOMPARE(menu->font().pixelSize(), 12);
    const QList<QAction*> items = menu->actions();
    QCOMPARE(items.size(), qsizetype(bar[i].second.size()));
    for (qsizetype k = 0; k < items.size(); ++k) {
      QAction* item = items[k];
      QCOMPARE(item->text(), q(bar[i].second[size_t(k)]));
      // events() and echoModes() find the items by object name, so it has to stay equal to the
      // visible text.
      QCOMPARE(item->objectName(), item->text());
      QVERIFY(item->isEnabled());
      QVERIFY(!item->isCheckable());
      QVERIFY(!item->isSeparator());
      QVERIFY(item->shortcut().isEmpty());
      // QIcon returns a pixmap no larger than asked for, and an empty one if there is no icon, so
      // the exact size shows that a picture is present.
      QCOMPARE(item->icon().pixmap(16, 15).size(), QSize(16, 15));
    }
  }
  // The grid's pop-up menu exists with its three items but is never in the bar.
  auto* popup = named<QMenu>(*window, "右菜单");
  QVERIFY(popup);
  // A menu in the bar is represented there by its menuAction(), so this is the action to look for.
  QVERIFY(!inBar.contains(popup->menuAction()));
  QStringList popupItems;
  for (QAction* item : popup->actions()) popupItems << item->objectName();
  QCOMPARE(popupItems, (QStringList{q("解密所选文件"), q("删除"), q("全部删除")}));
}

void MainWindowTest::events_data() {
  QTest::addColumn<QString>("control");
  // The value "keypad" occurs too: Enter on the number pad, which arrives as a different key from
  // the main one.
  QTest::addColumn<QString>("how");        // click, enter, trigger
  QTest::addColumn<QString>("operation");  // empty: none
  auto row = [](const char* tag, const char* control, const char* how, const char* operation) {
    QTest::newRow(tag) << q(control) << q(how) << q(operation);
  };
  row("超级按钮1 clicked", "超级按钮1", "click", "encryptFolder");
  row("Enter in 编辑框2", "编辑框2", "enter", "encryptFolder");
  row("加密文件夹", "加密文件夹", "trigger", "encryptFolder");
  row("超级按钮2 clicked", "超级按钮2", "click", "decryptContainer");
  row("Enter in 编辑框3", "编辑框3", "enter", "decryptContainer");
  row("解密文件夹", "解密文件夹", "trigger", "decryptContainer");
  row("打开备份文件", "打开备份文件", "trigger", "openBackup");
  row("解密所选文件", "解密所选文件", "trigger", "decryptListedEntry");
  // Enter in the first password box starts nothing, with either key, since the password still has
  // to be repeated in 编辑框2.
  row("Enter in 编辑框1", "编辑框1", "enter", "");
  row("keypad Enter in 编辑框1", "编辑框1", "keypad", "");
  row("keypad Enter in 编辑框2", "编辑框2", "keypad", "encryptFolder");
}

void MainWindowTest::events() {
  QFETCH(QString, control);
  QFETCH(QString, how);
  QFETCH(QString, operation);

  WindowFixture fixture;
  // Declared before the window and therefore destroyed after it, as the window's operations write
  // into this log.
  OperationLog log;
  auto window = fixture.open(log.operations());
  QVERIFY(window);
  resetDialogs();
  if (how == QLatin1String("click")) {
    QTest::mouseClick(window->findChild<QPushButton*>(control), Qt::LeftButton);
  } else if (how == QLatin1String("enter") || how == QLatin1String("keypad")) {
    auto* edit = window->findChild<QLineEdit*>(control);
    QTest::keyClicks(edit, QStringLiteral("pw"));
    // The main key is Key_Return without a modifier, the number pad's is Key_Enter with
    // KeypadModifier. A window that handled only one of them would fail half of these rows.
    QTest::keyClick(edit, how == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Enter,
                    how == QLatin1String("keypad") ? Qt::KeypadModifier : Qt::NoModifier);
    // The key that starts an operation must neither add to the password nor clear it.
    QCOMPARE(edit->text(), QStringLiteral("pw"));
  } else {
    window->findChild<QAction*>(control)->trigger();
  }
  const std::vector<std::string> expected = operation.isEmpty()
                                                ? std::vector<std::string>{}
                                                : std::vector<std::string>{operation.toStdString()};
  // The whole list is compared, so starting the right operation twice fails as well as starting a
  // wrong one.
  QCOMPARE(log.started, expected);
  QVERIFY(shownMessages().empty());
}

void MainWindowTest::secondOperationRefusedWhileOneRuns() {
  WindowFixture fixture;
  std::vector<std::string> started;
  // The operations below capture this variable by reference before a window exists. They run only
  // after a click, by which time it has been set.
  MainWindow* window = nullptr;
  PipelineOperations operations;
  // Runs inside the click on 超级按钮1, so everything done in this body reaches the window while the
  // first operation has not yet returned.
  operations.encryptFolder = [&](OperationContext& context, const PasswordBoxes&) {
    started.push_back("encryptFolder");
    // Events that reach the window while the operation keeps it responsive.
    named<QPushButton>(*window, "超级按钮2")->click();
    window->findChild<QAction*>(q("全部删除"))->trigger();
    // Closing asks whether to stop the operation; 否 lets it run on.
    MessageBox::setNextAnswer(MessageAnswer::No);
    // close() asks its question and returns false when the window stays. The answer must be set
    // beforehand, because the question is asked within this call.
    QVERIFY(!window->close());
    QVERIFY(!context.window.stopRequested());
    // Handles waiting events while the operation still runs, so a start that was queued instead of
    // refused would show up in started.
    context.window.keepResponsive();
  };
  operations.decryptContainer = [&](OperationContext&, const PasswordBoxes&) {
    started.push_back("decryptContainer");
  };
  auto owned = fixture.open(operations);
  QVERIFY(owned);
  // Clears what opening the window may have shown, so that the count of one message below covers
  // the operation only.
  resetDialogs();
  window = owned.get();

  named<QPushButton>(*window, "超级按钮1")->click();
  QCOMPARE(started, std::vector<std::string>{"encryptFolder"});
  // Only the question; "全部删除" would have shown its message.
  QCOMPARE(shownMessages().size(), size_t(1));
  QVERIFY(shownMessages()[0].find("是否停止它并关闭窗口") != std::string::npos);
  QVERIFY(window->isVisible());

  // Once it has ended, the next operation starts as usual.
  named<QPushButton>(*window, "超级按钮2")->click();
  // The refused click on 超级按钮2 was dropped, not saved up: decryptContainer appears once, from the
  // click after the first operation ended.
  QCOMPARE(started, (std::vector<std::string>{"encryptFolder", "decryptContainer"}));
}

void MainWindowTest::popupOnlyOverVisibleGrid() {
  WindowFixture fixture;
  fixture.makeList({"/data/one", "/data/two"});
  auto window = fixture.open();
  QVERIFY(window);
  auto* grid = named<ListGrid>(*window, "表格1");
  auto* picture = named<PictureBox>(*window, "图片框1");
  auto* popup = named<QMenu>(*window, "右菜单");
  QWidget* client = window->centralWidget();
  // Grid and picture share the client area as parent, so this point, (199, 299) for the grid's
  // place in controls_data(), can be used for both.
  const QPoint overGrid = grid->geometry().center();

  // With entries the picture is hidden: the right button on the grid pops the menu up, and the
  // current cell stays where the left button put it.
  QVERIFY(picture->isHidden());
  const QPoint secondRow = grid->visualRect(grid->model()->index(1, 0)).center();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, secondRow);
  // The model counts rows from 0, while currentRow() gives 2 for the second entry.
  QCOMPARE(grid->currentRow(), 2);
  QTest::mousePress(grid->viewport(), Qt::RightButton, {},
                    grid->visualRect(grid->model()->index(0, 0)).center());
  // The menu may open only after the event loop has run, so its appearance is waited for.
  QTRY_VERIFY(popup->isVisible());
  QCOMPARE(grid->currentRow(), 2);
  // Closed before the second half, which has to find the menu hidden.
  popup->close();

  // The picture lies above the grid and the second picture: the same spot now hits the picture,
  // which opens no menu.
  picture->show();
  // childAt() returns the topmost visible child at a point, so this checks the stacking order as
  // well as the overlap.
  QCOMPARE(client->childAt(overGrid), picture);
  QCOMPARE(client->childAt(named<QWidget>(*window, "图片框2")->geometry().center()), picture);
  // A mouse position is relative to the widget that receives it: (199, 299) in the client area is
  // (191, 67) in the picture.
  QTest::mousePress(picture, Qt::RightButton, {}, picture->mapFrom(client, overGrid));
  // Gives a menu that opens late time to appear before its absence is checked.
  QTest::qWait(50);
  QVERIFY(!popup->isVisible());
}

void MainWindowTest::exitMenuEndsLoopAtOnce() {
  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  resetDialogs();
  // Runs once exec() has begun. Triggered earlier, the exit would find no running loop to end.
  QTimer::singleShot(0, window.get(), [&] { window->findChild<QAction*>(q("退出"))->trigger(); });
  // A safety net that would end the loop with another code if the item did nothing.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
  QCOMPARE(QCoreApplication::exec(), 0);
  QVERIFY(shownMessages().empty());  // no question asked
}

void MainWindowTest::quitButtonClosesWindow() {
  WindowFixture fixture;
  auto window = fixture.open();
  QVERIFY(window);
  resetDialogs();
  QTimer::singleShot(0, window.get(), [&] { named<QPushButton>(*window, "按钮1")->click(); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
  // Closing the only window ends the message loop, with exit code 0.
  QCOMPARE(QCoreApplication::exec(), 0);
  // The window is closed but still owned here, so it can be asked; ending the loop alone would
  // leave it visible.
  QVERIFY(!window->isVisible());
  // No operation is running, so closing needs no question, unlike in
  // secondOperationRefusedWhileOneRuns().
  QVERIFY(shownMessages().empty());
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
