#include "ui/TextWindow.h"

#include "ui/ParagraphLabel.h"

namespace qelvarin {

TextWindow::TextWindow(const Layout& layout, QWidget* parent) : QDialog(parent) {
  setWindowTitle(layout.title);
  setModal(true);
  setFixedSize(layout.clientSize);
  // A frame with a close button only: the window has no button of its own.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* label = new ParagraphLabel(this);
  label->setObjectName(QStringLiteral("标签1"));
  label->setGeometry(layout.label);
  label->setFont(layout.font);
  label->setText(layout.text);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
  palette.setColor(QPalette::Window, QColor(255, 209, 164));
  label->setPalette(palette);
  label->setAutoFillBackground(true);
}

}  // namespace qelvarin
