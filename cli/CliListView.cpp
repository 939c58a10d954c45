/*
 * Keeps the paths of the list file in memory and answers grid queries from them, with rows counted
 * from 1 and a single column.
 */
#include "cli/CliListView.h"

#include "list/ListDatabase.h"

namespace qelvarin::cli {

CliListView::CliListView(std::string databaseFile) : file_(std::move(databaseFile)) {}

void CliListView::setDatabaseFile(const std::string& path) {
  file_ = path;
}

void CliListView::reload() {
  auto records = ListDatabase::tryReadAllPaths(file_);
  readable_ = records.has_value();
  // A failed read empties the rows; readable_ tells it from an empty list.
  rows_ = records.value_or(std::vector<std::string>());
}

int CliListView::rowCount() const {
  return static_cast<int>(rows_.size());
}

int CliListView::columnCount() const {
  return ListDatabase::exists(file_) ? 1 : 0;
}

std::string CliListView::cellText(int row, int column) const {
  if (row < 1 || row > rowCount() || column != 1) return {};
  return rows_[static_cast<std::size_t>(row - 1)];
}

void CliListView::deleteRow(int row) {
  if (row < 1 || row > rowCount()) return;
  // The row leaves memory only once the file's record is deleted.
  if (ListDatabase::deleteRecordAt(file_, row)) rows_.erase(rows_.begin() + (row - 1));
}

}  // namespace qelvarin::cli
