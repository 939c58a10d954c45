#include "ui/ParagraphLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

namespace qelvarin {

namespace {

constexpr int kMargin = 2;

}  // namespace

ParagraphLabel::ParagraphLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

int ParagraphLabel::lineHeight() const {
  // The CJK faces carry a tall line gap; a character's height and a little air is what fits.
  const int pixels = font().pixelSize() > 0 ? font().pixelSize() : QFontMetrics(font()).height();
  return pixels + pixels / 4;
}

template <typename Draw>
int ParagraphLabel::layOut(Draw draw) const {
  const QFontMetrics metrics(font());
  const int lineStep = lineHeight();
  // Lines are placed by their top; pull each up so that its characters sit in the tighter step.
  const int raise = std::max(0, metrics.ascent() + metrics.descent() - lineStep) / 2;
  const int width = std::max(1, contentsRect().width() - 2 * kMargin);
  int y = kMargin;
  const QStringList paragraphs = text().split(QRegularExpression(QStringLiteral("\r?\n")));
  for (const QString& paragraph : paragraphs) {
    QTextLayout layout(paragraph, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(kMargin, y - raise));
      y += lineStep;
    }
    layout.endLayout();
    draw(layout);
  }
  return y + kMargin;
}

int ParagraphLabel::textHeight() const {
  return layOut([](const QTextLayout&) {});
}

void ParagraphLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const QPoint origin = contentsRect().topLeft();
  layOut([&](const QTextLayout& layout) { layout.draw(&painter, origin); });
}

}  // namespace qelvarin
