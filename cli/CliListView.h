#pragma once

#include <string>
#include <vector>

#include "list/ListViewPort.h"

namespace qelvarin::cli {

// The list as the window's grid holds it, without a grid: reload re-reads the list database file,
// deleteRow removes the record from the file, and the current cell is the entry the command names.
class CliListView : public ListViewPort {
 public:
  explicit CliListView(std::string databaseFile);

  void setDatabaseFile(const std::string& path) override;
  void reload() override;
  int rowCount() const override;
  int columnCount() const override;
  int currentRow() const override { return row_; }
  int currentColumn() const override { return row_ > 0 ? 1 : 0; }
  std::string cellText(int row, int column) const override;
  void deleteRow(int row) override;
  void setGridVisible(bool) override {}
  void setPictureVisible(bool) override {}
  void repaintWindow() override {}

  // Makes row (from 1) the current one; 0 for none.
  void select(int row) { row_ = row; }
  // Whether the last reload found a readable list database.
  bool readable() const { return readable_; }
  const std::vector<std::string>& entries() const { return rows_; }

 private:
  std::string file_;
  std::vector<std::string> rows_;
  bool readable_ = false;
  int row_ = 0;
};

}  // namespace qelvarin::cli
