#pragma once

#include <functional>

#include "container/MessagePort.h"
#include "operations/Operations.h"
#include "operations/Outcome.h"

namespace qelvarin {

// The one place that words what the operations return. The window shows these messages as they
// are; the command line prints their texts, one per line.
class OutcomeTexts {
 public:
  // Fixed texts that more than one operation, or the command line too, tells.
  static constexpr char kEnterPassword[] = "请输入密码！";
  static constexpr char kEnterPasswordFirst[] = "请先输入密码！";
  static constexpr char kPasswordsDiffer[] = "两次输入的密码不相同，请重新输入！";
  static constexpr char kBackupPasswordWrong[] = "打开备份文件的密码不正确！";

  // The message box that tells the outcome: its text, icon, title and buttons.
  static MessageRequest message(const Outcome& outcome);

  // Tells each outcome in turn through `show`, as the window always has: an unlock's success asks
  // whether to open the folder and opens it on yes; the status text and the bar are cleared once
  // a success and its notices are told, and once a listed entry is refused.
  // Once all is told, the list forgets a folder whose unlock asked it to, and its own messages are
  // told too; everything told comes back, in order.
  using Show = std::function<MessageAnswer(const Outcome&, const MessageRequest&)>;
  static Outcomes tell(const Outcomes& outcomes, OperationContext& context, const Show& show);
  // The same through the port's own message boxes.
  static void tell(const Outcomes& outcomes, OperationContext& context);
  // For an operation that opens nothing: through the port alone.
  static void tell(const Outcomes& outcomes, WindowPort& port, const Show& show);
  static void tell(const Outcomes& outcomes, WindowPort& port);

 private:
  static void walk(const Outcomes& outcomes, WindowPort& port, PlatformPort* platform,
                   const Show& show);
};

}  // namespace qelvarin
