/*
 * Paints background, frame and caption in that order, without calling the base class.
 */
#include "ui/GroupBox.h"

#include <QPainter>

namespace qelvarin {

void GroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::Window).darker(140));
  // A one-pixel outline reaches one pixel past the given width and height, hence the -1.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(rect().adjusted(6, 2, -6, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   title());
}

}  // namespace qelvarin
