#include "ui/PictureBox.h"

#include <QPainter>

namespace qelvarin {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setPicture(const QByteArray& bytes) {
  QPixmap pixmap;
  if (!bytes.isEmpty() && pixmap.loadFromData(bytes)) {
    bytes_ = bytes;
    pixmap_ = pixmap;
  } else {
    bytes_.clear();
    pixmap_ = QPixmap();
  }
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;
  // The pictures are larger than their boxes and of another shape: fill the box, keep the
  // proportions and cut the overhang evenly on both sides.
  const QSize scaled = pixmap_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
  const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                     scaled);
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(target, pixmap_);
}

}  // namespace qelvarin
