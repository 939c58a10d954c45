#pragma once

#include <QIdentityProxyModel>

namespace qelvarin {

// Sits between a file dialog and its file-system model and gives the two columns that Qt fills in
// English whatever the translations, the kind of entry and its modification time, in Chinese.
class ChineseFileNames : public QIdentityProxyModel {
  Q_OBJECT
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

}  // namespace qelvarin
