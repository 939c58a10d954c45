#pragma once

#include <QString>
#include <QStringList>

#include "container/MessagePort.h"
#include "ui/MessageBox.h"

namespace qelvarin::test {

// A message box as one readable line: "text | icon | title | buttons", so that a table can state
// a whole box and a failure shows which part differs.
inline QString describe(const MessageRequest& box) {
  const char* icon = box.icon == MessageIcon::Information ? "information"
                     : box.icon == MessageIcon::Error     ? "error"
                                                          : "no icon";
  const QString title =
      box.title.empty() ? QStringLiteral("default title") : QString::fromStdString(box.title);
  const char* buttons = box.buttons == MessageButtons::YesNo ? "Yes No" : "OK";
  return QStringLiteral("%1 | %2 | %3 | %4")
      .arg(QString::fromStdString(box.text), QLatin1String(icon), title, QLatin1String(buttons));
}

// The boxes shown since the last reset of the dialog wrappers, in order.
inline QStringList shownBoxes() {
  QStringList lines;
  for (const MessageRequest& box : MessageBox::log()) lines << describe(box);
  return lines;
}

inline QString plainBox(const std::string& text) {
  return describe(plainMessage(text));
}
inline QString errorBox(const std::string& text) {
  return describe(errorMessage(text));
}

}  // namespace qelvarin::test
