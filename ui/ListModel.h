#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

namespace qelvarin {

// The encrypted-file list as the grid shows it: one row per record of the list database file, in
// record order, and one column titled with the field's name. It holds what the file held when it
// was last loaded; a missing or unreadable file gives no rows and no columns. An entry whose
// container is not beside its folder's path is drawn grey, its tooltip says so.
class ListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void setDatabaseFile(const std::string& path);
  const std::string& databaseFile() const { return databaseFile_; }
  void reload();
  const std::vector<std::string>& paths() const { return paths_; }
  // Looks again which containers are missing; the rows that changed are drawn again.
  void recheckContainers();
  bool containerMissing(int row) const { return missing_.at(static_cast<size_t>(row)); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::string databaseFile_;
  std::vector<std::string> paths_;
  std::vector<bool> missing_;
  bool fileExists_ = false;
};

}  // namespace qelvarin
