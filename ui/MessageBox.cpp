/*
 * Turns a MessageRequest into an answer, either from preset state or from a real Qt box. show()
 * logs the request, tells the observer, then tries the queued answers, then unattended mode, and
 * only after those builds a box with makeBox() and runs it. The queue, log, flag and observer are
 * static, so callers throughout the program share them and they outlast any one box.
 */
#include "ui/MessageBox.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "ui/MessageText.h"
#include "ui/WindowRepaint.h"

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

// The widest text line a box shows without wrapping it itself: Qt lets a box grow to half the
// screen (at most 500 pixels) before it wraps; the icon, margins and spacing take the rest.
int textWidthLimit(QWidget* parent) {
  QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 1024;
  // A 1920 pixel screen gives min(960, 500) - 110 = 390, and an 800 pixel one gives 400 - 110 =
  // 290. Below 540 pixels the floor of 160 takes over, so the limit stays positive.
  return std::max(160, std::min(screenWidth / 2, 500) - 110);
}

}  // namespace

QString MessageBox::defaultTitle() {
  return QStringLiteral("Qelvarin");
}

MessageAnswer MessageBox::show(QWidget* parent, const MessageRequest& request) {
  // Logged before the observer runs, so an observer that reads log() finds this request as its
  // last entry.
  log_.push_back(request);
  if (observer_) observer_(request);
  if (!nextAnswers_.empty()) {
    const MessageAnswer answer = nextAnswers_.front();
    nextAnswers_.pop_front();
    return answer;
  }
  const bool yesNo = request.buttons == MessageButtons::YesNo;
  if (unattended_) return yesNo ? MessageAnswer::Yes : MessageAnswer::Ok;

  const std::unique_ptr<QMessageBox> box = makeBox(parent, request);
  const int chosen = box->exec();
  repaintNow(parent);
  // With a single button the result of exec() carries no choice, so closing the box by other means
  // also counts as Ok.
  if (!yesNo) return MessageAnswer::Ok;
  // Anything other than Yes, such as Escape, comes out as No.
  return chosen == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

std::unique_ptr<QMessageBox> MessageBox::makeBox(QWidget* parent, const MessageRequest& request) {
  const bool yesNo = request.buttons == MessageButtons::YesNo;
  const QString title =
      request.title.empty() ? defaultTitle() : QString::fromStdString(request.title);
  // The text starts empty because wrapping it needs the font of a label that exists only after
  // construction.
  auto box = std::make_unique<QMessageBox>(
      qtIcon(request.icon), title, QString(),
      yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  // Without this Qt guesses the format, and a message that looks like markup would be rendered
  // instead of shown as typed.
  box->setTextFormat(Qt::PlainText);
  // The label's font measures the lines; the label exists once the box does.
  const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  const QFontMetrics metrics(label != nullptr ? label->font() : box->font());
  box->setText(
      wrapMessageText(QString::fromStdString(request.text), metrics, textWidthLimit(parent)));
  // Qt's translations leave mnemonics such as "(&Y)" in the standard buttons.
  if (yesNo) {
    box->button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box->button(QMessageBox::No)->setText(QStringLiteral("否"));
  } else {
    box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  }
  return box;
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
  // Also drops unused preset answers and the observer, so none reach a later test; unattended_
  // keeps its value.
  log_.clear();
  nextAnswers_.clear();
  observer_ = nullptr;
}

}  // namespace qelvarin
