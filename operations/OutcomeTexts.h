#pragma once

#include <functional>
#include <string>
#include <vector>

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
  // The paths that the outcome's text shows, each whole and in quotes (empty ones left out): what
  // a face needs to know whether the text names the file it is about. A field the kind's text
  // does not show is never among them.
  static std::vector<std::string> namedPaths(const Outcome& outcome);

  // Tells each outcome in turn through `show`, as the window always has: an unlock's success asks
  // whether to open the folder and opens it on yes; the status text and the bar are cleared once
  // a success and its notices are told, and once a listed entry is refused.
  // An opened backup is deleted, then its companion, as soon as its success is told, and a failure
  // to delete it is told next. Once all is told, the list forgets a folder whose unlock asked it
  // to, and its own messages are told too; everything told comes back, in order.
  using Show = std::function<MessageAnswer(const Outcome&, const MessageRequest&)>;
  static Outcomes tell(const Outcomes& outcomes, OperationContext& context, const Show& show);
  // The same through the port's own message boxes.
  static void tell(const Outcomes& outcomes, OperationContext& context);
  // For an operation that opens nothing: through the port alone.
  static void tell(const Outcomes& outcomes, WindowPort& port, const Show& show);
  static void tell(const Outcomes& outcomes, WindowPort& port);

 private:
  // Tells each outcome and what follows it at once; returns everything told, in order.
  static Outcomes walk(const Outcomes& outcomes, WindowPort& port, PlatformPort* platform,
                       const Show& show);
};

}  // namespace qelvarin
