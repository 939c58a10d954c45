#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "container/MessagePort.h"

class QMessageBox;
class QWidget;

namespace qelvarin {

// Every message box of the program goes through here, so that tests can answer it in advance.
class MessageBox {
 public:
  // The title of every box that the program shows without one of its own.
  static QString defaultTitle();

  // Shows the box modally over `parent` and returns the button chosen. A preset answer is taken
  // instead of showing the box; in unattended mode a box without a preset answer is answered with
  // its first button.
  static MessageAnswer show(QWidget* parent, const MessageRequest& request);

  // The box that show() presents, not yet shown: Chinese buttons, and the text broken into lines
  // at sensible places so that the box never wraps it in the middle of a word.
  static std::unique_ptr<QMessageBox> makeBox(QWidget* parent, const MessageRequest& request);

  // For tests: answers for the next boxes, in order, and what every box asked for.
  static void setNextAnswer(MessageAnswer answer);
  static void setUnattended(bool unattended);
  // Called with every request before it is answered, to look at the window as the box shows.
  static void setObserver(std::function<void(const MessageRequest&)> observer);
  static const std::vector<MessageRequest>& log();
  static void clearLog();

 private:
  static std::deque<MessageAnswer> nextAnswers_;
  static std::vector<MessageRequest> log_;
  static bool unattended_;
  static std::function<void(const MessageRequest&)> observer_;
};

}  // namespace qelvarin
