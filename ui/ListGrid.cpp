#include "ui/ListGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>

#include "list/ListDatabase.h"
#include "ui/CurrentCellDelegate.h"
#include "ui/ListModel.h"

namespace qelvarin {

namespace {

constexpr int kRowHeight = 20;

}  // namespace

ListGrid::ListGrid(QWidget* picture, QWidget* parent)
    : QTableView(parent), model_(new ListModel(this)), picture_(picture) {
  setModel(model_);
  setItemDelegate(new CurrentCellDelegate([this] { return QModelIndex(picked_); }, this));
  // The frame marks the picked entry; there is no separate selection and no editing.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::ClickFocus);
  setTabKeyNavigation(false);
  // Long paths stay whole and readable: the column is as wide as the longest one and the grid
  // scrolls sideways.
  setTextElideMode(Qt::ElideNone);
  setWordWrap(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->hide();
  // Compact rows, so that the short grid shows several entries at once.
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  horizontalHeader()->setFixedHeight(kRowHeight);
  // The right button opens the pop-up menu itself; no other context menu applies here, neither
  // over the header nor over the scroll bars, whose own menus would be Qt's.
  setContextMenuPolicy(Qt::PreventContextMenu);
  for (QWidget* part : std::initializer_list<QWidget*>{
           horizontalHeader(), verticalHeader(), horizontalScrollBar(), verticalScrollBar()}) {
    part->setContextMenuPolicy(Qt::PreventContextMenu);
  }
}

void ListGrid::setDatabaseFile(const std::string& path) {
  pick(QModelIndex());
  model_->setDatabaseFile(path);
  fitColumn();
}

void ListGrid::reload() {
  pick(QModelIndex());
  model_->reload();
  fitColumn();
}

void ListGrid::followDatabase() {
  const int pickedRow = picked_.isValid() ? picked_.row() : -1;
  const int pickedColumn = picked_.isValid() ? picked_.column() : 0;
  const std::string pickedPath =
      pickedRow >= 0 ? model_->paths()[static_cast<size_t>(pickedRow)] : std::string();
  model_->reload();
  fitColumn();
  // A path may be listed twice: the one nearest to where the picked one stood.
  int again = -1;
  const auto& paths = model_->paths();
  for (int row = 0; pickedRow >= 0 && row < static_cast<int>(paths.size()); ++row) {
    if (paths[static_cast<size_t>(row)] != pickedPath) continue;
    if (again < 0 || std::abs(row - pickedRow) < std::abs(again - pickedRow)) again = row;
  }
  pick(again >= 0 ? model_->index(again, pickedColumn) : QModelIndex());
  const bool empty = model_->rowCount() == 0;
  setPictureVisible(empty);
  if (!empty) setGridVisible(true);
}

int ListGrid::rowCount() const {
  return model_->rowCount();
}
int ListGrid::columnCount() const {
  return model_->columnCount();
}

int ListGrid::currentRow() const {
  return picked_.isValid() ? picked_.row() + 1 : 0;
}

int ListGrid::currentColumn() const {
  return picked_.isValid() ? picked_.column() + 1 : 0;
}

void ListGrid::pick(const QModelIndex& index) {
  picked_ = index;
  viewport()->update();
}

std::string ListGrid::cellText(int row, int column) const {
  if (row < 1 || row > rowCount() || column < 1 || column > columnCount()) return {};
  return model_->paths()[static_cast<size_t>(row - 1)];
}

void ListGrid::deleteRow(int row) {
  if (row < 1 || row > rowCount()) return;
  ListDatabase::deleteRecordAt(model_->databaseFile(), row);
  reload();
}

void ListGrid::setGridVisible(bool visible) {
  setVisible(visible);
}

void ListGrid::setPictureVisible(bool visible) {
  if (picture_ != nullptr) picture_->setVisible(visible);
}

void ListGrid::repaintWindow() {
  window()->repaint();
}

void ListGrid::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // The pop-up acts on the current cell, which the right button does not move.
    emit popupRequested(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    // A click beside the rows picks nothing and keeps the cell picked before.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) pick(index);
  }
  QTableView::mousePressEvent(event);
}

void ListGrid::keyPressEvent(QKeyEvent* event) {
  // No key moves the picked cell or does anything else in the grid.
  event->ignore();
}

void ListGrid::keyboardSearch(const QString&) {}

QModelIndex ListGrid::moveCursor(CursorAction, Qt::KeyboardModifiers) {
  // Qt asks for a first current index when the grid gets the focus; there is none to give.
  return currentIndex();
}

bool ListGrid::viewportEvent(QEvent* event) {
  // Scroll bars coming and going change the viewport's width; the column follows.
  if (event->type() == QEvent::Resize) fitColumn();
  return QTableView::viewportEvent(event);
}

void ListGrid::fitColumn() {
  if (model_->columnCount() == 0) return;
  const int margin = 2 * CurrentCellDelegate::kFrameWidth + 8;
  const int contents = std::max(sizeHintForColumn(0), horizontalHeader()->sectionSizeHint(0));
  setColumnWidth(0, std::max(contents + margin, viewport()->width()));
}

}  // namespace qelvarin
