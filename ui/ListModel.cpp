/*
 * Loads the list database into two vectors that run in parallel, the paths and a flag per path for
 * a container that is gone, and answers the view's questions from them. A new database file leads
 * to a full reload, which resets the model; a recheck leaves the paths alone and refreshes only
 * the flags. Painting and tooltips read the stored flags, so drawing a cell never touches the
 * disk.
 */
#include "ui/ListModel.h"

#include <sys/stat.h>

#include <QBrush>
#include <cerrno>

#include "list/ListDatabase.h"
#include "operations/OperationTexts.h"
#include "ui/PlainText.h"

namespace qelvarin {

namespace {

// Only a container known to be gone counts: one that cannot be looked at (a disk not mounted
// yet, no permission) may still be there.
bool containerGone(const std::string& folder) {
  // An empty or relative path is never reported as gone, since looking it up would depend on the
  // working directory.
  if (folder.empty() || folder.front() != '/') return false;
  struct stat status;
  // For "/data/a" this looks for "/data/a.lcw". lstat does not follow a symbolic link, so a link
  // whose target is away still counts as there.
  return ::lstat((folder + ".lcw").c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

void ListModel::setDatabaseFile(const std::string& path) {
  databaseFile_ = path;
  reload();
}

void ListModel::reload() {
  // The reset makes the views drop their indexes, persistent ones too; a caller that wants to keep
  // a row must note it beforehand.
  beginResetModel();
  std::optional<std::vector<std::string>> records;
  if (!databaseFile_.empty()) records = ListDatabase::tryReadAllPaths(databaseFile_);
  // A file that was read but lists nothing still has its column; without records from a file there
  // is none.
  fileExists_ = records.has_value();
  paths_ = std::move(records).value_or(std::vector<std::string>());
  missing_.assign(paths_.size(), false);
  for (size_t row = 0; row < paths_.size(); ++row) missing_[row] = containerGone(paths_[row]);
  endResetModel();
}

void ListModel::recheckContainers() {
  for (size_t row = 0; row < paths_.size(); ++row) {
    const bool missing = containerGone(paths_[row]);
    // Only a changed flag is signalled, so a recheck that finds nothing new causes no repainting.
    if (missing == missing_[row]) continue;
    missing_[row] = missing;
    const QModelIndex cell = index(static_cast<int>(row), 0);
    emit dataChanged(cell, cell, {Qt::ForegroundRole, Qt::ToolTipRole});
  }
}

int ListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(paths_.size());
}

int ListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !fileExists_ ? 0 : 1;
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(paths_.size())) return {};
  const std::string& folder = paths_[static_cast<size_t>(index.row())];
  const QString path = QString::fromStdString(folder);
  const bool missing = missing_[static_cast<size_t>(index.row())];
  // A cell draws its text as it is; a tooltip would take markup in a path for rich text.
  if (role == Qt::DisplayRole) return path;
  if (role == Qt::ToolTipRole) {
    return plainToolTip(
        missing ? QString::fromStdString(texts::listedContainerMissing(folder + ".lcw")) : path);
  }
  if (role == Qt::ForegroundRole && missing) return QBrush(Qt::gray);
  return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QString::fromUtf8(kListFieldName);
  // Sections count from 0, row titles from 1.
  return section + 1;
}

}  // namespace qelvarin
