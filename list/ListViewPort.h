#pragma once

#include <string>

namespace qelvarin {

// What the list procedures need from the grid that shows the list. Rows and columns count from 1;
// 0 means "none".
class ListViewPort {
 public:
  virtual ~ListViewPort() = default;
  // The database file the view reads from now on.
  virtual void setDatabaseFile(const std::string& path) = 0;
  // Re-read the file; the grid shows the file's records as they are now.
  virtual void reload() = 0;
  virtual int rowCount() const = 0;
  virtual int columnCount() const = 0;
  virtual int currentRow() const = 0;
  virtual int currentColumn() const = 0;
  virtual std::string cellText(int row, int column) const = 0;
  // Removes the row and the record it shows from the database file; a row that does not exist is
  // ignored.
  virtual void deleteRow(int row) = 0;
  virtual void setGridVisible(bool visible) = 0;     // 表格1
  virtual void setPictureVisible(bool visible) = 0;  // 图片框1
  // Repaint the whole main window at once.
  virtual void repaintWindow() = 0;
};

}  // namespace qelvarin
