#include "ui/WindowRepaint.h"

#include <QCoreApplication>
#include <QWidget>

namespace qelvarin {

void repaintNow(QWidget* widget) {
  if (widget == nullptr) return;
  // The closed dialog's window is taken off the screen first; then every control is drawn.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  widget->window()->repaint();
}

}  // namespace qelvarin
