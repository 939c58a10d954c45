#include "ui/MessageBox.h"

#include <QMessageBox>

namespace qelvarin {

std::deque<MessageAnswer> MessageBox::nextAnswers_;
std::vector<MessageRequest> MessageBox::log_;
bool MessageBox::unattended_ = false;
std::function<void(const MessageRequest&)> MessageBox::observer_;

namespace {

QMessageBox::Icon qtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QString MessageBox::defaultTitle() {
  return QStringLiteral("Qelvarin");
}

MessageAnswer MessageBox::show(QWidget* parent, const MessageRequest& request) {
  log_.push_back(request);
  if (observer_) observer_(request);
  if (!nextAnswers_.empty()) {
    const MessageAnswer answer = nextAnswers_.front();
    nextAnswers_.pop_front();
    return answer;
  }
  const bool yesNo = request.buttons == MessageButtons::YesNo;
  if (unattended_) return yesNo ? MessageAnswer::Yes : MessageAnswer::Ok;

  const QString title =
      request.title.empty() ? defaultTitle() : QString::fromStdString(request.title);
  QMessageBox box(qtIcon(request.icon), title, QString::fromStdString(request.text),
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  const int chosen = box.exec();
  if (!yesNo) return MessageAnswer::Ok;
  return chosen == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

void MessageBox::setNextAnswer(MessageAnswer answer) {
  nextAnswers_.push_back(answer);
}
void MessageBox::setUnattended(bool unattended) {
  unattended_ = unattended;
}
void MessageBox::setObserver(std::function<void(const MessageRequest&)> observer) {
  observer_ = std::move(observer);
}
const std::vector<MessageRequest>& MessageBox::log() {
  return log_;
}

void MessageBox::clearLog() {
  log_.clear();
  nextAnswers_.clear();
  observer_ = nullptr;
}

}  // namespace qelvarin
