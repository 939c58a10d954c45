#pragma once

#include <string>
#include <vector>

#include "list/ListDatabase.h"
#include "list/ListViewPort.h"

namespace qelvarin::test {

// A grid over the real list database file, as the window's model is: reload re-reads the file,
// deleteRow removes the record from the file. Visibility changes, reloads and repaints go to an
// event log, which may be shared with a message recorder so that the order of messages and
// picture changes can be asserted. Rows and columns count from 1; the current cell is set by the
// test (0 means none).
class FakeListView : public ListViewPort {
 public:
  explicit FakeListView(std::string databaseFile = {},
                        std::vector<std::string>* sharedLog = nullptr)
      : file_(std::move(databaseFile)), log_(sharedLog != nullptr ? sharedLog : &events) {}

  void setDatabaseFile(const std::string& path) override {
    file_ = path;
    log_->push_back("setDatabaseFile:" + path);
  }
  void reload() override {
    auto records = ListDatabase::tryReadAllPaths(file_);
    readable = records.has_value();
    rows = records.value_or(std::vector<std::string>());
    ++reloads;
    log_->push_back("reload");
  }
  int rowCount() const override { return static_cast<int>(rows.size()); }
  int columnCount() const override { return !file_.empty() && ListDatabase::exists(file_) ? 1 : 0; }
  int currentRow() const override { return row; }
  int currentColumn() const override { return column; }
  std::string cellText(int r, int c) const override {
    if (r < 1 || r > rowCount() || c != 1) return {};
    return rows[static_cast<std::size_t>(r - 1)];
  }
  void deleteRow(int r) override {
    log_->push_back("deleteRow:" + std::to_string(r));
    if (r < 1 || r > rowCount()) return;
    if (ListDatabase::deleteRecordAt(file_, r)) rows.erase(rows.begin() + (r - 1));
  }
  void setGridVisible(bool visible) override {
    gridVisible = visible;
    log_->push_back(visible ? "grid:shown" : "grid:hidden");
  }
  void setPictureVisible(bool visible) override {
    pictureVisible = visible;
    log_->push_back(visible ? "picture:shown" : "picture:hidden");
  }
  void repaintWindow() override { log_->push_back("repaint"); }

  const std::string& databaseFile() const { return file_; }
  // Points the current cell at a row of column 1.
  void select(int r) {
    row = r;
    column = r > 0 ? 1 : 0;
  }

  std::vector<std::string> rows;  // what the grid shows since the last reload
  int row = 0, column = 0;
  bool gridVisible = true, pictureVisible = true;  // both visible when the window is created
  int reloads = 0;
  bool readable = false;            // the last reload found a list database
  std::vector<std::string> events;  // the log unless a shared one was given

 private:
  std::string file_;
  std::vector<std::string>* log_;
};

}  // namespace qelvarin::test
