#pragma once

#include <QTableView>
#include <string>

#include "list/ListViewPort.h"

namespace qelvarin {

class ListModel;

// 表格1: the grid that shows the encrypted-file list, and the list procedures' view of it. The
// picture box given at construction lies above the grid and covers it while it is visible.
class ListGrid : public QTableView, public ListViewPort {
  Q_OBJECT
 public:
  ListGrid(QWidget* picture, QWidget* parent);

  void setDatabaseFile(const std::string& path) override;
  void reload() override;
  int rowCount() const override;
  int columnCount() const override;
  int currentRow() const override;
  int currentColumn() const override;
  std::string cellText(int row, int column) const override;
  void deleteRow(int row) override;
  void setGridVisible(bool visible) override;
  void setPictureVisible(bool visible) override;
  void repaintWindow() override;

  ListModel* listModel() const { return model_; }

 signals:
  // The right mouse button was pressed over the grid, at `globalPosition`.
  void popupRequested(const QPoint& globalPosition);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void fitColumn();

  ListModel* model_;
  QWidget* picture_;
};

}  // namespace qelvarin
