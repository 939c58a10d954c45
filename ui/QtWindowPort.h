#pragma once

#include <string>

#include "operations/PasswordBoxes.h"
#include "operations/WindowPort.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QWidget;

namespace qelvarin {

// What an operation needs from the main window, over the window's own controls.
class QtWindowPort : public WindowPort, public PasswordBoxes {
 public:
  struct Controls {
    QWidget* window;
    QLineEdit* password;         // 编辑框1
    QLineEdit* repeatPassword;   // 编辑框2
    QLineEdit* decryptPassword;  // 编辑框3
    QLabel* status;              // 标签4
    QProgressBar* progress;      // 进度条1
  };

  explicit QtWindowPort(const Controls& controls) : controls_(controls) {}

  // The titles of the two open-file dialogs of the operations.
  static const char* dialogTitle(FileDialogId dialog);

  MessageAnswer showMessage(const MessageRequest& request) override;
  SecretString passwordText() const override;
  SecretString repeatPasswordText() const override;
  SecretString decryptPasswordText() const override;
  void setStatusText(const std::string& text) override;
  void setProgress(int value) override;
  std::string browseForFolder(const std::string& title) override;
  std::string chooseFile(FileDialogId dialog, const std::string& filter,
                         const std::string& initialDirectory) override;
  bool askText(const std::string& prompt, const std::string& title, bool masked,
               SecretString& text) override;
  void keepResponsive() override;
  bool stopRequested() const override { return stopRequested_; }

  // The operation that runs ends at its next safe point, as after Ctrl-C on the command line;
  // cleared when the next one begins.
  void requestStop(bool stop) { stopRequested_ = stop; }

  // The next 通用对话框1 is not shown: `container` is its answer. Meanwhile 标签4 names it.
  void answerNextDecryptDialog(const std::string& container);

 private:
  Controls controls_;
  std::string nextDecryptAnswer_;
  bool stopRequested_ = false;
};

}  // namespace qelvarin
