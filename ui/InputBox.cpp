#include "ui/InputBox.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>

#include "ui/MaskStyle.h"
#include "ui/MessageBox.h"
#include "ui/WindowRepaint.h"

namespace qelvarin {

std::deque<InputBox::Answer> InputBox::nextAnswers_;
std::vector<InputBox::Request> InputBox::log_;
bool InputBox::unattended_ = false;

std::optional<QString> InputBox::ask(QWidget* parent, const QString& prompt, const QString& title,
                                     bool masked) {
  log_.push_back({prompt, title, masked});
  Answer answer{false, QString()};
  if (!nextAnswers_.empty()) {
    answer = nextAnswers_.front();
    nextAnswers_.pop_front();
  } else if (!unattended_) {
    const std::unique_ptr<QInputDialog> dialog = makeDialog(parent, prompt, title, masked);
    answer.confirmed = dialog->exec() == QDialog::Accepted;
    answer.text = dialog->textValue();
    // The dialog lets go of the text, so that the caller holds it alone and can wipe it.
    dialog->setTextValue(QString());
  }
  // What follows (a decryption) runs long: the box must not stay painted over the window.
  repaintNow(parent);
  if (!answer.confirmed) return std::nullopt;
  return answer.text;
}

std::unique_ptr<QInputDialog> InputBox::makeDialog(QWidget* parent, const QString& prompt,
                                                   const QString& title, bool masked) {
  auto dialog = std::make_unique<QInputDialog>(parent);
  dialog->setWindowTitle(title.isEmpty() ? MessageBox::defaultTitle() : title);
  dialog->setLabelText(prompt);
  dialog->setInputMode(QInputDialog::TextInput);
  dialog->setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  dialog->setOkButtonText(QStringLiteral("确定"));
  dialog->setCancelButtonText(QStringLiteral("取消"));
  // The prompt is shown as it is, never as rich text.
  if (auto* label = dialog->findChild<QLabel*>()) label->setTextFormat(Qt::PlainText);
  if (auto* edit = dialog->findChild<QLineEdit*>()) {
    // The dialog owns the style, so it lives as long as the edit that uses it.
    auto* maskStyle = new MaskStyle;
    maskStyle->setParent(dialog.get());
    edit->setStyle(maskStyle);
    edit->setContextMenuPolicy(Qt::PreventContextMenu);
  }
  return dialog;
}

void InputBox::setNextAnswer(const std::optional<QString>& answer) {
  nextAnswers_.push_back({answer.has_value(), answer.value_or(QString())});
}
void InputBox::setUnattended(bool unattended) {
  unattended_ = unattended;
}
const std::vector<InputBox::Request>& InputBox::log() {
  return log_;
}

void InputBox::clearLog() {
  log_.clear();
  nextAnswers_.clear();
}

}  // namespace qelvarin
