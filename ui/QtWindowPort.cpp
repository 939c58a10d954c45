/*
 * Connects operations to the main window's controls and dialogs, converting between std::string
 * and QString on the way. Passwords are read from the edit boxes at each call and returned as
 * SecretString. A container handed to answerNextDecryptDialog() is kept until chooseFile() next
 * runs for Decrypt, which returns it without a dialog. The controls are plain pointers used
 * without a null check, so they must outlive this object.
 */
#include "ui/QtWindowPort.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>

#include "ui/FileDialog.h"
#include "ui/InputBox.h"
#include "ui/MessageBox.h"
#include "ui/PlainText.h"
#include "ui/SecretText.h"
#include "ui/WindowRepaint.h"

namespace qelvarin {

const char* QtWindowPort::dialogTitle(FileDialogId dialog) {
  switch (dialog) {
    case FileDialogId::Decrypt:
      return "请选定欲解密的文件名：";
    case FileDialogId::Backup:
      return "请选定已备份的加密文件";
  }
  return "";
}

MessageAnswer QtWindowPort::showMessage(const MessageRequest& request) {
  return MessageBox::show(controls_.window, request);
}

SecretString QtWindowPort::passwordText() const {
  return secretFromQString(controls_.password->text());
}

SecretString QtWindowPort::repeatPasswordText() const {
  return secretFromQString(controls_.repeatPassword->text());
}

SecretString QtWindowPort::decryptPasswordText() const {
  return secretFromQString(controls_.decryptPassword->text());
}

void QtWindowPort::setStatusText(const std::string& text) {
  controls_.status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Undoes the tooltip and right alignment that answerNextDecryptDialog() may have left on the
  // same label.
  controls_.status->setToolTip(QString());
  controls_.status->setText(QString::fromStdString(text));
}

void QtWindowPort::answerNextDecryptDialog(const std::string& container) {
  nextDecryptAnswer_ = container;
  // The label is narrow: its right end, the container's name, stays in view; the tooltip holds
  // the whole path.
  const QString path = QString::fromStdString(container);
  controls_.status->setText(path);
  controls_.status->setToolTip(plainToolTip(path));
  controls_.status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void QtWindowPort::setProgress(int value) {
  // QProgressBar ignores a value outside its range, so 120 is shown as 100 instead of leaving the
  // bar unchanged.
  controls_.progress->setValue(std::clamp(value, 0, 100));
}

std::string QtWindowPort::browseForFolder(const std::string& title) {
  return FileDialog::getExistingDirectory(controls_.window, QString::fromStdString(title))
      .toStdString();
}

std::string QtWindowPort::chooseFile(FileDialogId dialog, const std::string& filter,
                                     const std::string& initialDirectory) {
  if (dialog == FileDialogId::Decrypt && !nextDecryptAnswer_.empty()) {
    std::string container;
    // The swap empties the stored answer, so it serves once and the following Decrypt request
    // opens the dialog. A Backup request leaves it in place.
    container.swap(nextDecryptAnswer_);
    repaintNow(controls_.window);
    return container;
  }
  return FileDialog::getOpenFileName(controls_.window, QString::fromUtf8(dialogTitle(dialog)),
                                     FileDialog::qtFilter(filter),
                                     QString::fromStdString(initialDirectory))
      .toStdString();
}

bool QtWindowPort::askText(const std::string& prompt, const std::string& title, bool masked,
                           SecretString& text) {
  std::optional<QString> answer = InputBox::ask(controls_.window, QString::fromStdString(prompt),
                                                QString::fromStdString(title), masked);
  // Without an answer `text` keeps what the caller had in it.
  if (!answer) return false;
  text = secretFromQString(*answer);
  // The QString is a second copy of what may be a password, and freeing it would not clear its
  // memory.
  wipeQString(*answer);
  return true;
}

void QtWindowPort::keepResponsive() {
  controls_.window->repaint();
  // Paint and timer events are handled here, while clicks and keys stay queued until the event
  // loop next accepts input.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace qelvarin
