#pragma once

#include <QStyledItemDelegate>
#include <functional>

namespace qelvarin {

// Draws the grid's cells and frames the current one with a thick black border, so the user sees
// which entry the pop-up menu will act on.
class CurrentCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // `current` names the framed cell; an invalid index frames none.
  CurrentCellDelegate(std::function<QModelIndex()> current, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  static constexpr int kFrameWidth = 3;

 private:
  std::function<QModelIndex()> current_;
};

}  // namespace qelvarin
