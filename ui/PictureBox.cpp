#include "ui/PictureBox.h"

#include <QPainter>

namespace qelvarin {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setPicture(const QByteArray& bytes) {
  QPixmap pixmap;
  if (!bytes.isEmpty() && pixmap.loadFromData(bytes)) {
    bytes_ = bytes;
    pixmap_ = pixmap;
    edgeColour_ = pixmap.toImage().pixelColor(0, 0);
  } else {
    bytes_.clear();
    pixmap_ = QPixmap();
  }
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;
  // The whole picture is shown at its proportions, centred; the rest of the box takes the colour
  // of the picture's corner, so that a picture with a plain edge seems to fill the box.
  const QSize scaled = pixmap_.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                     scaled);
  QPainter painter(this);
  painter.fillRect(rect(), edgeColour_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(target, pixmap_);
}

}  // namespace qelvarin
