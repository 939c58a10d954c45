#include "ui/CurrentCellDelegate.h"

#include <QAbstractItemView>
#include <QPainter>

namespace qelvarin {

CurrentCellDelegate::CurrentCellDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), view_(view) {}

void CurrentCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem plain(option);
  plain.state &= ~QStyle::State_HasFocus;  // the black frame replaces the focus rectangle
  QStyledItemDelegate::paint(painter, plain, index);
  if (index != view_->currentIndex()) return;
  painter->save();
  QPen pen(Qt::black, kFrameWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  const int inset = kFrameWidth / 2;
  painter->drawRect(option.rect.adjusted(inset, inset, -inset - 1, -inset - 1));
  painter->restore();
}

}  // namespace qelvarin
