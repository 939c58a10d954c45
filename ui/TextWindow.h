#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QSize>

namespace qelvarin {

// A modal secondary window that holds one label `标签1` with a fixed text and nothing else; the
// user closes it with the frame's close button.
class TextWindow : public QDialog {
  Q_OBJECT
 public:
  struct Layout {
    QString title;
    QSize clientSize;
    QRect label;
    QFont font;
    QString text;
  };
  TextWindow(const Layout& layout, QWidget* parent);
};

}  // namespace qelvarin
