#pragma once

#include "ui/TextWindow.h"

namespace qelvarin {

// "使用方法": how to encrypt, and how to decrypt through the list.
class HowToWindow : public TextWindow {
  Q_OBJECT
 public:
  explicit HowToWindow(QWidget* parent);
  static QString text();
};

}  // namespace qelvarin
