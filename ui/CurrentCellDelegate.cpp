/*
 * Lets the base class paint each cell, then asks the callback which cell is current and draws the
 * frame over that one.
 */
#include "ui/CurrentCellDelegate.h"

#include <QPainter>

namespace qelvarin {

CurrentCellDelegate::CurrentCellDelegate(std::function<QModelIndex()> current, QObject* parent)
    : QStyledItemDelegate(parent), current_(std::move(current)) {}

void CurrentCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem plain(option);
  plain.state &= ~QStyle::State_HasFocus;  // the black frame replaces the focus rectangle
  QStyledItemDelegate::paint(painter, plain, index);
  const QModelIndex current = current_();
  if (!current.isValid() || index != current) return;
  painter->save();
  QPen pen(Qt::black, kFrameWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  // The pen is centred on its line: in a cell 100 pixels wide, lines at 1 and 98 cover 0 to 2 and
  // 97 to 99, so the frame stays inside the cell.
  const int inset = kFrameWidth / 2;
  painter->drawRect(option.rect.adjusted(inset, inset, -inset - 1, -inset - 1));
  painter->restore();
}

}  // namespace qelvarin
