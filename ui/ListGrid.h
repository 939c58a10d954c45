#pragma once

#include <QPersistentModelIndex>
#include <QTableView>
#include <string>

#include "list/ListViewPort.h"

namespace qelvarin {

class ListModel;

// 表格1: the grid that shows the encrypted-file list, and the list procedures' view of it. The
// picture box given at construction lies above the grid and covers it while it is visible.
//
// The current cell, the one the pop-up menu acts on, is only ever the cell last clicked with the
// left mouse button: nothing is current before that click or after a reload, and neither the
// keyboard nor the grid getting the focus moves it. Qt's own current index plays no part.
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

  // The database file changed on disk (another window, the command line): the grid shows it as it
  // is now. The picked entry stays picked where it is still listed; the picture covers an emptied
  // list and uncovers a filled one, as after the window's own changes.
  void followDatabase();

 signals:
  // The right mouse button was pressed over the grid, at `globalPosition`.
  void popupRequested(const QPoint& globalPosition);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyboardSearch(const QString& search) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void fitColumn();

  void pick(const QModelIndex& index);

  ListModel* model_;
  QWidget* picture_;
  QPersistentModelIndex picked_;
};

}  // namespace qelvarin
