/*
 * Lays out the main window at fixed positions and joins its buttons, menu items and Enter keys to
 * the operation handlers. Construction runs in a strict order: controls, menus, handlers that hold
 * pointers to the controls, connections, start-up sequence and last the follower of the list file.
 * Controls are found again by object name and menu items by caption, so those strings are part of
 * the wiring. While an operation runs, closing the window first asks whether to stop it and a
 * container from another start waits for its end.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>

#include "platform/PlatformPort.h"
#include "ui/AboutWindow.h"
#include "ui/Fonts.h"
#include "ui/GroupBox.h"
#include "ui/HowToWindow.h"
#include "ui/ListFollower.h"
#include "ui/ListGrid.h"
#include "ui/MainMenus.h"
#include "ui/MaskStyle.h"
#include "ui/MessageBox.h"
#include "ui/OperationHandlers.h"
#include "ui/PictureBox.h"
#include "ui/PictureOperations.h"
#include "ui/Resources.h"
#include "ui/StartUp.h"

namespace qelvarin {

namespace {

// A typical frame around the client area: the borders and the caption bar.
constexpr int kFrameBorder = 4;
constexpr int kCaptionHeight = 23;

const QString kHeadFace = QStringLiteral("方正大标宋简体");
const QString kSongFace = QStringLiteral("宋体");

// Sets the three text roles together, so that one call suits labels, edits and buttons alike. The
// background role depends on the widget: Base for an edit, Button for a push button. Only the
// Window role needs the automatic fill, without which a plain child widget would show its parent's
// background.
void setColours(QWidget* widget, const QColor& text, const QColor& background,
                QPalette::ColorRole backgroundRole = QPalette::Window) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(backgroundRole, background);
  widget->setPalette(palette);
  if (backgroundRole == QPalette::Window) widget->setAutoFillBackground(true);
}

// Returns the widget with its own type, so that it can be created, named and stored in one
// expression. The geometry is relative to the widget's parent.
template <typename Widget>
Widget* place(Widget* widget, const char* name, const QRect& geometry) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(geometry);
  return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& geometry, const char* text,
                  const QFont& font) {
  auto* label = place(new QLabel(QString::fromUtf8(text), parent), name, geometry);
  label->setFont(font);
  // 标签4 shows paths from outside: no label takes markup for rich text.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, const QRect& geometry, int fontPixels,
                    const QColor& background) {
  auto* edit = place(new QLineEdit(parent), name, geometry);
  edit->setFont(windowFont(kSongFace, fontPixels));
  // A right click opens no menu here: the standard edit menu is not part of this window.
  edit->setContextMenuPolicy(Qt::PreventContextMenu);
  setColours(edit, QColor(0, 0, 0), background, QPalette::Base);
  return edit;
}

}  // namespace

// Takes a border from each side and the caption from the height: 407 - 2 * 4 = 399 wide and 547 -
// 23 - 2 * 4 = 516 high.
QSize MainWindow::clientSize() {
  const QRect frame = frameRectangle();
  return {frame.width() - 2 * kFrameBorder, frame.height() - kCaptionHeight - 2 * kFrameBorder};
}

MainWindow::MainWindow(PlatformPort& platform, PipelineOperations operations, QWidget* parent)
    : QMainWindow(parent), platform_(platform), maskStyle_(new MaskStyle) {
  // QWidget::setStyle does not take ownership, so the window owns the one style that the three
  // edits share.
  maskStyle_->setParent(this);
  setObjectName(QStringLiteral("MainWindow"));
  // Only the grid has a pop-up menu; a right click anywhere else opens none.
  setContextMenuPolicy(Qt::PreventContextMenu);
  setWindowIcon(QIcon(QStringLiteral(":/window_icon.ico")));
  // The layout is fixed: nothing moves or resizes the controls.
  move(frameRectangle().topLeft());
  setFixedSize(clientSize());

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  setColours(client, QColor(0, 0, 0), QColor(0, 0, 159));
  setCentralWidget(client);
  // Must come before the handlers are made, because they are given the control pointers that this
  // call fills in.
  buildControls(client);
  menus_ = new MainMenus(*this);
  handlers_ = std::make_unique<OperationHandlers>(
      QtWindowPort::Controls{this, password_, repeatPassword_, decryptPassword_, status_,
                             progress_},
      *grid_, platform_, std::move(operations));
  // Needs both the menus and the handlers, since the lambdas copy the handlers' pointer and the
  // items are looked up in the menus.
  connectEvents();

  runStartUpSequence(StartUpContext{handlers_->windowPort(), *grid_, *picture_, *password_,
                                    platform_.programDirectory()});
  // The follower asks running() again at each use, so it sees operations that start and end later.
  OperationHandlers* handlers = handlers_.get();
  follower_ = new ListFollower(
      *grid_, [handlers] { return handlers->running(); }, this);
}

// Defined here, where OperationHandlers is a complete type, as the unique_ptr needs; the header
// only declares it. The handlers are destroyed with the members, before the base class deletes the
// child controls they point to.
MainWindow::~MainWindow() = default;

void MainWindow::buildControls(QWidget* client) {
  const QFont head14 = windowFont(kHeadFace, 14);
  const QFont head16 = windowFont(kHeadFace, 16);
  const QColor promptBackground(0, 224, 128);

  setColours(makeLabel(client, "标签1", {8, 32, 120, 32}, "请输入加密密码：", head14),
             QColor(0, 0, 0), promptBackground);

  // The two edits inside are placed relative to the group: 编辑框1 at 8 + 24 = 32 and 编辑框2 at 8 + 64
  // = 72 from the top of the client area, level with 标签1 and 标签3.
  auto* group = place(new GroupBox(QStringLiteral("密码可以是汉字，宜六位以上"), client), "分组框1",
                      {136, 8, 256, 104});
  group->setFont(windowFont(QStringLiteral("标宋体"), 14));
  setColours(group, QColor(255, 80, 128), QColor(0, 128, 128));
  password_ = makeEdit(group, "编辑框1", {8, 24, 240, 32}, 16, QColor(192, 192, 192));
  repeatPassword_ = makeEdit(group, "编辑框2", {8, 64, 240, 32}, 16, QColor(255, 191, 209));

  setColours(makeLabel(client, "标签3", {8, 72, 120, 32}, "请再输入一次：", head14),
             QColor(0, 0, 0), promptBackground);

  auto* encryptButton =
      place(new QPushButton(QStringLiteral("加密文件夹"), client), "超级按钮1", {8, 144, 112, 32});
  encryptButton->setFont(head16);
  encryptButton->setToolTip(QStringLiteral("输入密码后，单击此按钮打开欲加密文件夹"));
  auto* decryptButton =
      place(new QPushButton(QStringLiteral("解密"), client), "超级按钮2", {144, 144, 80, 32});
  decryptButton->setFont(head16);
  decryptButton->setToolTip(QStringLiteral("先输入密码，再按此按钮解密。"));
  for (QPushButton* styled : {encryptButton, decryptButton}) {
    setColours(styled, QColor(0, 0, 96), QColor(255, 224, 128), QPalette::Button);
  }
  auto* quitButton =
      place(new QPushButton(QStringLiteral("退出"), client), "按钮1", {336, 144, 56, 32});
  quitButton->setFont(head14);

  // The gradient runs left to right through the three colours.
  auto* decryptPrompt = makeLabel(client, "标签2", {8, 192, 112, 32}, "请输入解密密码：", head14);
  decryptPrompt->setStyleSheet(QStringLiteral(
      "QLabel { color: rgb(0, 0, 0); background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, "
      "stop: 0 rgb(0, 255, 255), stop: 0.5 rgb(255, 168, 255), stop: 1 rgb(0, 255, 0)); }"));
  decryptPassword_ = makeEdit(client, "编辑框3", {142, 192, 250, 32}, 20, QColor(192, 192, 192));

  // Created in stacking order: 图片框1 last, so that it covers the grid and 图片框2.
  picture_ = new PictureBox(client);
  grid_ = place(new ListGrid(picture_, client), "表格1", {8, 248, 384, 104});
  grid_->setFont(windowFont(kSongFace, 13));
  secondPicture_ = place(new PictureBox(client), "图片框2", {8, 352, 384, 112});
  secondPicture_->setPicture(secondPicture());
  // Reaches from 232 to 464, over the grid (248 to 352) and 图片框2 (352 to 464), so hiding it
  // uncovers both.
  place(picture_, "图片框1", {8, 232, 384, 232});
  picture_->setPicture(kDefaultPicture());
  // Puts it above the grid and 图片框2, which were created after it and would otherwise lie on top.
  picture_->raise();

  status_ = makeLabel(client, "标签4", {8, 464, 72, 24}, "", windowFont(kSongFace, 14));
  setColours(status_, QColor(128, 0, 0), QColor(0, 170, 170));
  progress_ = place(new QProgressBar(client), "进度条1", {80, 464, 312, 24});
  progress_->setOrientation(Qt::Horizontal);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);

  // Gives the three edits the mask style and plain echo; the next line then masks the two
  // encryption passwords. In the other order they would end up plain. At the start only 编辑框3 shows
  // its text.
  setEchoMode(EchoMode::Plain);
  for (QLineEdit* masked : {password_, repeatPassword_}) masked->setEchoMode(QLineEdit::Password);
}

// Several controls lead to the same handler: a button, a menu item and Enter in the last edit of
// its group start the same operation. The window is the context object of the connections, so they
// end with it.
void MainWindow::connectEvents() {
  OperationHandlers* handlers = handlers_.get();
  auto button = [this](const char* name) {
    // Searches the whole tree below the window, so the buttons are found although they are
    // children of the client widget. A name that differs from the one given in buildControls
    // yields nullptr.
    return findChild<QPushButton*>(QString::fromUtf8(name));
  };
  auto item = [this](const char* caption) { return menus_->action(QString::fromUtf8(caption)); };

  connect(button("超级按钮1"), &QPushButton::clicked, this,
          [handlers] { handlers->encryptFolder(); });
  connect(repeatPassword_, &QLineEdit::returnPressed, this,
          [handlers] { handlers->encryptFolder(); });
  connect(item("加密文件夹"), &QAction::triggered, this, [handlers] { handlers->encryptFolder(); });
  connect(button("超级按钮2"), &QPushButton::clicked, this,
          [handlers] { handlers->decryptContainer(); });
  connect(decryptPassword_, &QLineEdit::returnPressed, this,
          [handlers] { handlers->decryptContainer(); });
  connect(item("解密文件夹"), &QAction::triggered, this,
          [handlers] { handlers->decryptContainer(); });
  connect(item("打开备份文件"), &QAction::triggered, this, [handlers] { handlers->openBackup(); });
  connect(item("解密所选文件"), &QAction::triggered, this,
          [handlers] { handlers->decryptListedEntry(); });
  connect(item("删除"), &QAction::triggered, this, [handlers] { handlers->deleteSelectedEntry(); });
  connect(item("全部删除"), &QAction::triggered, this,
          [handlers] { handlers->deleteAllEntries(); });

  // Goes through closeEvent, which asks first while an operation runs.
  connect(button("按钮1"), &QPushButton::clicked, this, &QWidget::close);
  // Ends the program at once; nothing needs saving, because every file is complete between events.
  connect(item("退出"), &QAction::triggered, this, [] { QCoreApplication::exit(0); });

  connect(item("改变原图片"), &QAction::triggered, this,
          [this] { changePicture(this, *picture_, platform_.programDirectory()); });
  connect(item("显示原图片"), &QAction::triggered, this,
          [this] { restoreDefaultPicture(*picture_, platform_.programDirectory()); });
  connect(item("密码方式"), &QAction::triggered, this, [this] { setEchoMode(EchoMode::Masked); });
  connect(item("通常方式"), &QAction::triggered, this, [this] { setEchoMode(EchoMode::Plain); });
  connect(item("帮助主题"), &QAction::triggered, this, &MainWindow::showHowToWindow);
  connect(item("关于本软件"), &QAction::triggered, this, &MainWindow::showAboutWindow);

  // The position is already in screen coordinates, as popup() expects. popup() returns at once;
  // the chosen item arrives through its own triggered signal.
  connect(grid_, &ListGrid::popupRequested, this,
          [this](const QPoint& position) { menus_->popupMenu()->popup(position); });
}

// Treats the three edits alike, so the first choice in the menu also replaces the mixed state set
// up at the start.
void MainWindow::setEchoMode(EchoMode mode) {
  for (QLineEdit* edit : {password_, repeatPassword_, decryptPassword_}) {
    edit->setStyle(maskStyle_);
    edit->setEchoMode(mode == EchoMode::Masked ? QLineEdit::Password : QLineEdit::Normal);
  }
}

void MainWindow::useContainerForNextUnlock(const std::string& container) {
  handlers_->useContainerForNextUnlock(container);
  decryptPassword_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::openFromAnotherStart(const std::string& container) {
  // showNormal() is called only for a minimized window, which show() alone would leave minimized.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // A start without a container only brings the window to the front.
  if (container.empty()) return;
  // The lambda copies the container's path, because it may run long after this call has returned
  // and the reference is gone.
  handlers_->whenIdle([this, container] { useContainerForNextUnlock(container); });
}

// The dialog lives on the stack: exec() returns once it is closed, and only then is it destroyed.
void MainWindow::showAboutWindow() {
  AboutWindow window(this);
  window.exec();
}

void MainWindow::showHowToWindow() {
  HowToWindow window(this);
  window.exec();
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Whatever a modal box covered is drawn again as soon as the window is active.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) repaint();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // An operation half done would leave temporary files behind: asked, it stops where it safely
  // can, undoing what it made, and the window closes once it has ended.
  if (handlers_ && handlers_->running()) {
    // The window stays open for now, whatever the answer; the actual closing comes with a later
    // close event.
    event->ignore();
    // The box below lets events through while it waits, so another close request can arrive here.
    // It must neither open a second box nor ask again once stopping has begun.
    if (handlers_->stopping() || askingToStop_) return;
    askingToStop_ = true;
    const MessageAnswer answer = MessageBox::show(
        this, {"有一项操作正在进行。是否停止它并关闭窗口？停止后，文件夹和加密文件都保持原样。",
               MessageIcon::None, std::string(), MessageButtons::YesNo});
    askingToStop_ = false;
    // The operation may have ended by itself while the box was open, so running() is asked once
    // more before a stop is requested.
    if (answer == MessageAnswer::Yes && handlers_->running()) {
      // This close() enters closeEvent again; with no operation running any more, it takes the
      // ordinary way at the end.
      handlers_->stopThen([this] { close(); });
    }
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace qelvarin
