/*
 * Makes masked line edits show asterisks; other style hints pass on unchanged to the underlying
 * style.
 */
#include "ui/MaskStyle.h"

namespace qelvarin {

int MaskStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
  if (hint == QStyle::SH_LineEdit_PasswordCharacter) return '*';
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace qelvarin
