/*
 * Replaces the display text of two columns with text built from the source model's file
 * information, and passes every other request to the base class.
 */
#include "ui/ChineseFileNames.h"

#include <QFileSystemModel>
#include <QLocale>

namespace qelvarin {

namespace {

constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

}  // namespace

QVariant ChineseFileNames::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  // The cast gives null for a source that is no QFileSystemModel; its own text is then shown.
  if (files == nullptr || role != Qt::DisplayRole ||
      (index.column() != kTypeColumn && index.column() != kDateColumn)) {
    return QIdentityProxyModel::data(index, role);
  }
  const QFileInfo info = files->fileInfo(mapToSource(index));
  if (index.column() == kDateColumn) {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    return chinese.toString(info.lastModified(), QStringLiteral("yyyy-MM-dd HH:mm"));
  }
  // isDir() follows links, so a link to a folder is named as a folder.
  if (info.isDir()) return QStringLiteral("文件夹");
  if (info.isSymLink()) return QStringLiteral("快捷方式");
  const QString suffix = info.suffix();
  return suffix.isEmpty() ? QStringLiteral("文件") : suffix + QStringLiteral(" 文件");
}

}  // namespace qelvarin
