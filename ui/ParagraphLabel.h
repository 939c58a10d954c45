#pragma once

#include <QLabel>

namespace qelvarin {

// A label for long Chinese text: paragraphs (separated by CR LF or LF) wrapped at the label's
// width, with lines set close together as the window's fixed size needs. text() is the text as
// given.
class ParagraphLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ParagraphLabel(QWidget* parent = nullptr);

  // The distance between two lines, in pixels.
  int lineHeight() const;
  // The height that the text takes at the label's width.
  int textHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the text out at the label's width; calls draw(layout) for each paragraph, returns the
  // height used.
  template <typename Draw>
  int layOut(Draw draw) const;
};

}  // namespace qelvarin
