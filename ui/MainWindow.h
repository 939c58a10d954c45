#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "ui/PipelineOperations.h"

class QLabel;
class QLineEdit;
class QProgressBar;

namespace qelvarin {

class ListFollower;
class ListGrid;
class MainMenus;
class MaskStyle;
class OperationHandlers;
class PictureBox;

enum class EchoMode { Masked, Plain };

// The program's only working window. Creating it builds every control and runs the start-up
// sequence; the data files live in the platform's program directory.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(PlatformPort& platform, PipelineOperations operations = {},
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  // The outer frame's rectangle that the window is meant to have; the client area is derived
  // from it with a typical frame.
  static QRect frameRectangle() { return {50, 50, 407, 547}; }
  static QSize clientSize();

  // 编辑框1, 编辑框2 and 编辑框3 all take the same echo mode; their text stays.
  void setEchoMode(EchoMode mode);
  void showAboutWindow();
  void showHowToWindow();

  // The program was started to open this container: the caret goes to 编辑框3, 标签4 names the
  // container, and the next unlock takes it without asking with the file dialog.
  void useContainerForNextUnlock(const std::string& container);
  // Another start of the program while this window runs: the window comes to the front, and a
  // container it names is taken as by a first start, once the operation that runs has ended.
  void openFromAnotherStart(const std::string& container);

  ListGrid& grid() const { return *grid_; }
  PictureBox& picture() const { return *picture_; }
  MainMenus& menus() const { return *menus_; }
  OperationHandlers& handlers() const { return *handlers_; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls(QWidget* client);
  void connectEvents();

  PlatformPort& platform_;
  MaskStyle* maskStyle_;
  QLineEdit* password_ = nullptr;
  QLineEdit* repeatPassword_ = nullptr;
  QLineEdit* decryptPassword_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  PictureBox* picture_ = nullptr;
  PictureBox* secondPicture_ = nullptr;
  ListGrid* grid_ = nullptr;
  MainMenus* menus_ = nullptr;
  ListFollower* follower_ = nullptr;
  std::unique_ptr<OperationHandlers> handlers_;
  bool askingToStop_ = false;
};

}  // namespace qelvarin
