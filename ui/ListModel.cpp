#include "ui/ListModel.h"

#include "list/ListDatabase.h"

namespace qelvarin {

void ListModel::setDatabaseFile(const std::string& path) {
  databaseFile_ = path;
  reload();
}

void ListModel::reload() {
  beginResetModel();
  fileExists_ = !databaseFile_.empty() && ListDatabase::exists(databaseFile_);
  paths_ = fileExists_ ? ListDatabase::readAllPaths(databaseFile_) : std::vector<std::string>();
  endResetModel();
}

int ListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(paths_.size());
}

int ListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !fileExists_ ? 0 : 1;
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(paths_.size())) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    return QString::fromStdString(paths_[static_cast<size_t>(index.row())]);
  }
  return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QStringLiteral("已加密文件列表");
  return section + 1;
}

}  // namespace qelvarin
