#pragma once

#include <QGroupBox>

namespace qelvarin {

// A group box that draws its caption in its own font, as given (the platform style would make it
// bold), on its background colour with a thin frame.
class GroupBox : public QGroupBox {
  Q_OBJECT
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qelvarin
