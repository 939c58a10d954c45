#include "ui/WindowRepaint.h"

#include <QCoreApplication>
#include <QWidget>

namespace qelvarin {

void repaintNow(QWidget* widget) {
  if (widget == nullptr) return;
  // The closed dialog's window is taken off the screen first; then every control is drawn.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  QWidget* window = widget->window();
  window->repaint();
  // A main window's repaint alone may leave its central widget and menu bar as they were.
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible() && !child->isWindow()) child->repaint();
  }
}

}  // namespace qelvarin
