#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace qelvarin {
class ListGrid;
class MainWindow;
class PictureBox;
}  // namespace qelvarin

namespace qelvarin::test {

// Works the main window as a user would: types into the password boxes, clicks the buttons,
// presses Enter, chooses menu items and the grid's pop-up menu.
class WindowDriver {
 public:
  explicit WindowDriver(MainWindow& window) : window_(window) {}

  // Replaces the text of an edit box: ASCII typed key by key, other characters committed through
  // the input method, as a Chinese input method would.
  void type(const char* edit, const QString& text);

  // Starts an operation from one of its entry points, named as the user finds it: a button
  // ("超级按钮1"), an edit box whose Enter key starts it ("编辑框2"), or a menu item
  // ("加密文件夹").
  void start(const QString& entryPoint);

  // Clicks the row (1 = first) of 表格1, pops up 右菜单 with the right button and clicks its item.
  void chooseInPopup(int row, const QString& item);

  QLineEdit& edit(const char* name) const;
  QLabel& status() const;          // 标签4
  QProgressBar& progress() const;  // 进度条1
  ListGrid& grid() const;          // 表格1
  PictureBox& picture() const;     // 图片框1
  // The texts in the grid's rows, top to bottom.
  QStringList gridTexts() const;

 private:
  MainWindow& window_;
};

}  // namespace qelvarin::test
