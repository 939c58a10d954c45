#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace qelvarin {

// Draws the grid's cells and frames the current one with a thick black border, so the user sees
// which entry the pop-up menu will act on.
class CurrentCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit CurrentCellDelegate(QAbstractItemView* view);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  static constexpr int kFrameWidth = 3;

 private:
  QAbstractItemView* view_;
};

}  // namespace qelvarin
