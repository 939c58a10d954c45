/*
 * Turns names and row numbers into the input events a user would cause, and reads the window's
 * controls back for checking. Controls are found by object name on each call, so the driver holds
 * nothing but a reference to the window, which must outlive it. A name that matches nothing ends
 * the whole test program instead of failing one test.
 */
#include "support/WindowDriver.h"

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "ui/ListGrid.h"
#include "ui/MainMenus.h"
#include "ui/MainWindow.h"
#include "ui/PictureBox.h"

namespace qelvarin::test {

namespace {

template <typename T>
T& child(const QObject& parent, const QString& name) {
  T* found = parent.findChild<T*>(name);
  // qFatal does not return, so the reference handed out below is never null.
  if (found == nullptr) qFatal("no control named %s", qPrintable(name));
  return *found;
}

}  // namespace

void WindowDriver::type(const char* name, const QString& text) {
  QLineEdit& target = edit(name);
  target.setFocus(Qt::OtherFocusReason);
  target.clear();
  qsizetype i = 0;
  while (i < text.size()) {
    const bool ascii = text[i].unicode() < 0x80;
    // Text is sent in runs of one kind: "ab密码1" goes out as keys "ab", a commit of "密码", then key
    // "1". The character at i matches its own kind, so end moves at least one step and the outer
    // loop finishes.
    qsizetype end = i;
    while (end < text.size() && (text[end].unicode() < 0x80) == ascii) ++end;
    const QString run = text.mid(i, end - i);
    if (ascii) {
      QTest::keyClicks(&target, run);
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(run);
      QApplication::sendEvent(&target, &commit);
    }
    i = end;
  }
}

void WindowDriver::start(const QString& entryPoint) {
  // Buttons are tried first, then edit boxes, then menu items, so a button wins over a menu item
  // of the same name.
  if (auto* button = window_.findChild<QPushButton*>(entryPoint)) {
    QTest::mouseClick(button, Qt::LeftButton);
  } else if (auto* lineEdit = window_.findChild<QLineEdit*>(entryPoint)) {
    lineEdit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(lineEdit, Qt::Key_Return);
  } else if (QAction* item = window_.menus().action(entryPoint)) {
    item->trigger();
  } else {
    qFatal("no entry point named %s", qPrintable(entryPoint));
  }
}

void WindowDriver::chooseInPopup(int row, const QString& item) {
  ListGrid& table = grid();
  // Rows count from 1 here and from 0 in the model. The rectangle is in viewport coordinates,
  // hence the events go to the viewport.
  const QRect cell = table.visualRect(table.model()->index(row - 1, 0));
  QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mousePress(table.viewport(), Qt::RightButton, {}, cell.center());
  QMenu* popup = window_.menus().popupMenu();
  if (!QTest::qWaitFor([popup] { return popup->isVisible(); })) qFatal("右菜单 did not pop up");
  QAction* action = window_.menus().action(item);
  // The item acts when the button is released over it, as a click on a menu does.
  QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(action).center());
}

QLineEdit& WindowDriver::edit(const char* name) const {
  return child<QLineEdit>(window_, QString::fromUtf8(name));
}

QLabel& WindowDriver::status() const {
  return child<QLabel>(window_, QStringLiteral("标签4"));
}

QProgressBar& WindowDriver::progress() const {
  return child<QProgressBar>(window_, QStringLiteral("进度条1"));
}

ListGrid& WindowDriver::grid() const {
  return window_.grid();
}

PictureBox& WindowDriver::picture() const {
  return window_.picture();
}

QStringList WindowDriver::gridTexts() const {
  QStringList texts;
  const ListGrid& table = grid();
  for (int row = 0; row < table.model()->rowCount(); ++row) {
    texts << table.model()->index(row, 0).data().toString();
  }
  return texts;
}

}  // namespace qelvarin::test
