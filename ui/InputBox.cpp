#include "ui/InputBox.h"

#include <QInputDialog>
#include <QLineEdit>

#include "ui/MaskStyle.h"
#include "ui/MessageBox.h"

namespace qelvarin {

std::deque<InputBox::Answer> InputBox::nextAnswers_;
std::vector<InputBox::Request> InputBox::log_;
bool InputBox::unattended_ = false;

std::optional<QString> InputBox::ask(QWidget* parent, const QString& prompt, const QString& title,
                                     bool masked) {
  log_.push_back({prompt, title, masked});
  if (!nextAnswers_.empty()) {
    const Answer answer = nextAnswers_.front();
    nextAnswers_.pop_front();
    if (!answer.confirmed) return std::nullopt;
    return answer.text;
  }
  if (unattended_) return std::nullopt;

  MaskStyle maskStyle;  // outlives the dialog that uses it
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title.isEmpty() ? MessageBox::defaultTitle() : title);
  dialog.setLabelText(prompt);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setStyle(&maskStyle);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  QString text = dialog.textValue();
  // The dialog lets go of the text, so that the caller holds it alone and can wipe it.
  dialog.setTextValue(QString());
  return text;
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
