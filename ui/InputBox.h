#pragma once

#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QInputDialog;
class QWidget;

namespace qelvarin {

// The input box: a prompt, one line of text, OK and Cancel. Goes through here so that tests can
// answer it in advance.
class InputBox {
 public:
  // The typed text, or nothing when the user cancelled. A masked box shows '*' for each character.
  static std::optional<QString> ask(QWidget* parent, const QString& prompt, const QString& title,
                                    bool masked);

  // The box that ask() presents, not yet shown, with Chinese buttons and no edit menu.
  static std::unique_ptr<QInputDialog> makeDialog(QWidget* parent, const QString& prompt,
                                                  const QString& title, bool masked);

  // For tests: answers for the next boxes (nothing = cancel), and what every box asked for. In
  // unattended mode a box without a preset answer counts as cancelled.
  struct Request {
    QString prompt;
    QString title;
    bool masked;
  };
  static void setNextAnswer(const std::optional<QString>& answer);
  static void setUnattended(bool unattended);
  static const std::vector<Request>& log();
  static void clearLog();

 private:
  struct Answer {
    bool confirmed;
    QString text;
  };
  static std::deque<Answer> nextAnswers_;
  static std::vector<Request> log_;
  static bool unattended_;
};

}  // namespace qelvarin
