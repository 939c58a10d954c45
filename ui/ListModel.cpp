#include "ui/ListModel.h"

#include "list/ListDatabase.h"
#include "ui/PlainText.h"

namespace qelvarin {

void ListModel::setDatabaseFile(const std::string& path) {
  databaseFile_ = path;
  reload();
}

void ListModel::reload() {
  beginResetModel();
  std::optional<std::vector<std::string>> records;
  if (!databaseFile_.empty()) records = ListDatabase::tryReadAllPaths(databaseFile_);
  fileExists_ = records.has_value();
  paths_ = std::move(records).value_or(std::vector<std::string>());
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
  const QString path = QString::fromStdString(paths_[static_cast<size_t>(index.row())]);
  // A cell draws its text as it is; a tooltip would take markup in a path for rich text.
  if (role == Qt::DisplayRole) return path;
  if (role == Qt::ToolTipRole) return plainToolTip(path);
  return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QString::fromUtf8(kListFieldName);
  return section + 1;
}

}  // namespace qelvarin
