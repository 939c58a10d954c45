#pragma once

#include "ui/TextWindow.h"

namespace qelvarin {

// "关于本软件": what the program is for, in three paragraphs.
class AboutWindow : public TextWindow {
  Q_OBJECT
 public:
  explicit AboutWindow(QWidget* parent);
  static QString text();
};

}  // namespace qelvarin
