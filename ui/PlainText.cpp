/*
 * Escapes text into a paragraph of preformatted markup, leaving empty text empty.
 */
#include "ui/PlainText.h"

namespace qelvarin {

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace qelvarin
