#pragma once

#include <QProxyStyle>

namespace qelvarin {

// Masked edit boxes show every typed character as '*' instead of the platform's dot.
class MaskStyle : public QProxyStyle {
  Q_OBJECT
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace qelvarin
